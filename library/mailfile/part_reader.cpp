// SPDX-License-Identifier: MIT
// Reading, decoding and saving the entities of the stored message, and the header queries.
#include "mailfile/stored_message.h"

#include "codec/base64.h"
#include "codec/quoted_printable.h"
#include "core/ask.h"
#include "core/files.h"
#include "core/msglog.h"
#include "core/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/types.h>

namespace vellum {
namespace {

// Longest piece of a quoted-printable line a save holds.
constexpr std::size_t kLinePiece = 1 << 16;
// Longest line a read looks at whole to learn whether it fits: any longer one decodes to more
// than the largest buffer (65535 bytes) takes, and is taken in pieces.
constexpr std::size_t kReadLine = 1 << 20;

enum class Encoding { Base64, QuotedPrintable, Other };

// Compared without regard to case and to white space around it, as real mail writes it.
Encoding EncodingOf(const CEntityHeader& entity) {
    std::string_view value = Trim(entity.m_transferEncoding);
    if (SameText(value, "base64")) return Encoding::Base64;
    if (SameText(value, "quoted-printable")) return Encoding::QuotedPrintable;
    return Encoding::Other;
}

// A part's own name as a name in the current folder: its last path component, and never a
// dot-file there (".bashrc" saves as "_.bashrc"), so mail cannot replace one. A decoded name may
// hold any character: its control characters become "_".
std::string NameFromMail(std::string_view name, bool decoded) {
    std::string local = decoded ? SaveNameFromMail(name) : LastPathComponent(name);
    if (!local.empty() && local.front() == '.') local.insert(0, 1, '_');
    return local;
}

// 0 when every byte reached the file; otherwise -1 after recording E2307 with the system's
// reason for the failed write or close (errno is cleared once the file is open).
int Written(bool complete, const std::string& target) {
    if (complete) return 0;
    SetLastMsg(MsgCode::E2307, target, std::strerror(errno != 0 ? errno : EIO));
    return -1;
}

} // namespace

// ---- The read window ----

void CStoredMessage::SetReadParms(int64_t bodyStart, int64_t bodyLength, int64_t startOffset) {
    MsgLog().Trace("Set Read Parms(%ld, %ld, %ld)\n", static_cast<long>(bodyStart),
                   static_cast<long>(bodyLength), static_cast<long>(startOffset));
    if (m_mailFile != nullptr)
        fseeko(m_mailFile, static_cast<off_t>(bodyStart + startOffset), SEEK_SET);
    m_readCount = startOffset;
    m_readLimit = bodyLength;
    EmptyReadBuffer();
    m_lineBegun = false;
    m_readCarry.clear();
    m_base64Read.Reset();
}

long CStoredMessage::ReadPartBytes(char* dest, std::size_t n) {
    if (m_readCount >= m_readLimit || m_mailFile == nullptr) return -1;
    if (n == 0 || dest == nullptr) return 0;
    std::size_t wanted = static_cast<std::size_t>(
        std::min<int64_t>(static_cast<int64_t>(n), m_readLimit - m_readCount));
    std::size_t got = std::fread(dest, 1, wanted, m_mailFile);
    m_readCount += static_cast<int64_t>(got);
    return static_cast<long>(got);
}

// ---- Opening and reading an entity ----

int CStoredMessage::OpenAttached(int64_t index) {
    MsgLog().Trace("CPop3::Open Attached # %d\n", static_cast<int>(index));
    int rc = -1;
    if (HasStoredMessage()) {
        m_openPart = FindPart(index);
        if (m_openPart) {
            SetReadParms(m_openPart->m_bodyStart, m_openPart->m_bodyLength, 0);
            StartConversion();
            rc = 0;
        }
    }
    MsgLog().Trace("CPop3::Open Attached rc = %ld\n", static_cast<long>(rc));
    return rc;
}

int CStoredMessage::OpenMailBody() {
    MsgLog().Trace("CPop3::OpenMailBody\n");
    int rc = -1;
    if (HasStoredMessage()) {
        m_openPart = FindPart(0);
        if (m_openPart) {
            SetReadParms(m_openPart->m_bodyStart, m_openPart->m_bodyLength, 0);
            StartConversion();
            rc = 0;
        }
    }
    MsgLog().Trace("CPop3::OpenMailBody rc = %ld\n", static_cast<long>(rc));
    return rc;
}

int32_t CStoredMessage::ReadAttached(char* dest, std::size_t size) {
    MsgLog().Trace("CPop3::Read Attached\n");
    if (!m_openPart) {
        MsgLog().Trace("CPop3::Read Attached, bytes = %ld\n", -1L);
        return -1;
    }
    if (dest == nullptr) size = 0;
    const Encoding encoding = EncodingOf(*m_openPart);
    long result = 0;
    if (m_converter.IsOpen()) {
        result = ReadConverted(dest, size, encoding != Encoding::Other,
                               encoding == Encoding::QuotedPrintable);
    } else if (encoding == Encoding::Other) {
        result = ReadPartBytes(dest, size);
    } else {
        result = static_cast<long>(ReadDecoded(dest, size, encoding == Encoding::QuotedPrintable));
    }
    MsgLog().Trace("CPop3::Read Attached, bytes = %ld\n", result);
    return static_cast<int32_t>(result);
}

void CStoredMessage::StartConversion() {
    m_converter.Close();
    m_converted.clear();
    m_convertedHead = 0;
    m_convertEnded = false;
    m_convertEndResult = 0;
    if ((m_readOptions & kUtf8Text) == 0 || !m_openPart ||
        !SameText(Trim(m_openPart->m_contentType), "text"))
        return;
    // RFC 2045: a text without a charset is US-ASCII. A charset iconv does not know passes the
    // bytes through.
    const std::string_view charset = Trim(m_openPart->m_charset);
    m_converter.Open(charset.empty() ? std::string_view("us-ascii") : charset);
}

long CStoredMessage::ReadConverted(char* dest, std::size_t size, bool encoded,
                                   bool quotedPrintable) {
    // The entity's bytes are taken in blocks and converted; what does not fit waits.
    static constexpr std::size_t kBlock = 4096;
    if (size == 0) return encoded ? 0 : ReadPartBytes(dest, 0);
    std::size_t stored = 0;
    while (stored < size) {
        if (m_convertedHead < m_converted.size()) {
            const std::size_t n = std::min(size - stored, m_converted.size() - m_convertedHead);
            std::copy_n(m_converted.data() + m_convertedHead, n, dest + stored);
            m_convertedHead += n;
            stored += n;
            continue;
        }
        m_converted.clear();
        m_convertedHead = 0;
        if (m_convertEnded) break;
        if (m_converter.KeepsValidBytes()) {
            // UTF-8 and US-ASCII are read straight into the caller's buffer; only what is not
            // valid there is converted, into the bytes that wait for the next copy.
            char* const at = dest + stored;
            const long got =
                encoded ? static_cast<long>(ReadDecoded(at, size - stored, quotedPrintable))
                        : ReadPartBytes(at, size - stored);
            if (got <= 0) {
                m_converter.Finish(m_converted);
                m_convertEnded = true;
                m_convertEndResult = got;
                continue;
            }
            const std::string_view read(at, static_cast<std::size_t>(got));
            const std::size_t valid = m_converter.ValidPrefix(read);
            stored += valid;
            if (valid < read.size()) m_converter.Convert(read.substr(valid), m_converted);
            continue;
        }
        char block[kBlock];
        const long got = encoded ? static_cast<long>(ReadDecoded(block, kBlock, quotedPrintable))
                                 : ReadPartBytes(block, kBlock);
        if (got <= 0) {
            m_converter.Finish(m_converted);
            m_convertEnded = true;
            m_convertEndResult = got;
            continue;
        }
        m_converter.Convert(std::string_view(block, static_cast<std::size_t>(got)), m_converted);
    }
    if (stored == 0 && m_convertEnded) return m_convertEndResult;
    return static_cast<long>(stored);
}

std::size_t CStoredMessage::ReadDecoded(char* dest, std::size_t size, bool quotedPrintable) {
    static constexpr char kCrLf[] = "\r\n";
    auto decode = [&](std::string_view text, char* to, std::size_t room, std::size_t* used) {
        return quotedPrintable
                   ? CQuotedPrintable::DecodeText(text.data(), text.size(), to, room, used)
                   : m_base64Read.Decode(text.data(), text.size(), to, room, used);
    };
    std::size_t stored = std::min(size, m_readCarry.size());
    std::copy_n(m_readCarry.data(), stored, dest);
    m_readCarry.erase(0, stored);
    while (stored < size && m_readCarry.empty()) {
        const LineSpan span = FindLine(LineSource::Window, kReadLine);
        if (span.end == LineEnd::Nothing) break;
        // The window's last line without CR LF is still part of the body; a piece of a longer
        // line is part of one line with what follows it.
        const bool whole = span.end != LineEnd::Piece;
        std::string_view text =
            Buffered().substr(0, span.end == LineEnd::CrLf ? span.length - 2 : span.length);
        // A quoted-printable line is a line break of the text unless it ends in a soft one; an
        // empty Base64 line is nothing.
        // The window's last line, which no CR LF ends, gets none either.
        std::size_t lineEnd = 0;
        if (quotedPrintable && whole) {
            if (CQuotedPrintable::SoftBreak(text.data(), text.size()))
                text.remove_suffix(1);
            else if (span.end == LineEnd::CrLf)
                lineEnd = 2;
        }
        char* const at = dest + stored;
        const std::size_t room = size - stored;
        if (!m_lineBegun && stored > 0) {
            const bool fits =
                whole && room >= lineEnd &&
                (quotedPrintable ? CQuotedPrintable::Fits(text.data(), text.size(), room - lineEnd)
                                 : m_base64Read.Fits(text.data(), text.size(), room - lineEnd));
            if (!fits) break; // waits for the next read
        }
        std::size_t used = 0;
        std::size_t n = decode(text, at, room, &used);
        if (used < text.size() && n < room) {
            // A group larger than the room left: what fits of its bytes goes now, the rest
            // opens the next read.
            char group[3];
            std::size_t more = 0;
            const std::size_t got = decode(text.substr(used), group, sizeof group, &more);
            const std::size_t fit = std::min(got, room - n);
            std::copy_n(group, fit, at + n);
            m_readCarry.assign(group + fit, got - fit);
            n += fit;
            used += more;
        }
        stored += n;
        if (used < text.size()) {
            // The buffer is full inside the line: its rest stays in front of the read buffer.
            Consume(used);
            m_lineBegun = true;
            break;
        }
        Consume(span.length);
        m_lineBegun = !whole;
        if (lineEnd > 0) {
            const std::size_t fit = std::min(lineEnd, size - stored);
            std::copy_n(kCrLf, fit, dest + stored);
            stored += fit;
            // What did not fit of the line break; said as a range the optimiser can follow.
            if (fit < lineEnd) m_readCarry.assign(kCrLf + fit, kCrLf + lineEnd);
        }
    }
    // The end of the window drops a group left unfinished, as a save does.
    return stored;
}

// ---- Saving ----

int CStoredMessage::SaveAttached(int64_t index, std::string_view fileName, bool overwrite) {
    std::string name(fileName);
    MsgLog().Trace("CPop3::Save Attached (%d) to %s\n", static_cast<int>(index), name.c_str());
    int rc = -1;
    std::optional<CEntityHeader> entity = HasStoredMessage() ? FindPart(index) : std::nullopt;
    if (entity) {
        std::string target = name;
        if (target.empty())
            target = NameFromMail(entity->m_contentName.empty() ? entity->m_dispositionFilename
                                                                : entity->m_contentName,
                                  DecodesNames());
        if (!overwrite && NameExists(target))
            overwrite = AskYesNo("File Exists", "Replace " + target);
        if (overwrite || !NameExists(target)) {
            SetReadParms(entity->m_bodyStart, entity->m_bodyLength, 0);
            char block[kPartRead];
            long got = 0;
            switch (EncodingOf(*entity)) {
            case Encoding::Base64: {
                CBase64 codec;
                if (codec.Open(target.c_str(), CodecMode::Create, CodecDirection::Decode) != 0)
                    break;
                errno = 0;
                while ((got = ReadPartBytes(block, sizeof block)) > 0)
                    codec.Write(block, static_cast<std::size_t>(got));
                rc = Written(codec.Close() == 0, target);
                break;
            }
            case Encoding::QuotedPrintable: {
                CQuotedPrintable codec;
                if (codec.Open(target.c_str(), CodecMode::Create, CodecDirection::Decode) != 0) {
                    SetLastMsg(MsgCode::E1202, target);
                    break;
                }
                errno = 0;
                // An over-long line goes out in pieces, each written as a soft line break.
                std::string line;
                bool whole = true;
                bool lineEnd = true;
                while (ReadPartLine(line, true, kLinePiece, &whole, &lineEnd)) {
                    if (!whole) line += '=';
                    codec.WriteLine(line.data(), line.size(), lineEnd);
                }
                rc = Written(codec.Close() == 0, target);
                break;
            }
            case Encoding::Other: {
                std::FILE* out = CreateForWriting(target.c_str());
                if (out == nullptr) {
                    SetLastMsg(MsgCode::E1202, target);
                    break;
                }
                errno = 0;
                bool complete = true;
                while (complete && (got = ReadPartBytes(block, sizeof block)) > 0)
                    complete = std::fwrite(block, 1, static_cast<std::size_t>(got), out) ==
                               static_cast<std::size_t>(got);
                complete = std::fflush(out) == 0 && complete;
                complete = std::fclose(out) == 0 && complete;
                rc = Written(complete, target);
                break;
            }
            }
        }
    }
    MsgLog().Trace("CPop3::Save Attached. rc = %ld\n", static_cast<long>(rc));
    return rc;
}

// ---- Attributes and header queries ----

template <class Field>
int32_t CStoredMessage::QueryPart(int64_t index, char* buffer, int32_t size, int64_t start,
                                  const char* closing, Field text) {
    if (buffer != nullptr && size >= 1) buffer[0] = '\0';
    std::optional<CEntityHeader> entity = FindPart(index);
    int32_t rc = !entity ? -1 : CopyOutFrom(text(*entity), start, buffer, size);
    MsgLog().Trace(closing, static_cast<long>(rc));
    return rc;
}

int32_t CStoredMessage::GetAttachedType(int64_t index, char* buffer, int32_t size, int64_t start) {
    MsgLog().Trace("CPop3::Get Attached type\n");
    return QueryPart(
        index, buffer, size, start, "CPop3::Get Attached type. rc = %ld\n",
        [](const CEntityHeader& e) { return e.m_contentType + "/" + e.m_contentSubtype; });
}

int32_t CStoredMessage::GetAttachedName(int64_t index, char* buffer, int32_t size, int64_t start) {
    MsgLog().Trace("CPop3::Get Attached name\n");
    return QueryPart(index, buffer, size, start, "CPop3::Get Attached name. rc = %ld\n",
                     [](const CEntityHeader& e) { return e.m_contentName; });
}

int32_t CStoredMessage::GetDispositionType(int64_t index, char* buffer, int32_t size,
                                           int64_t start) {
    MsgLog().Trace("CPop3::Get Disposition-Content type, number = %ld\n", static_cast<long>(index));
    return QueryPart(index, buffer, size, start, "CPop3::Get Disposition-Content type. rc = %ld\n",
                     [](const CEntityHeader& e) { return e.m_dispositionType; });
}

int32_t CStoredMessage::GetDispositionFilename(int64_t index, char* buffer, int32_t size,
                                               int64_t start) {
    MsgLog().Trace("CPop3::Get Disposition-parm filename\n");
    return QueryPart(index, buffer, size, start, "CPop3::Get Disposition-parm filename. rc = %ld\n",
                     [](const CEntityHeader& e) { return e.m_dispositionFilename; });
}

std::string CStoredMessage::LoadEntityHeaders(CEntityHeader* entity) {
    MsgLog().Trace("CPop3::Load Entity Headers\n");
    std::string collected;
    if (entity != nullptr) {
        // A part may be open for reading: its place in the file and what is buffered of it
        // come back afterwards, so a query between two reads does not move the read.
        const off_t place = m_mailFile != nullptr ? ftello(m_mailFile) : -1;
        const int64_t filePos = m_filePos;
        std::string buffered(Buffered());
        SeekTo(entity->m_entityStart);
        for (std::string_view line = ReadNextLine(); !line.empty() && line != "\r\n";
             line = ReadNextLine())
            collected.append(line);
        entity->SetPendingText(collected);
        if (place >= 0) fseeko(m_mailFile, place, SEEK_SET);
        m_readBuffer = std::move(buffered);
        m_readHead = 0;
        m_filePos = filePos;
    }
    MsgLog().Trace("CPop3::Load Entity Headers - exit\n");
    return collected;
}

int32_t CStoredMessage::GetEntityHeaders(int64_t index, char* buffer, int32_t size, int64_t start) {
    MsgLog().Trace("CPop3::Get Entity Headers, n = %ld\n", static_cast<long>(index));
    return QueryPart(index, buffer, size, start, "CPop3::Get Entity Headers rc = %ld\n",
                     [this](CEntityHeader& e) { return LoadEntityHeaders(&e); });
}

int32_t CStoredMessage::GetEntityField(int64_t index, std::string_view name, char* buffer,
                                       int32_t size, int64_t start) {
    std::string header(name);
    MsgLog().Trace("CPop3::Get Entity Field, n = %ld, eName = %s\n", static_cast<long>(index),
                   header.c_str());
    return QueryPart(index, buffer, size, start, "CPop3::Get Entity Field rc = %ld\n",
                     [&](CEntityHeader& e) {
                         LoadEntityHeaders(&e);
                         std::string line = e.FindHeaderLine(header);
                         if (!DecodesNames()) return line;
                         // The header name stays as it is; its value is decoded.
                         const std::size_t colon = line.find(':');
                         if (colon == std::string::npos) return line;
                         return line.substr(0, colon + 1) +
                                DecodeEncodedWords(std::string_view(line).substr(colon + 1));
                     });
}

int32_t CStoredMessage::GetEntityType(int64_t index, std::string_view name, char* buffer,
                                      int32_t size, int64_t start) {
    std::string header(name);
    MsgLog().Trace("CPop3::Get Entity Type, n = %ld, eName = %s\n", static_cast<long>(index),
                   header.c_str());
    return QueryPart(index, buffer, size, start, "CPop3::Get Entity Type rc = %ld\n",
                     [&](CEntityHeader& e) {
                         LoadEntityHeaders(&e);
                         std::string value = e.FindHeaderValue(header);
                         return DecodesNames() ? DecodeEncodedWords(value) : value;
                     });
}

int32_t CStoredMessage::GetEntityParameters(int64_t index, std::string_view name,
                                            std::string_view parameter, char* buffer, int32_t size,
                                            int64_t start) {
    std::string header(name);
    std::string parm(parameter);
    MsgLog().Trace("CPop3::Get Entity Parameters, n = %ld, eName = %s, parm=%s\n",
                   static_cast<long>(index), header.c_str(), parm.c_str());
    return QueryPart(index, buffer, size, start, "CPop3::Get Entity Parameters rc = %ld\n",
                     [&](CEntityHeader& e) {
                         LoadEntityHeaders(&e);
                         if (DecodesNames()) return DecodedParam(e.FindHeaderLine(header), parm);
                         return e.FindHeaderParam(header, parm);
                     });
}

} // namespace vellum
