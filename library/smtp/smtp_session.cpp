// SPDX-License-Identifier: MIT
// The session engine: connection, line reader, reply reader and command sender, which the POP3
// session shares; only the reading of a reply line is its own.
#include "smtp/smtp_session.h"

#include "core/copyout.h"
#include "core/msglog.h"
#include "core/settings.h"
#include "core/text.h"
#include "net/winsock.h"
#include "net/xsoc.h"
#include "smtp/attachment.h"
#include "smtp/header_block.h"
#include "smtp/header_words.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vellum {
namespace {

// What one receive of the line reader asks for: a long answer streams in with few system calls.
constexpr std::size_t kReceiveChunk = 64 * 1024;
// A line longer than this is handed out in pieces (a peer must not make us hold unbounded data).
constexpr std::size_t kMaxLinePiece = 1 << 20;
// The input buffer at its largest: a line piece short of the cap and one receive.
constexpr std::size_t kMaxInBuffer = kMaxLinePiece + kReceiveChunk;
// The reply text keeps at most this much; later lines of a runaway reply are still read.
constexpr std::size_t kMaxReply = 1 << 20;
// Stale bytes are read and dropped in pieces of this size.
constexpr std::size_t kFlushChunk = 4096;

bool StartsWithPass(std::string_view text) {
    return text.substr(0, 4) == "PASS";
}

// The decimal value of the digits that begin the line, at most three of them: a sign or a blank
// in front is no number (0).
int16_t LeadingNumber(std::string_view line) {
    int16_t value = 0;
    for (std::size_t i = 0; i < 3 && i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        value = static_cast<int16_t>(value * 10 + (line[i] - '0'));
    return value;
}

} // namespace

CSmtp::CSmtp() {
    StartUp();
}

CSmtp::CSmtp(std::string_view fullName, std::string_view user, std::string_view domain) {
    StartUp();
    std::string name(fullName);
    std::string userText(user);
    m_domain = domain;
    MsgLog().Trace("CSmtp::Initialized mail info: %s %s %s\n", name.c_str(), userText.c_str(),
                   m_domain.c_str());
    m_sender = "<" + userText + "@" + m_domain + ">";
    // The full name is quoted with \ and " escaped, so it cannot break the From header; one
    // with bytes above 127 goes as encoded words, which a quoted string must not hold.
    if (name.empty()) {
        m_from = m_sender;
    } else if (KindOf(name) == TextKind::Ascii) {
        m_from = QuotedString(name) + " " + m_sender;
    } else {
        m_from = EncodedWords(name, std::string_view("From: ").size());
        const std::size_t lastLine = m_from.size() - (m_from.rfind('\n') + 1);
        m_from += lastLine + 1 + m_sender.size() <= 78 ? " " : "\r\n ";
        m_from += m_sender;
    }
}

void CSmtp::StartUp() {
    net::WSAStartup(net::WsaVersion{1, 1}, nullptr); // always succeeds here
    MsgLog().Trace("CSmtp::Initialized Smtp\n");
    m_soc = -1;
    m_code = 0;
    m_connected = 0;
    m_timeout = static_cast<uint16_t>(Settings().defaultTimeout);
    SetState(SessionState::Closed);
}

CSmtp::~CSmtp() {
    if (m_soc != -1) {
        net::WSACancelBlockingCall(m_soc);
        // The socket is closed here too, so no descriptor outlives its session.
        Xsoc::Close(m_soc);
        m_soc = -1;
    }
    net::WSACleanup();
    ClearAttachedList();
    MsgLog().Trace("CSmtp::Destroyed\n");
}

bool CSmtp::InState(SessionState wanted) const {
    if (m_state == wanted) return true;
    SetLastMsg(m_state == SessionState::Closed ? MsgCode::E2107 : MsgCode::E2103);
    return false;
}

std::size_t CSmtp::FindLineEnd(std::size_t from) const {
    if (from + 1 >= m_inEnd) return std::string_view::npos;
    const char* const base = m_inBuffer.get();
    const char* const last = base + m_inEnd - 1; // a CR here has no LF after it yet
    for (const char* p = base + from; p < last; ++p) {
        p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(last - p)));
        if (p == nullptr) break;
        if (p[1] == '\n') return static_cast<std::size_t>(p - base);
    }
    return std::string_view::npos;
}

