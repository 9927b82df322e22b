// SPDX-License-Identifier: MIT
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
// Deepest nesting of multiparts the leaf scan opens; a multipart deeper down is one leaf. Far
// beyond real mail, and it keeps the delimiter check of every line short.
constexpr std::size_t kNestingCap = 64;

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
    char normalised[2 * sizeof block];
    char previous = '\0';
    std::size_t lines = 0;      // lines copied so far (headerOnly)
    std::size_t lineLength = 0; // characters of the current line other than CR (headerOnly)
    bool lineIsDot = false;
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;) {
        std::size_t from = 0;
        if (!headerOnly) {
            // The block's lines, each with its CR, gathered for one write (at most every byte
            // an LF that gains a CR).
            std::size_t made = 0;
            while (from < got) {
                const void* lf = std::memchr(block + from, '\n', got - from);
                std::size_t at =
                    lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - block) : got;
                std::memcpy(normalised + made, block + from, at - from);
                made += at - from;
                if (at == got) break;
                char before = at > 0 ? block[at - 1] : previous;
                if (before != '\r') normalised[made++] = kCr;
                normalised[made++] = '\n';
                from = at + 1;
            }
            std::fwrite(normalised, 1, made, out);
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
    m_partKinds.Clear();
    m_bodyScanned = false;
    m_openPart.reset();
    m_converter.Close();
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
    m_mailHeader.m_decodeNames = DecodesNames();
    const int64_t length = GetHeader(m_mailHeader);
    if (length == 0) return -1;
    m_mailHeader.m_headerLength = length;
    m_mailHeader.m_bodyStart = length + 2;
    return length;
}

CEntityHeader CStoredMessage::ParseContent(int64_t entityStart) {
    MsgLog().Trace("CPop3::Parse Content\n");
    // Taken apart as it is read, a long line in pieces: the part header is never held whole.
    CEntityHeader part;
    part.m_entityStart = entityStart;
    part.m_decodeNames = DecodesNames();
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
    return part;
}

int CStoredMessage::ScanBody() {
    MsgLog().Trace("CPop3::ScanBody\n");
    CEntityHeader& mail = m_mailHeader;
    if (mail.m_bodyStart == 0) ScanHeader();
    if (mail.m_bodyStart <= 0) return -1;
    m_bodyScanned = true;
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

    // The multiparts open around the current line, the message's outermost. Only the message's
    // is opened unless leaf parts are read. A nested multipart is a leaf until its first
    // delimiter line; a multipart is "open" once one is found, and only then does its closing
    // delimiter count.
    struct Multipart {
        std::string delimiter;
        std::string closing;
        bool open = false;
    };
    std::vector<Multipart> nesting;
    nesting.push_back({mail.m_boundaryLine, mail.m_closeBoundaryLine, false});
    const bool leaves = (m_readOptions & kLeafParts) != 0;
    // The preamble, up to the first delimiter line: without one the message stays a single
    // entity whose body is every complete line.
    mail.m_bodyLength = 0;
    CPartRecord* current = nullptr; // the part whose body the lines are in
    bool whole = true;
    bool atLineStart = true;
    for (;;) {
        const std::string_view line = ReadNextLine(kScanLineCap, &whole);
        if (line.empty()) break;
        // The innermost multipart whose delimiter or closing delimiter the line is; an outer
        // one's ends every multipart inside it.
        std::size_t level = nesting.size();
        bool closing = false;
        if (atLineStart && whole && line.starts_with("--")) {
            for (std::size_t k = nesting.size(); k-- > 0;) {
                if (IsDelimiter(line, nesting[k].delimiter)) {
                    level = k;
                    break;
                }
                if (nesting[k].open && IsDelimiter(line, nesting[k].closing)) {
                    level = k;
                    closing = true;
                    break;
                }
            }
        }
        atLineStart = whole;
        if (level == nesting.size()) {
            if (!nesting.front().open) mail.m_bodyLength += static_cast<int64_t>(line.size());
            continue;
        }
        const int64_t lineStart = m_filePos - static_cast<int64_t>(line.size());
        if (!nesting.front().open)
            mail.m_bodyLength = BodyBefore(mail.m_bodyStart + mail.m_bodyLength, mail.m_bodyStart);
        if (current != nullptr) current->m_bodyLength = BodyBefore(lineStart, current->BodyStart());
        nesting.resize(level + 1);
        if (closing) {
            // The epilogue that follows belongs to no part.
            current = nullptr;
            if (level == 0) return 0;
            nesting.pop_back();
            continue;
        }
        if (!nesting.back().open) {
            nesting.back().open = true;
            // A nested multipart is no leaf once its parts begin: its record gives way to them.
            if (level > 0 && current != nullptr) m_parts.pop_back();
        }
        CEntityHeader part = ParseContent(m_filePos);
        const bool opens = leaves && !part.m_boundaryLine.empty() && nesting.size() < kNestingCap &&
                           std::none_of(nesting.begin(), nesting.end(), [&](const Multipart& m) {
                               return m.delimiter == part.m_boundaryLine;
                           });
        current = &m_parts.emplace_back(part, m_partKinds);
        if (opens)
            nesting.push_back(
                {std::move(part.m_boundaryLine), std::move(part.m_closeBoundaryLine), false});
    }
    if (!nesting.front().open) return -1;

    // The file ended before the closing delimiter line of the message, with its CR LF.
    if (current != nullptr) {
        const bool closed =
            atLineStart && std::any_of(nesting.begin(), nesting.end(), [&](const Multipart& m) {
                return m.open && IsClosingTail(Buffered(), m.closing);
            });
        current->m_bodyLength = closed ? BodyBefore(m_filePos, current->BodyStart())
                                       : std::max<int64_t>(0, m_mailSize - current->BodyStart());
    }
    return 0;
}

int32_t CStoredMessage::SetReadOptions(int32_t flags) {
    const int32_t previous = m_readOptions;
    m_readOptions = flags & kReadOptions;
    MsgLog().Trace("CPop3::SetReadOptions %d\n", static_cast<int>(m_readOptions));
    if (HasStoredMessage() && ((previous ^ m_readOptions) & (kLeafParts | kDecodedTexts)) != 0)
        Rescan();
    return previous;
}

void CStoredMessage::Rescan() {
    // The parts are numbered anew: a part open for reading is closed.
    const bool body = m_bodyScanned;
    m_parts.clear();
    m_partKinds.Clear();
    m_openPart.reset();
    m_converter.Close();
    if (body) {
        ScanMail();
    } else {
        m_mailHeader.Clear();
        ScanHeader();
    }
}

std::string CStoredMessage::MailField(std::string CEntityHeader::*field) const {
    const std::string& text = m_mailHeader.*field;
    return DecodesNames() ? DecodeEncodedWords(text) : text;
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
    return m_parts[static_cast<std::size_t>(index)].Header(m_partKinds);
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
