// Opening, reading and scanning the stored message.
#include "mailfile/stored_message.h"

#include "codec/quoted_printable.h"
#include "core/copyout.h"
#include "core/msglog.h"
#include "core/text.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

namespace vellum {
namespace {

constexpr std::size_t kChunk = 1024;    // the reader's usual chunk
constexpr std::size_t kLongChunk = 512; // once the buffer already holds kChunk characters
constexpr std::size_t kStdioBuffer = 1 << 16;
// Longest piece of a body line the scan holds; a longer line cannot be a delimiter line and is
// taken in pieces.
constexpr std::size_t kScanLineCap = 1 << 16;

bool IsBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

// A delimiter line, CR LF included; transport padding (blanks and tabs) may precede the CR LF.
bool IsDelimiter(std::string_view line, std::string_view delimiter) {
    if (delimiter.size() < 2 || line.size() < delimiter.size()) return false;
    std::string_view core = delimiter.substr(0, delimiter.size() - 2);
    if (line.substr(0, core.size()) != core || line.substr(line.size() - 2) != "\r\n") return false;
    std::string_view padding = line.substr(core.size(), line.size() - 2 - core.size());
    return std::all_of(padding.begin(), padding.end(), IsBlankOrTab);
}

// The closing delimiter as the last text of the file, without its CR LF.
bool IsClosingTail(std::string_view tail, std::string_view closing) {
    if (closing.size() < 2) return false;
    std::string_view core = closing.substr(0, closing.size() - 2);
    // Like a delimiter line: it starts the line; transport padding and a cut line end may follow.
    while (!tail.empty() &&
           (IsBlankOrTab(tail.back()) || tail.back() == '\r' || tail.back() == '\n'))
        tail.remove_suffix(1);
    return !core.empty() && tail == core;
}

bool SeekFile(std::FILE* file, int64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

int64_t FileLength(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) return 0;
    off_t end = ftello(file);
    return end < 0 ? 0 : static_cast<int64_t>(end);
}

// Whether the file's first line ends in a bare LF: such a file is read as if each bare LF were
// CR LF. A file without any LF is read as it is.
bool FirstLineEndsInBareLf(std::FILE* file) {
    char block[4096];
    char previous = '\0';
    for (;;) {
        std::size_t got = std::fread(block, 1, sizeof block, file);
        if (got == 0) return false;
        if (const void* lf = std::memchr(block, '\n', got)) {
            std::size_t at = static_cast<const char*>(lf) - block;
            return (at == 0 ? previous : block[at - 1]) != '\r';
        }
        previous = block[got - 1];
    }
}

// Copies `in` to `out` with a CR put before every LF that lacks one (a lone CR stays as it is).
// With headerOnly the copy ends after the first empty line or "." line that follows a line.
void CopyNormalised(std::FILE* in, std::FILE* out, bool headerOnly) {
    static constexpr char kCr = '\r';
    char block[kStdioBuffer / 4];
    char previous = '\0';
    std::size_t lines = 0;      // lines copied so far (headerOnly)
    std::size_t lineLength = 0; // characters of the current line other than CR (headerOnly)
    bool lineIsDot = false;
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;) {
        std::size_t from = 0;
        if (!headerOnly) {
            while (from < got) {
                const void* lf = std::memchr(block + from, '\n', got - from);
                std::size_t at =
                    lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block) : got;
                std::fwrite(block + from, 1, at - from, out);
                if (at == got) break;
                char before = at > 0 ? block[at - 1] : previous;
                if (before != '\r') std::fputc(kCr, out);
                std::fputc('\n', out);
                from = at + 1;
            }
            previous = block[got - 1];
            continue;
        }
        for (std::size_t i = 0; i < got; ++i) {
            char c = block[i];
            if (c == '\n') {
                if (previous != '\r') std::fputc(kCr, out);
                std::fputc('\n', out);
                bool ends = lines > 0 && (lineLength == 0 || (lineLength == 1 && lineIsDot));
                ++lines;
                lineLength = 0;
                lineIsDot = false;
                previous = c;
                if (ends) return;
                continue;
            }
            std::fputc(c, out);
            if (c != '\r') {
                lineIsDot = lineLength == 0 && c == '.';
                ++lineLength;
            }
            previous = c;
        }
    }
}

} // namespace

CStoredMessage::~CStoredMessage() {
    // The session has normally forgotten its message already; only a file still open is closed.
    if (HasStoredMessage()) Close();
}

// ---- Opening and closing ----

void CStoredMessage::Close() {
    MsgLog().Trace("CPop3::Close Reset internal buffers and attached files\n");
    EmptyReadBuffer();
    if (m_mailFile != nullptr) std::fclose(m_mailFile);
    m_mailFile = nullptr;
    m_fileBuffer.reset();
    m_parts.clear();
    m_openPart = nullptr;
}