long CSmtp::ReceiveMore(bool look) {
    CMsgLog& log = MsgLog();
    // Room for a whole receive at the end: the unread rest moves to the front first, and the
    // buffer grows only while a line longer than that is gathered.
    if (m_inPos == m_inEnd) m_inPos = m_inEnd = 0;
    if (m_inCapacity - m_inEnd < kReceiveChunk) {
        if (m_inPos > 0) {
            std::memmove(m_inBuffer.get(), m_inBuffer.get() + m_inPos, m_inEnd - m_inPos);
            m_inEnd -= m_inPos;
            m_inPos = 0;
        }
        if (m_inCapacity - m_inEnd < kReceiveChunk) {
            const std::size_t capacity =
                std::min(std::max(2 * m_inCapacity, m_inEnd + kReceiveChunk), kMaxInBuffer);
            auto grown = std::make_unique_for_overwrite<char[]>(capacity);
            if (m_inEnd > 0) std::memcpy(grown.get(), m_inBuffer.get(), m_inEnd);
            m_inBuffer = std::move(grown);
            m_inCapacity = capacity;
        }
    }
    char* const room = m_inBuffer.get() + m_inEnd;
    long n;
    if (look) {
        n = Xsoc::RecvWaiting(m_soc, room, kReceiveChunk);
        if (n <= 0) {
            // Nothing there now (a failed look is left to the wait that follows to report).
            m_inDrained = true;
            return 0;
        }
    } else {
        log.Trace("CSmtp:Getline: Need more data from server\n");
        n = m_soc == -1 ? 0 : Xsoc::Recv(m_soc, room, kReceiveChunk, m_timeout);
        if (n == Xsoc::kTimedOut) {
            // Silence: the server may still answer, and that answer must not be taken for the
            // reply to a later command.
            m_inDrained = false;
            return n;
        }
        if (n <= 0) {
            // End of file or a failed receive: nothing more can come, and a command sent on
            // this connection would never be answered. The connection is given up at once.
            // A wait cancelled from the hook says so, rather than blame the server.
            if (n < 0 && net::WSAGetLastError() == net::WSAEINTR)
                SetLastMsg(MsgCode::E2306, net::WinsockErrorText());
            m_serverClosed = true;
            m_inDrained = false;
            Disconnect();
            return -1;
        }
    }
    log.WriteLog(room, static_cast<std::size_t>(n));
    m_inEnd += static_cast<std::size_t>(n);
    m_inDrained = static_cast<std::size_t>(n) < kReceiveChunk;
    return n;
}

bool CSmtp::ReceiveLine(std::size_t& lineEnd) {
    // The answer to a command has usually arrived by the time it is read: a look takes it
    // without a wait. After a receive that emptied the socket only a wait can bring more.
    bool look = true;
    for (;;) {
        // Bytes already searched hold no CR LF (bar a CR at their end): only what arrives is.
        const std::size_t searched = m_inEnd - m_inPos;
        const long n = ReceiveMore(look);
        if (n < 0) return false; // timed out or given up
        look = n > 0 && !m_inDrained;
        if (n == 0) continue;
        lineEnd = FindLineEnd(m_inPos + (searched > 0 ? searched - 1 : 0));
        if (lineEnd != std::string_view::npos || m_inEnd - m_inPos >= kMaxLinePiece) return true;
    }
}

std::string_view CSmtp::TakeLine(std::size_t lineEnd) {
    std::size_t length;
    if (lineEnd != std::string_view::npos && lineEnd - m_inPos + 2 <= kMaxLinePiece) {
        length = lineEnd - m_inPos + 2;
        m_lineContinues = false;
    } else {
        length = kMaxLinePiece;
        // Never cut between CR and LF: the next piece must not start with a lone LF.
        if (m_inBuffer[m_inPos + length - 1] == '\r') --length;
        m_lineContinues = true;
    }
    std::string_view line(m_inBuffer.get() + m_inPos, length);
    // The bytes stay where they are until the next receive, so the view stays valid.
    m_inPos += length;
    return line;
}

std::string_view CSmtp::GetLine() {
    CMsgLog& log = MsgLog();
    log.Trace("CSmtp::GetLine\n");
    m_serverClosed = false;
    std::string_view line;
    // A line already buffered is handed out at once.
    std::size_t lineEnd = FindLineEnd(m_inPos);
    if (lineEnd != std::string_view::npos || m_inEnd - m_inPos >= kMaxLinePiece ||
        ReceiveLine(lineEnd))
        line = TakeLine(lineEnd);
    log.Trace("CSmtp:GetLine = %-.*s\n", TracedLength(line, 400), TracedText(line));
    return line;
}

