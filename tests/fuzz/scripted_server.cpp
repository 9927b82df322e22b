// SPDX-License-Identifier: MIT
#include "scripted_server.h"

#include "fuzz_support.h"
#include "vellum16.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The engine's own socket functions, as the linker names them (see CMakeLists.txt).
extern "C" {
int __real__ZN6vellum4Xsoc7ConnectEPKcti(const char* host, uint16_t port, int seconds);
long __real__ZN6vellum4Xsoc4RecvEiPcmi(int socket, char* buffer, std::size_t length, int seconds);
long __real__ZN6vellum4Xsoc11RecvWaitingEiPcm(int socket, char* buffer, std::size_t length);
int __real__ZN6vellum4Xsoc10WaitOnReadEii(int socket, int seconds);
}

namespace vellum::fuzz {
namespace {

// Every wrapped function is named here, so that when one of them changes its signature the link
// fails, rather than the engine calling the real one unnoticed.
struct RealCalls {
    int (*connect)(const char*, uint16_t, int);
    long (*recv)(int, char*, std::size_t, int);
    long (*recvWaiting)(int, char*, std::size_t);
    int (*waitOnRead)(int, int);
};
[[gnu::used]] const RealCalls kRealCalls = {
    __real__ZN6vellum4Xsoc7ConnectEPKcti, __real__ZN6vellum4Xsoc4RecvEiPcmi,
    __real__ZN6vellum4Xsoc11RecvWaitingEiPcm, __real__ZN6vellum4Xsoc10WaitOnReadEii};

// The lines a server answers: SMTP and POP3 commands by their verb, and the end of mail data.
bool Answered(std::string_view head, std::size_t length) {
    if (length == 3 && head == ".\r\n") return true;
    std::string_view verb = head.substr(0, head.find_first_of(" \r\n"));
    for (std::string_view known :
         {"HELO", "EHLO", "MAIL", "RCPT", "DATA", "RSET", "NOOP", "VRFY", "EXPN", "HELP", "QUIT",
          "USER", "PASS", "STAT", "LIST", "RETR", "TOP", "DELE", "LAST"})
        if (verb == known) return true;
    return false;
}

class Server {
  public:
    void Start(std::string_view script) {
        End();
        m_pieces = SplitAt(script, kPieceSeparator);
        m_next = 0;
    }

    void End() {
        if (m_end >= 0) ::close(m_end);
        m_end = m_client = -1;
        m_out.clear();
        m_outAt = 0;
        m_head.clear();
        m_lineLength = 0;
        m_closed = false;
    }

    // A new connection: the client's end of a fresh pair, greeted with the next piece.
    int Connect() {
        End();
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            Broken("a socket pair can be made (descriptors left open by earlier runs?)");
        m_end = pair[0];
        m_client = pair[1];
        Answer();
        Flush();
        return m_client;
    }

    // Takes what the client sent, answering each command line, and writes what fits.
    void CatchUp() {
        if (m_end < 0) return;
        char block[4096];
        for (ssize_t n; (n = ::recv(m_end, block, sizeof block, MSG_DONTWAIT)) > 0;)
            Take(std::string_view(block, static_cast<std::size_t>(n)));
        Flush();
    }

    // The client is about to wait on `socket`: with nothing there for it, the script has no more
    // to say, and the server closes its side.
    void BeforeClientWaits(int socket) {
        CatchUp();
        if (m_end < 0 || socket != m_client || m_closed) return;
        int waiting = 0;
        if (::ioctl(socket, FIONREAD, &waiting) != 0 || waiting == 0) {
            ::shutdown(m_end, SHUT_WR);
            m_closed = true;
        }
    }

  private:
    void Answer() {
        if (m_next < m_pieces.size()) m_out.append(m_pieces[m_next++]);
    }

    void Take(std::string_view bytes) {
        for (char c : bytes) {
            // A verb is short: the first bytes of a line are enough to judge it.
            if (m_head.size() < 8) m_head += c;
            ++m_lineLength;
            if (c != '\n') continue;
            if (Answered(m_head, m_lineLength)) Answer();
            m_head.clear();
            m_lineLength = 0;
        }
    }

    void Flush() {
        while (m_outAt < m_out.size() && !m_closed) {
            ssize_t n = ::send(m_end, m_out.data() + m_outAt, m_out.size() - m_outAt,
                               MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) return; // full for now: the client takes some before its next read
            m_outAt += static_cast<std::size_t>(n);
        }
        m_out.clear();
        m_outAt = 0;
    }

    std::vector<std::string_view> m_pieces;
    std::size_t m_next = 0;
    int m_end = -1;
    int m_client = -1;
    std::string m_out;
    std::size_t m_outAt = 0;
    std::string m_head;
    std::size_t m_lineLength = 0;
    bool m_closed = false;
};

Server& TheServer() {
    static Server server;
    return server;
}

} // namespace

void StartScript(std::string_view script) {
    TheServer().Start(script);
}

void EndScript() {
    TheServer().End();
}

} // namespace vellum::fuzz

using vellum::fuzz::TheServer;

// The wrappers the engine's calls are linked to.
extern "C" {

int __wrap__ZN6vellum4Xsoc7ConnectEPKcti(const char*, uint16_t, int) {
    return TheServer().Connect();
}

long __wrap__ZN6vellum4Xsoc4RecvEiPcmi(int socket, char* buffer, std::size_t length, int seconds) {
    TheServer().BeforeClientWaits(socket);
    return __real__ZN6vellum4Xsoc4RecvEiPcmi(socket, buffer, length, seconds);
}

long __wrap__ZN6vellum4Xsoc11RecvWaitingEiPcm(int socket, char* buffer, std::size_t length) {
    TheServer().CatchUp();
    return __real__ZN6vellum4Xsoc11RecvWaitingEiPcm(socket, buffer, length);
}

int __wrap__ZN6vellum4Xsoc10WaitOnReadEii(int socket, int seconds) {
    TheServer().BeforeClientWaits(socket);
    return __real__ZN6vellum4Xsoc10WaitOnReadEii(socket, seconds);
}

} // extern "C"

// The set-up of every session fuzzer (each links this file): sessions wait one second at most,
// and the scripted server never lets them wait at all.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SMTP_DEFAULTTIMEOUT(1);
    vellum::fuzz::TraceWhenAsked();
    return 0;
}
