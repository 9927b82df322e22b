// SPDX-License-Identifier: MIT
// CBase64: Base64 encoding reader (file -> 76-character lines) and decoding writer (text -> file),
// each bound to at most one file, and one-line decoding into a caller's buffer; CBase64Decoder:
// decoding into a caller's buffers piece by piece.
#pragma once

#include "codec/codec_file.h"

#include <cstddef>
#include <cstdint>

namespace vellum {

class CBase64 {
  public:
    CBase64();
    ~CBase64();
    CBase64(const CBase64&) = delete;
    CBase64& operator=(const CBase64&) = delete;

    // CodecMode::Read gives the encoding reader; a writing mode with CodecDirection::Decode, the
    // decoding writer. 0, or -1 after recording E2307.
    int Open(const char* fileName, CodecMode mode, CodecDirection direction);
    // Encoding reader: up to n Base64 characters into dest; 0 once the file is exhausted.
    long Read(char* dest, std::size_t n);
    // Decoding writer: consumes a chunk of Base64 text of any size; returns n.
    long Write(const char* chunk, std::size_t n);
    // 0 after flushing and closing; -1 when a write of the decoding writer failed.
    int Close();

    // One line of Base64 text without its line end; decoded bytes stored, or -1 when they do not
    // fit in destSize. A group the line leaves unfinished yields nothing.
    long DecodeString(const char* line, std::size_t length, char* dest, std::size_t destSize);

    static void EncodeGroup(const unsigned char in[3], char out[4]);
    static void EncodeTail(const unsigned char* in, int count, char out[4]);
    static int DecodeGroup(const char in[4], unsigned char out[3]);

  private:
    // One 57-byte slice becomes one line of 76 characters and CR LF.
    static constexpr std::size_t kSliceBytes = 57;
    static constexpr std::size_t kLineArea = 78;
    // The file is read in whole slices, about 64 KiB at a time.
    static constexpr std::size_t kBlockBytes = kSliceBytes * 1150;
    static constexpr std::size_t kStdioBytes = 64 * 1024;
    static constexpr std::size_t kOutputBytes = 64 * 1024;

    // The reader takes the file in blocks of whole slices and refuses a directory; the writer
    // hands decoded bytes over in large writes.
    static constexpr CCodecFile::Options kFileOptions = {.readBufferBytes = kBlockBytes,
                                                         .writeBufferBytes = kOutputBytes,
                                                         .stdioReadBytes = kStdioBytes,
                                                         .refuseDirectory = true};

    bool FillSlice();

    // Encoding reader: its buffer holds raw bytes read but not yet encoded, from m_bufferPos on.
    // Decoding writer: decoded bytes not yet written.
    CCodecFile m_file;
    std::size_t m_bufferPos = 0;
    // Encoding reader: the encoded line not yet handed to the caller.
    char m_line[kLineArea] = {};
    std::size_t m_linePos = 0;
    std::size_t m_lineLen = 0;
    // Decoding writer: a group cut between chunks (its bits so far, characters and pads taken).
    uint32_t m_group = 0;
    int m_groupChars = 0;
    int m_groupPads = 0;
};

// Base64 text decoded into a caller's buffers piece by piece (the lines of a part, or what is left
// of one after a full buffer): a group cut between two pieces is kept for the next one, so the
// bytes are those of the text decoded whole, as the decoding writer gives them.
class CBase64Decoder {
  public:
    // Whether the text yields at most `room` bytes after the group held so far.
    bool Fits(const char* text, std::size_t length, std::size_t room) const;
    // Decodes text into dest as far as the groups it completes fit; *used is the characters taken
    // (all of them unless a group did not fit). The bytes stored.
    std::size_t Decode(const char* text, std::size_t length, char* dest, std::size_t size,
                       std::size_t* used);
    // Drops a group left unfinished (at the end of the text, as the writer's close does).
    void Reset() { *this = CBase64Decoder(); }

  private:
    uint32_t m_bits = 0;
    int m_chars = 0;
    int m_pads = 0;
};

} // namespace vellum