void CStoredMessage::ForgetStoredMessage() {
    Close();
    m_mailSize = 0;
}

void CStoredMessage::AdoptMailFile(std::FILE* file, int64_t size) {
    if (HasStoredMessage()) Close();
    m_mailFile = file;
    m_mailSize = size;
}

bool CStoredMessage::OpenNamedFile(const char* fileName, bool headerOnly) {
    std::FILE* raw = std::fopen(fileName, "rb");
    if (raw == nullptr) return false;
    struct stat info {};
    if (fstat(fileno(raw), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(raw);
        return false;
    }
    auto rawBuffer = std::make_unique<char[]>(kStdioBuffer);
    std::setvbuf(raw, rawBuffer.get(), _IOFBF, kStdioBuffer);
    std::FILE* file = raw;
    auto fileBuffer = std::move(rawBuffer);
    if (FirstLineEndsInBareLf(raw)) {
        // A private normalised copy; it is removed when it is closed.
        if (std::FILE* copy = std::tmpfile()) {
            auto copyBuffer = std::make_unique<char[]>(kStdioBuffer);
            std::setvbuf(copy, copyBuffer.get(), _IOFBF, kStdioBuffer);
            SeekFile(raw, 0);
            CopyNormalised(raw, copy, headerOnly);
            std::fflush(copy);
            std::fclose(raw);
            file = copy;
            fileBuffer = std::move(copyBuffer);
        }
    }
    m_mailFile = file;
    m_fileBuffer = std::move(fileBuffer);
    m_fileLength = FileLength(file);
    SeekFile(file, 0);
    return true;
}

int CStoredMessage::OpenMailFile(const std::string& fileName) {
    MsgLog().Trace("CPop3::OpenMailFile %s\n", fileName.c_str());
    if (HasStoredMessage()) Close();
    if (!OpenNamedFile(fileName.c_str(), false)) {
        SetLastMsg(MsgCode::E1202, fileName);
        return -1;
    }
    m_mailSize = m_fileLength;
    ScanMail();
    return 0;
}

int64_t CStoredMessage::QuickScanFile(const std::string& fileName) {
    MsgLog().Trace("CPop3::QuickScanFile\n");
    if (HasStoredMessage()) Close();
    if (!OpenNamedFile(fileName.c_str(), true)) return -1;
    m_mailHeader.Clear();
    return ScanHeader();
}

// ---- Chunks and lines ----

void CStoredMessage::EmptyReadBuffer() {
    m_readBuffer.clear();
    m_readHead = 0;
}

void CStoredMessage::Append(const char* bytes, std::size_t n) {
    if (m_readHead > 0) {
        m_readBuffer.erase(0, m_readHead);
        m_readHead = 0;
    }
    m_readBuffer.append(bytes, n);
}

void CStoredMessage::ResetFilePointer() {
    MsgLog().Trace("CPop3::ResetFilePointer\n");
    EmptyReadBuffer();
    m_filePos = 0;
    if (m_mailFile != nullptr) SeekFile(m_mailFile, 0);
}

std::size_t CStoredMessage::ReadChunk() {
    if (m_mailFile == nullptr) return 0;
    std::size_t held = m_readBuffer.size() - m_readHead;
    std::size_t wanted = held < kChunk ? kChunk - held : kLongChunk;
    char chunk[kChunk];
    std::size_t got = std::fread(chunk, 1, wanted, m_mailFile);
    Append(chunk, got);
    return got;
}

void CStoredMessage::Consume(std::size_t n) {
    n = std::min(n, m_readBuffer.size() - m_readHead);
    m_filePos += static_cast<int64_t>(n);
    m_readHead += n;
}

std::size_t CStoredMessage::SeekTo(int64_t offset) {
    EmptyReadBuffer();
    if (m_mailFile == nullptr) return 0;
    SeekFile(m_mailFile, offset);
    return ReadChunk();
}

CStoredMessage::LineSpan CStoredMessage::FindLine(LineSource source, std::size_t cap) {
    // Where the search for the line's CR LF goes on after a read: a long line is searched once.
    std::size_t searched = 0;
    for (;;) {
        std::string_view held = Buffered();
        std::size_t crlf = held.find("\r\n", searched);
        if (crlf != std::string_view::npos) return {crlf + 2, LineEnd::CrLf};
        if (cap > 0 && held.size() >= cap) {
            // The last character may be the CR of the line's CR LF. A window line may be
            // quoted-printable text: its piece also stops before an escape cut short.
            std::string_view piece = held.substr(0, held.size() - 1);
            return {source == LineSource::Window
                        ? CQuotedPrintable::PieceEnd(piece.data(), piece.size())
                        : piece.size(),
                    LineEnd::Piece};
        }
        searched = held.empty() ? 0 : held.size() - 1;
        std::size_t got = 0;
        if (source == LineSource::File) {
            got = ReadChunk();
        } else {
            char chunk[kPartRead];
            long n = ReadPartBytes(chunk, sizeof chunk);
            if (n > 0) Append(chunk, got = static_cast<std::size_t>(n));
        }
        if (got == 0) return {held.size(), held.empty() ? LineEnd::Nothing : LineEnd::EndOfText};
    }
}

std::string_view CStoredMessage::ReadNextLine(std::size_t cap, bool* whole) {
    MsgLog().Trace("CSmtp::ReadNextLine\n");
    if (whole != nullptr) *whole = true;
    if (m_mailFile == nullptr) return {};
    const LineSpan span = FindLine(LineSource::File, cap);
    // Text after the last CR LF of the file is left in the buffer, where the scan looks at it.
    if (span.end == LineEnd::Nothing || span.end == LineEnd::EndOfText) return {};
    if (whole != nullptr) *whole = span.end != LineEnd::Piece;
    std::string_view line = Buffered().substr(0, span.length);
    Consume(line.size());
    return line;
}

bool CStoredMessage::ReadPartLine(std::string& line, bool keepEmpty, std::size_t cap, bool* whole) {
    MsgLog().Trace("CSmtp::ReadNextLine\n");
    if (whole != nullptr) *whole = true;
    if (m_mailFile == nullptr) return false;
    for (;;) {
        const LineSpan span = FindLine(LineSource::Window, cap);
        if (span.end == LineEnd::Nothing) return false;
        // The window's last line without CR LF is still part of the body.
        const std::size_t text = span.end == LineEnd::CrLf ? span.length - 2 : span.length;
        line.assign(Buffered().substr(0, text));
        Consume(span.length);
        if (span.end == LineEnd::Piece && whole != nullptr) *whole = false;
        if (span.end != LineEnd::CrLf || !line.empty() || keepEmpty) return true;
    }
}

// ---- Header and body scan ----

std::string CStoredMessage::GetHeader() {
    MsgLog().Trace("CPop3::GetHeader\n");
    ResetFilePointer();
    if (m_mailFile == nullptr) return std::string();
    std::size_t at = 0; // every CR LF before this offset has been judged
    for (;;) {
        std::string_view held = Buffered();
        bool needMore = false;
        for (std::size_t crlf; (crlf = held.find("\r\n", at)) != std::string_view::npos;) {
            std::string_view after = held.substr(crlf + 2);
            // CR LF CR LF ends the header; CR LF "." CR LF ends a message without body that
            // still carries its end-of-data line. The first CR LF belongs to the header.
            bool blank = after.substr(0, 2) == "\r\n";
            if (blank || after.substr(0, 3) == ".\r\n") {
                std::string header(held.substr(0, crlf + 2));
                Consume(crlf + (blank ? 4 : 2));
                MsgLog().TraceText(header);
                return header;
            }
            if (std::string_view("\r\n").starts_with(after) ||
                std::string_view(".\r\n").starts_with(after)) {
                at = crlf; // too few characters yet to tell: judge it again after the next read
                needMore = true;
                break;
            }
            at = crlf + 2;
        }
        if (!needMore && held.size() > at + 1) at = held.size() - 1;
        if (ReadChunk() == 0) break;
    }
    std::string header(Buffered());
    Consume(header.size());
    MsgLog().TraceText(header);
    return header;
}

int64_t CStoredMessage::ScanHeader() {
    MsgLog().Trace("CPop3::ScanHeader\n");
    std::string header = GetHeader();
    if (header.empty()) return -1;
    const int64_t length = static_cast<int64_t>(header.size());
    m_mailHeader.m_headerLength = length;
    m_mailHeader.m_bodyStart = length + 2;
    m_mailHeader.SetPendingText(std::move(header));
    m_mailHeader.ParseAll();
    return length;
}

void CStoredMessage::ParseContent(CEntityHeader& part) {
    MsgLog().Trace("CPop3::Parse Content\n");
    std::string collected;
    for (std::string_view line = ReadNextLine(); !line.empty() && line != "\r\n";
         line = ReadNextLine())
        collected.append(line);
    part.m_bodyStart = m_filePos;
    part.m_headerLength = m_filePos - part.m_entityStart;
    if (!collected.empty()) {
        part.SetPendingText(std::move(collected));
        part.ParseAll();
    }
}

int CStoredMessage::ScanBody() {
    MsgLog().Trace("CPop3::ScanBody\n");
    CEntityHeader& mail = m_mailHeader;
    if (mail.m_bodyStart == 0) ScanHeader();
    if (mail.m_bodyStart <= 0) return -1;
    SeekTo(mail.m_bodyStart);
    m_filePos = mail.m_bodyStart; // offsets of the scan count from here
    if (mail.m_boundaryLine.empty()) {
        mail.m_bodyLength = m_mailSize - mail.m_bodyStart;
        if (mail.m_bodyLength < 0) {
            mail.m_bodyLength = 0;
            mail.m_bodyStart = m_mailSize;
        }
        return 0;
    }

    // Preamble, up to the first delimiter line. Without one the message stays a single entity
    // whose body is every complete line.
    mail.m_bodyLength = 0;
    bool whole = true;
    bool atLineStart = true;
    std::string_view line;
    for (;;) {
        line = ReadNextLine(kScanLineCap, &whole);
        if (line.empty()) return -1;
        if (atLineStart && whole && IsDelimiter(line, mail.m_boundaryLine)) break;
        mail.m_bodyLength += static_cast<int64_t>(line.size());
        atLineStart = whole;
    }

    CEntityHeader* previous = nullptr;
    for (;;) {
        const bool delimiter = atLineStart && whole && IsDelimiter(line, mail.m_boundaryLine);
        const bool closing = atLineStart && whole && !delimiter && previous != nullptr &&
                             IsDelimiter(line, mail.m_closeBoundaryLine);
        const int64_t lineStart = m_filePos - static_cast<int64_t>(line.size());
        if (delimiter) {
            if (previous != nullptr) previous->m_bodyLength = lineStart - previous->m_bodyStart;
            m_parts.push_back(std::make_unique<CEntityHeader>());
            previous = m_parts.back().get();
            previous->m_entityStart = m_filePos;
            ParseContent(*previous);
        } else if (closing) {
            previous->m_bodyLength = lineStart - previous->m_bodyStart;
            return 0;
        }
        atLineStart = whole;
        line = ReadNextLine(kScanLineCap, &whole);
        if (line.empty()) break;
    }

    // The file ended before a closing delimiter line with its CR LF.
    if (atLineStart && IsClosingTail(Buffered(), mail.m_closeBoundaryLine))
        previous->m_bodyLength = m_filePos - previous->m_bodyStart;
    else
        previous->m_bodyLength = std::max<int64_t>(0, m_mailSize - previous->m_bodyStart);
    return 0;
}

int CStoredMessage::ScanMail() {
    MsgLog().Trace("CPop3::ScanMail\n");
    m_mailHeader.Clear();
    ScanHeader();
    return ScanBody();
}

int32_t CStoredMessage::GetMailHeader(char* buffer, int32_t size, int32_t offset) {
    CMsgLog& log = MsgLog();
    log.Trace("CPop3::GetMailHeader\n");
    if (!HasStoredMessage() || offset < 0) {
        if (buffer != nullptr && size >= 1) buffer[0] = '\0';
        return -1;
    }
    const int64_t headerLength = m_mailHeader.m_headerLength;
    int64_t wanted = headerLength - offset;
    if (wanted < 0) wanted = 0;
    if (buffer == nullptr || size < 1)
        wanted = 0;
    else if (wanted > static_cast<int64_t>(size) - 1)
        wanted = static_cast<int64_t>(size) - 1;
    std::size_t copied = 0;
    if (wanted > 0) {
        // The reader keeps its own place in the file; it gets it back afterwards.
        long place = std::ftell(m_mailFile);
        if (std::fseek(m_mailFile, offset, SEEK_SET) == 0)
            copied = std::fread(buffer, 1, static_cast<std::size_t>(wanted), m_mailFile);
        if (place >= 0) std::fseek(m_mailFile, place, SEEK_SET);
    }
    if (buffer != nullptr && size >= 1) buffer[copied] = '\0';
    int32_t result = Saturated(headerLength - offset - static_cast<int64_t>(copied));
    log.Trace("CPop3::GetMailHeader. len = %d\n", result);
    return result;
}

// ---- Entities ----

CEntityHeader* CStoredMessage::FindPart(int64_t index) {
    if (m_parts.empty()) return index == 0 ? &m_mailHeader : nullptr;
    if (index < 0 || static_cast<uint64_t>(index) >= m_parts.size()) return nullptr;
    return m_parts[static_cast<std::size_t>(index)].get();
}

int32_t CStoredMessage::CopyOutFrom(std::string_view text, int64_t start, char* buffer,
                                    int32_t size) {
    if (start > 0)
        text = static_cast<uint64_t>(start) >= text.size()
                   ? std::string_view()
                   : text.substr(static_cast<std::size_t>(start));
    return CopyOut(text, buffer, size);
}

} // namespace vellum
