// The session engine: connection, line reader, reply reader and command sender, which the POP3
// session shares; only the reading of a reply line is its own.
#include "smtp/smtp_session.h"

#include "core/copyout.h"
#include "core/msglog.h"
#include "core/settings.h"
#include "net/winsock.h"
#include "net/xsoc.h"
#include "smtp/attachment.h"
#include "smtp/header_block.h"

#include <cstdlib>

namespace vellum {
namespace {

constexpr std::size_t kReceiveChunk = 1024;
// A line longer than this is handed out in pieces (a peer must not make us hold unbounded data).
constexpr std::size_t kMaxLinePiece = 1 << 20;
// The reply text keeps at most this much; later lines of a runaway reply are still read.
constexpr std::size_t kMaxReply = 1 << 20;
// Consumed bytes at the front of the input buffer are dropped once there are this many.
constexpr std::size_t kCompactAt = 16 * 1024;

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
    // The full name is quoted with \ and " escaped, so it cannot break the From header.
    m_from = name.empty() ? m_sender : QuotedString(name) + " " + m_sender;
}

void CSmtp::StartUp() {
    net::WSAStartup(net::WsaVersion{1, 1}, nullptr); // always succeeds here
    MsgLog().Trace("CSmtp::Initialized Smtp\n");
    m_soc = -1;
    m_code = 0;
    m_connected = 0;
    m_timeout = static_cast<int16_t>(Settings().defaultTimeout);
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

void CSmtp::AppendReceived(const char* bytes, std::size_t count) {
    if (m_inPos >= kCompactAt && m_inPos * 2 >= m_inBuffer.size()) {
        m_inBuffer.erase(0, m_inPos);
        m_inPos = 0;
    }
    m_inBuffer.append(bytes, count); // by count: a NUL byte does not end the data
}

std::string CSmtp::TakeLine() {
    std::size_t end = m_inBuffer.find("\r\n", m_inPos);
    std::size_t length;
    if (end != std::string::npos && end - m_inPos + 2 <= kMaxLinePiece) {
        length = end - m_inPos + 2;
        m_lineContinues = false;
    } else if (m_inBuffer.size() - m_inPos >= kMaxLinePiece) {
        length = kMaxLinePiece;
        // Never cut between CR and LF: the next piece must not start with a lone LF.
        if (m_inBuffer[m_inPos + length - 1] == '\r') --length;
        m_lineContinues = true;
    } else {
        return {};
    }
    std::string line = m_inBuffer.substr(m_inPos, length);
    m_inPos += length;
    if (m_inPos == m_inBuffer.size()) {
        m_inBuffer.clear();
        m_inPos = 0;
    }
    return line;
}

std::string CSmtp::GetLine() {
    CMsgLog& log = MsgLog();
    log.Trace("CSmtp::GetLine\n");
    m_serverClosed = false;
    // A line already buffered is handed out at once: the buffer is searched only once per line.
    std::string line = TakeLine();
    if (line.empty()) {
        char chunk[kReceiveChunk];
        // No complete line is here: look without waiting first.
        long waiting = Xsoc::RecvWaiting(m_soc, chunk, sizeof chunk);
        if (waiting > 0) AppendReceived(chunk, static_cast<std::size_t>(waiting));
        // Bytes after the read position already known to hold no CR LF: only what arrives
        // later is searched, so a long line costs one pass, not one per chunk.
        std::size_t searched = 0;
        for (;;) {
            std::size_t from = m_inPos + (searched > 0 ? searched - 1 : 0);
            if (m_inBuffer.find("\r\n", from) != std::string::npos ||
                m_inBuffer.size() - m_inPos >= kMaxLinePiece) {
                line = TakeLine();
                if (!line.empty()) break;
            }
            searched = m_inBuffer.size() - m_inPos;
            log.Trace("CSmtp:Getline: Need more data from server\n");
            long n = m_soc == -1 ? 0 : Xsoc::Recv(m_soc, chunk, sizeof chunk, m_timeout);
            if (n == Xsoc::kTimedOut) break; // silence: the server may still answer
            if (n <= 0) {
                // End of file or a failed receive: nothing more can come, and a command sent on
                // this connection would never be answered. The connection is given up at once.
                m_serverClosed = true;
                Disconnect();
                break;
            }
            log.WriteLog(chunk, static_cast<std::size_t>(n));
            AppendReceived(chunk, static_cast<std::size_t>(n));
        }
    }
    log.Trace("CSmtp:GetLine = %-.400s\n", line.c_str());
    return line;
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
        std::string line = GetLine();
        bool cut = false; // a line over the cap whose end never came
        if (!line.empty() && LineContinues()) {
            // A reply line over the line cap: its head stands for it (with a line end, so the
            // reply stays a list of lines) and the rest is dropped, so the next reply starts in
            // step. The reply still fails.
            overLong = true;
            cut = !SkipRestOfLine();
            line += "\r\n";
        }
        if (line.empty() || cut) {
            log.Trace("GetReply: Line is empty\n");
            // Ended by the server after part of the reply had come (lines of it, or bytes of a
            // line): the reply is cut, not missing.
            const bool inReply = cut || !openBlocks.empty() || m_inPos < m_inBuffer.size();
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
    const std::string shown(shownText);
    log.Trace("Command: m_soc = %d, cmd = %s\n", m_soc, shown.c_str());
    int16_t result;
    if (m_soc == -1 || m_connected == 0) {
        m_code = -1;
        SetLastMsg(MsgCode::E2305);
        result = -1;
    } else if (Xsoc::WaitSend(m_soc, text.data(), text.size(), m_timeout) < 0) {
        m_code = -1;
        SetLastMsg(MsgCode::E2303, shown);
        log.Trace("COMMAND: Error sending %s\n", shown.c_str());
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
    char chunk[kReceiveChunk];
    while (Xsoc::RecvWaiting(m_soc, chunk, sizeof chunk) > 0) {
    }
    m_inBuffer.clear();
    m_inPos = 0;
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
    int16_t previous = m_timeout;
    m_timeout = static_cast<int16_t>(seconds);
    if (m_state != SessionState::Closed) Xsoc::SetTimeouts(m_soc, m_timeout);
    return previous;
}

} // namespace vellum
