// Opening, reading and scanning the stored message.
#include "mailfile/stored_message.h"

#include "codec/quoted_printable.h"
#include "core/copyout.h"
#include "core/msglog.h"
#include "core/text.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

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

// Length of a body that runs from bodyStart to a delimiter line at lineStart. The CR LF in front
// of a delimiter line belongs to the delimiter, not to the body (RFC 2046): an 8bit or binary
// part saves as it was sent. A body that is empty has no CR LF of its own to give up.
int64_t BodyBefore(int64_t lineStart, int64_t bodyStart) {
    return std::max<int64_t>(0, lineStart - 2 - bodyStart);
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
    m_openPart.reset();
}

void CStoredMessage::ForgetStoredMessage() {
    Close();
    m_mailSize = 0;
    m_mailHeader = CEntityHeader();
}

void CStoredMessage::AdoptMailFile(std::FILE* file, int64_t size) {
    if (HasStoredMessage()) Close();
    m_mailFile = file;
    m_mailSize = size;
}

bool CStoredMessage::OpenNamedFile(const char* fileName, bool headerOnly) {
    // Only a regular file is a stored message: a device would feed the reader without end and a
    // FIFO would block it. Opened without waiting, so a FIFO cannot hold up the open either.
    const int fd = ::open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        SetLastMsg(MsgCode::E1202, fileName);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* raw = ::fdopen(fd, "rb");
    if (raw == nullptr) {
        ::close(fd);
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

bool CStoredMessage::ReadPartLine(std::string& line, bool keepEmpty, std::size_t cap, bool* whole,
                                  bool* lineEnd) {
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
        if (lineEnd != nullptr) *lineEnd = span.end == LineEnd::CrLf;
        if (span.end != LineEnd::CrLf || !line.empty() || keepEmpty) return true;
    }
}

// ---- Header and body scan ----

int64_t CStoredMessage::GetHeader(CEntityHeader& header) {
    CMsgLog& log = MsgLog();
    log.Trace("CPop3::GetHeader\n");
    ResetFilePointer();
    if (m_mailFile == nullptr) return 0;
    // The header text goes to the trace as it is read, in entries of up to kScanLineCap
    // characters: one entry for any usual header, as when it was traced whole.
    std::string traced;
    bool anyTraced = false;
    auto trace = [&](std::string_view text, bool last) {
        if (!log.IsLogOpen()) return;
        traced.append(text);
        if (traced.size() >= kScanLineCap || (last && (!traced.empty() || !anyTraced))) {
            log.TraceText(traced);
            traced.clear();
            anyTraced = true;
        }
    };
    CHeaderUnfolder lines(header);
    int64_t length = 0;
    bool lineStart = true;
    for (;;) {
        const LineSpan span = FindLine(LineSource::File, kScanLineCap);
        if (span.end == LineEnd::Nothing) break;
        // An empty line ends the header, and so does a "." line (a message without body that
        // still carries its end-of-data line); the first line belongs to the header. Without
        // either the whole file is the header, a last line without CR LF included.
        const std::string_view line = Buffered().substr(0, span.length);
        if (lineStart && length > 0 && (line == "\r\n" || line == ".\r\n")) break;
        lines.Add(line, lineStart);
        trace(line, false);
        length += static_cast<int64_t>(line.size());
        Consume(line.size());
        lineStart = span.end != LineEnd::Piece;
    }
    lines.Finish();
    trace({}, true);
    return length;
}

int64_t CStoredMessage::ScanHeader() {
    MsgLog().Trace("CPop3::ScanHeader\n");
    const int64_t length = GetHeader(m_mailHeader);
    if (length == 0) return -1;
    m_mailHeader.m_headerLength = length;
    m_mailHeader.m_bodyStart = length + 2;
    return length;
}

void CStoredMessage::ParseContent(CPartRecord& record) {
    MsgLog().Trace("CPop3::Parse Content\n");
    // Taken apart as it is read, a long line in pieces: the part header is never held whole.
    CEntityHeader part;
    part.m_entityStart = record.m_entityStart;
    CHeaderUnfolder lines(part);
    bool lineStart = true;
    bool whole = true;
    for (std::string_view line = ReadNextLine(kScanLineCap, &whole);
         !line.empty() && !(lineStart && line == "\r\n");
         line = ReadNextLine(kScanLineCap, &whole)) {
        lines.Add(line, lineStart);
        lineStart = whole;
    }
    lines.Finish();
    part.m_bodyStart = m_filePos;
    part.m_headerLength = m_filePos - part.m_entityStart;
    record = CPartRecord(part);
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
    mail.m_bodyLength = BodyBefore(mail.m_bodyStart + mail.m_bodyLength, mail.m_bodyStart);

    CPartRecord* previous = nullptr;
    for (;;) {
        const bool delimiter = atLineStart && whole && IsDelimiter(line, mail.m_boundaryLine);
        const bool closing = atLineStart && whole && !delimiter && previous != nullptr &&
                             IsDelimiter(line, mail.m_closeBoundaryLine);
        const int64_t lineStart = m_filePos - static_cast<int64_t>(line.size());
        if (delimiter) {
            if (previous != nullptr)
                previous->m_bodyLength = BodyBefore(lineStart, previous->m_bodyStart);
            previous = &m_parts.emplace_back();
            previous->m_entityStart = m_filePos;
            ParseContent(*previous);
        } else if (closing) {
            previous->m_bodyLength = BodyBefore(lineStart, previous->m_bodyStart);
            return 0;
        }
        atLineStart = whole;
        line = ReadNextLine(kScanLineCap, &whole);
        if (line.empty()) break;
    }

    // The file ended before a closing delimiter line with its CR LF.
    if (atLineStart && IsClosingTail(Buffered(), mail.m_closeBoundaryLine))
        previous->m_bodyLength = BodyBefore(m_filePos, previous->m_bodyStart);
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

std::optional<CEntityHeader> CStoredMessage::FindPart(int64_t index) const {
    if (m_parts.empty()) {
        if (index == 0) return m_mailHeader;
        return std::nullopt;
    }
    if (index < 0 || static_cast<uint64_t>(index) >= m_parts.size()) return std::nullopt;
    return m_parts[static_cast<std::size_t>(index)].Header();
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
