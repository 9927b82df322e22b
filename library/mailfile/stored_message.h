// SPDX-License-Identifier: MIT
// The stored-message side of a POP3 session object: one mail message held in a file, scanned
// into its header record and top-level parts, read, decoded and saved part by part.
#pragma once

#include "codec/base64.h"
#include "mailfile/decoded_text.h"
#include "mailfile/entity_header.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellum {

class CStoredMessage {
  public:
    CStoredMessage() = default;
    virtual ~CStoredMessage();
    CStoredMessage(const CStoredMessage&) = delete;
    CStoredMessage& operator=(const CStoredMessage&) = delete;

    // ---- Reading options (the flags of POP3_SETREADOPTIONS) ----
    // Multiparts at any depth are opened: the parts are the leaves, depth first; a message/* part
    // is one leaf.
    static constexpr int32_t kLeafParts = 1;
    // Header texts, part names and parameter values come decoded, in UTF-8.
    static constexpr int32_t kDecodedTexts = 2;
    // text/* parts are read converted from their charset to UTF-8 (saving never converts).
    static constexpr int32_t kUtf8Text = 4;
    static constexpr int32_t kReadOptions = kLeafParts | kDecodedTexts | kUtf8Text;
    // Sets the options for the stored message (read anew when its parts or names change) and for
    // every message stored later; other bits are ignored. The options before.
    int32_t SetReadOptions(int32_t flags);
    int32_t ReadOptions() const { return m_readOptions; }
    // A header field of the stored message as it is handed out: decoded with kDecodedTexts.
    std::string MailField(std::string CEntityHeader::*field) const;

    // ---- The stored message ----
    // Forgets the stored message: closes its file, drops the parts and the read buffer. The
    // header record and the size stay as they are.
    void Close();
    // Makes an open file the stored message (a retrieval's temporary file), size in bytes. The
    // file is read byte for byte and is closed by Close.
    void AdoptMailFile(std::FILE* file, int64_t size);
    bool HasStoredMessage() const { return m_mailFile != nullptr; }
    // The stored message's size in bytes and its header record (kept after Close).
    int64_t StoredSize() const { return m_mailSize; }
    const CEntityHeader& MailHeader() const { return m_mailHeader; }
    // The header text from byte `offset` on into the buffer; the characters left out, or -1
    // (with an empty buffer) without a stored message or for a negative offset.
    int32_t GetMailHeader(char* buffer, int32_t size, int32_t offset);

    // 0 when the file is open (and scanned), -1 after recording E1202.
    int OpenMailFile(const std::string& fileName);
    // Header only: the length of the header text, or -1 (nothing recorded, but E1202 for a name
    // that is not a regular file).
    int64_t QuickScanFile(const std::string& fileName);
    // Scans the stored message from its start: header record, then the top-level parts.
    int ScanMail();
    int64_t ScanHeader();
    int ScanBody();

    // Zero-based index: the message itself when there are no parts, else a part; or none.
    std::optional<CEntityHeader> FindPart(int64_t index) const;
    std::size_t PartCount() const { return m_parts.size(); }
    // Copies text from character `start` on (copy-out rule).
    static int32_t CopyOutFrom(std::string_view text, int64_t start, char* buffer, int32_t size);

    // ---- Parts ----
    int OpenAttached(int64_t index);
    int OpenMailBody();
    // Decoded bytes of the open entity into dest (no terminating zero). Encoded bodies end
    // with 0, unencoded ones with -1; -1 also when nothing is open. Encoded bodies are read in
    // whole decoded lines while they fit; a line larger than what is left waits for the next
    // read, unless nothing is stored yet: then what fits goes now and the next read begins with
    // the rest. So 0 is the end only.
    int32_t ReadAttached(char* dest, std::size_t size);
    int SaveAttached(int64_t index, std::string_view fileName, bool overwrite);

    // Entity attributes and header queries; -1 (with an empty buffer) when there is no such part.
    int32_t GetAttachedType(int64_t index, char* buffer, int32_t size, int64_t start);
    int32_t GetAttachedName(int64_t index, char* buffer, int32_t size, int64_t start);
    int32_t GetDispositionType(int64_t index, char* buffer, int32_t size, int64_t start);
    int32_t GetDispositionFilename(int64_t index, char* buffer, int32_t size, int64_t start);
    int32_t GetEntityHeaders(int64_t index, char* buffer, int32_t size, int64_t start);
    int32_t GetEntityField(int64_t index, std::string_view name, char* buffer, int32_t size,
                           int64_t start);
    int32_t GetEntityType(int64_t index, std::string_view name, char* buffer, int32_t size,
                          int64_t start);
    int32_t GetEntityParameters(int64_t index, std::string_view name, std::string_view parameter,
                                char* buffer, int32_t size, int64_t start);