std::string_view CSmtp::BufferedLines() {
    m_serverClosed = false;
    std::size_t lineEnd = FindLineEnd(m_inPos);
    if (lineEnd == std::string_view::npos && m_inEnd - m_inPos < kMaxLinePiece &&
        !ReceiveLine(lineEnd))
        return {};
    if (lineEnd == std::string_view::npos) {
        // No CR LF within the cap: the piece GetLine would hand out, left in place.
        std::string_view piece = TakeLine(lineEnd);
        m_inPos -= piece.size();
        return piece;
    }
    // The last CR LF: every line before it is whole.
    const char* const base = m_inBuffer.get();
    std::size_t end = m_inEnd;
    while (end > lineEnd + 2) {
        const void* lf = memrchr(base + lineEnd + 2, '\n', end - lineEnd - 2);
        if (lf == nullptr) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
        if (base[at - 1] == '\r') {
            lineEnd = at - 1;
            break;
        }
        end = at;
    }
    m_lineContinues = false;
    return std::string_view(base + m_inPos, lineEnd + 2 - m_inPos);
}

int16_t CSmtp::GetReply() {
    CMsgLog& log = MsgLog();
    // A continuation line opens a block that lasts until a block ends with its code. Kept as a
    // stack of open blocks rather than by recursion, so a long reply cannot exhaust the stack.
    std::vector<int16_t> openBlocks;
    int16_t result = 0;
    bool overLong = false;
    m_replyStart = m_reply.size();
    for (;;) {
        log.Trace("GetReply: begin\n");
        m_code = 0;
        result = 0;
        std::string_view line = GetLine();
        bool cut = false; // a line over the cap whose end never came
        std::string head; // such a line's head, kept while the rest is read
        if (!line.empty() && LineContinues()) {
            // A reply line over the line cap: its head stands for it (with a line end, so the
            // reply stays a list of lines) and the rest is dropped, so the next reply starts in
            // step. The reply still fails.
            overLong = true;
            head.assign(line);
            cut = !SkipRestOfLine();
            head += "\r\n";
            line = head;
        }
        if (line.empty() || cut) {
            log.Trace("GetReply: Line is empty\n");
            // Ended by the server after part of the reply had come (lines of it, or bytes of a
            // line): the reply is cut, not missing.
            const bool inReply = cut || !openBlocks.empty() || m_inPos < m_inEnd;
            SetLastMsg(m_serverClosed && inReply ? MsgCode::E2301 : MsgCode::E2308);
            result = -1;
        } else {
            if (m_reply.size() < kMaxReply) m_reply += line;
            if (line.size() >= 3) {
                m_code = LeadingNumber(line);
                if (m_code == 0) {
                    m_code = -1;
                    result = -1;
                } else {
                    result = static_cast<int16_t>(m_code / 100);
                }
                if (line.size() >= 4 && line[3] == '-') {
                    openBlocks.push_back(m_code);
                    m_code = 0;
                    log.Trace("GetReply: Continue\n");
                    continue;
                }
            }
        }
        log.Trace("GetReply: end, rc = %d\n", result);
        while (!openBlocks.empty()) {
            bool ended = m_code == openBlocks.back();
            bool nothingRead = result == -1 && m_code == 0;
            if (!ended && !nothingRead) break;
            openBlocks.pop_back();
            if (nothingRead) result = -1;
            log.Trace("GetReply: end, rc = %d\n", result);
        }
        if (openBlocks.empty()) {
            if (overLong) {
                SetLastMsg(MsgCode::W0302);
                result = -1;
            }
            return result;
        }
    }
}

bool CSmtp::SkipRestOfLine() {
    while (LineContinues())
        if (GetLine().empty()) return false;
    return true;
}

int16_t CSmtp::Command(std::string_view text) {
    return CommandShown(text, StartsWithPass(text) ? std::string_view("PASS xxxx") : text);
}

int16_t CSmtp::CommandShown(std::string_view text, std::string_view shownText) {
    CMsgLog& log = MsgLog();
    FlushInBuffer();
    const std::string_view shown = shownText;
    log.Trace("Command: m_soc = %d, cmd = %.*s\n", m_soc, TracedLength(shown), TracedText(shown));
    int16_t result;
    if (m_soc == -1 || m_connected == 0) {
        m_code = -1;
        SetLastMsg(MsgCode::E2305);
        result = -1;
    } else if (Xsoc::WaitSend(m_soc, text.data(), text.size(), m_timeout) < 0) {
        m_code = -1;
        SetLastMsg(MsgCode::E2303, shown);
        log.Trace("COMMAND: Error sending %.*s\n", TracedLength(shown), TracedText(shown));
        LostServerConnect();
        result = -1;
    } else if (text != "QUIT\r\n") {
        result = GetReply();
    } else if (Xsoc::WaitOnRead(m_soc, m_timeout) > 0) {
        result = GetReply();
    } else {
        m_code = 250;
        SetLastMsg(MsgCode::I2304);
        result = 2;
    }
    log.Trace("Command: reply rc = %d, m_code = %d\n", result, m_code);
    return result;
}