  protected:
    // Before a retrieval replaces the stored message: it is forgotten whole (file, parts, size
    // and header record), so until a new one is adopted every query answers as with no stored
    // message.
    void ForgetStoredMessage();
    std::FILE* MailFile() const { return m_mailFile; }

  private:
    // A part's window is read in pieces of this size.
    static constexpr std::size_t kPartRead = 512;

    // Where the next line of the read buffer ends, found by reading on from the file or from
    // the part's window as needed. `length` counts the CR LF of a whole line.
    enum class LineEnd { CrLf, Piece, EndOfText, Nothing };
    struct LineSpan {
        std::size_t length = 0;
        LineEnd end = LineEnd::Nothing;
    };
    enum class LineSource { File, Window };
    LineSpan FindLine(LineSource source, std::size_t cap);

    // How a file is read: chunks into m_readBuffer, lines out of it.
    void ResetFilePointer();
    std::size_t ReadChunk();
    void Consume(std::size_t n);
    std::size_t SeekTo(int64_t offset);
    std::string_view Buffered() const { return std::string_view(m_readBuffer).substr(m_readHead); }
    void EmptyReadBuffer();
    void Append(const char* bytes, std::size_t n);
    // The next line with its CR LF; empty at the end of the file. With a cap, a longer line is
    // handed out in pieces (*whole false for all but its last piece), so a scan never holds one.
    std::string_view ReadNextLine(std::size_t cap = 0, bool* whole = nullptr);
    // Reads the message header from the file's start into the record; its length in bytes.
    int64_t GetHeader(CEntityHeader& header);
    // The part header from the read position on, taken apart.
    CEntityHeader ParseContent(int64_t entityStart);
    // Whether a header's names are read decoded.
    bool DecodesNames() const { return (m_readOptions & kDecodedTexts) != 0; }
    // The stored message read anew from its start, as far as it was read before.
    void Rescan();
    // Sets up the conversion of the open entity's text to UTF-8, when it is to be converted.
    void StartConversion();
    // Decoded bytes of the open entity, converted to UTF-8 (see ReadAttached).
    long ReadConverted(char* dest, std::size_t size, bool encoded, bool quotedPrintable);
    bool OpenNamedFile(const char* fileName, bool headerOnly);

    // The read window of the part reader.
    void SetReadParms(int64_t bodyStart, int64_t bodyLength, int64_t startOffset);
    long ReadPartBytes(char* dest, std::size_t n);
    // The next line of the window without its CR LF; false when none is left. Empty lines are
    // passed over unless keepEmpty. With a cap, a longer quoted-printable line is handed out in
    // pieces (*whole false for all but its last), none ending inside an "=XX" escape. *lineEnd
    // is false for the window's last line when no CR LF ends it.
    bool ReadPartLine(std::string& line, bool keepEmpty, std::size_t cap = 0, bool* whole = nullptr,
                      bool* lineEnd = nullptr);
    // Decoded bytes of the open entity's window into dest, line by line (see ReadAttached).
    std::size_t ReadDecoded(char* dest, std::size_t size, bool quotedPrintable);
    std::string LoadEntityHeaders(CEntityHeader* entity);
    template <class Field>
    int32_t QueryPart(int64_t index, char* buffer, int32_t size, int64_t start, const char* closing,
                      Field text);

    int64_t m_mailSize = 0;
    CEntityHeader m_mailHeader;
    std::FILE* m_mailFile = nullptr;
    int32_t m_readOptions = 0;
    bool m_bodyScanned = false; // the parts were scanned, not the header alone
    // A deque, so that many parts take no copy of them all as they grow.
    std::deque<CPartRecord> m_parts;
    CPartKinds m_partKinds;
    std::unique_ptr<char[]> m_fileBuffer; // stdio buffer of a file this object opened
    int64_t m_fileLength = 0;
    int64_t m_readCount = 0;
    int64_t m_readLimit = 0;
    int64_t m_filePos = 0;
    std::optional<CEntityHeader> m_openPart; // a copy of the open entity's record
    // A decoded read's place within its line: the line begun by an earlier read (its rest is at
    // the front of the read buffer), bytes decoded for the caller that did not fit, the Base64
    // group cut between lines or reads.
    bool m_lineBegun = false;
    std::string m_readCarry;
    CBase64Decoder m_base64Read;
    // The conversion of a text read with kUtf8Text: converted bytes not yet handed out (from
    // m_convertedHead on), and whether the entity's bytes are all converted, with the result its
    // last read gave.
    CCharsetConverter m_converter;
    std::string m_converted;
    std::size_t m_convertedHead = 0;
    bool m_convertEnded = false;
    long m_convertEndResult = 0;
    // Characters read from the file and not yet taken; taken ones end at m_readHead.
    std::string m_readBuffer;
    std::size_t m_readHead = 0;
};

} // namespace vellum