void CSmtp::FlushInBuffer() {
    MsgLog().Trace("CSmtp::FlushInBuffer\n");
    // When the last receive emptied the socket and every byte of it was read as reply, nothing
    // stale can be waiting but what a server sends unasked. Bytes left over, or a reply given
    // up on (it may still come), are looked for and dropped.
    if (!m_inDrained || m_inPos < m_inEnd) {
        char chunk[kFlushChunk];
        while (Xsoc::RecvWaiting(m_soc, chunk, sizeof chunk) > 0) {
        }
        m_inDrained = true;
    }
    m_inPos = 0;
    m_inEnd = 0;
    m_lineContinues = false;
}

int16_t CSmtp::Connect(const char* host, uint16_t port) {
    CMsgLog& log = MsgLog();
    const char* hostName = host ? host : "";
    log.Trace("CSmtp::Connecting to %s\n", hostName);
    int16_t result = -1;
    if (ConnectAndGreet(hostName, port)) {
        int16_t helo = Command("HELO " + m_domain + "\r\n");
        if (helo == 2) {
            SetState(SessionState::Ready);
            log.Trace("CSmtp::Connected to %s (%d)\n", hostName, m_soc);
            result = 0;
        } else {
            SetLastMsg(MsgCode::E2100, m_reply);
            // A class-0 answer (a blank line, a code below 100) is no acceptance either, and 0
            // would read as a ready session.
            result = helo == 0 ? -1 : helo;
        }
    }
    if (result == -1) Disconnect();
    return result;
}

bool CSmtp::ConnectAndGreet(const char* host, uint16_t port) {
    m_soc = Xsoc::Connect(host, port, m_timeout);
    if (m_soc == -1) return false; // the reason is recorded already
    m_connected = 1;
    m_inDrained = false;
    if (GetReply() == 2) return true;
    SetLastMsg(MsgCode::E2104);
    return false;
}

int16_t CSmtp::Connect(const char* host) {
    return Connect(host, Xsoc::GetServicePort("smtp", 25));
}

void CSmtp::Disconnect() {
    CMsgLog& log = MsgLog();
    log.Trace("CSmtp::Disconnect to %d\n", m_soc);
    if (m_soc != -1) {
        if (net::WSAIsBlocking(m_soc)) {
            log.Trace("Cancelled blocking call");
            net::WSACancelBlockingCall(m_soc);
        }
        if (Xsoc::Close(m_soc) != 0) {
            SetLastMsg(MsgCode::E2306, net::WinsockErrorText());
        } else {
            m_soc = -1;
        }
        log.Trace("CSmtp::Disconnected\n");
    }
    SetState(SessionState::Closed);
    m_connected = 0;
}

void CSmtp::LostServerConnect() {
    MsgLog().Trace("CSmtp::LostServerConnect\n");
    if (m_connected == 0) return;
    if (m_soc != -1) Disconnect();
    SetLastMsg(MsgCode::I2409);
}

void CSmtp::ClearAttachedList() {
    MsgLog().Trace("Clear Attached List\n");
    m_attachments.clear();
}

void CSmtp::ClearReply() {
    MsgLog().Trace("CSmtp::ClearReply\n");
    m_code = 0;
    m_reply.clear();
    m_replyStart = 0;
}

void CSmtp::RecordReply() const {
    if (!m_reply.empty()) SetLastMsg(MsgCode::I2105, m_reply);
}

int32_t CSmtp::CopyReply(char* buffer, int32_t size) const {
    return CopyOut(m_reply, buffer, size);
}

int16_t CSmtp::Quit() {
    MsgLog().Trace("CSmtp::Quit\n");
    if (m_connected == 0) return 0;
    int16_t result;
    if (Command("QUIT\r\n") == 2) {
        SetLastMsg(MsgCode::I2105, m_reply);
        result = 0;
    } else {
        SetLastMsg(MsgCode::E2100, m_reply);
        result = -1;
    }
    SetState(SessionState::Ready);
    Disconnect();
    return result;
}

int32_t CSmtp::SetTimeout(int32_t seconds) {
    // The low 16 bits count, as 0 to 65535 seconds: a long time-out is no negative wait.
    const int32_t previous = m_timeout;
    m_timeout = static_cast<uint16_t>(seconds);
    if (m_state != SessionState::Closed) Xsoc::SetTimeouts(m_soc, m_timeout);
    return previous;
}

} // namespace vellum
