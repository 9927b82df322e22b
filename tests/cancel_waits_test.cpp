// SPDX-License-Identifier: MIT
// SMTP_CANCELWAITS from the blocking hook: each phase of an SMTP log-in that has no session to quit
// yet, plain and over TLS, and a POP3 retrieval end at once with the cancel as their reason and
// send nothing more; outside a wait it cancels nothing.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/pop3_fake.h"
#include "support/test_certs.h"

#include "net/winsock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

using namespace vellum::test;

namespace {

const std::string kCancelledReply = "E2306 Error on socket: Blocking call cancelled";

// The hook cancels the waits once the server has stalled (so no earlier wait is hit), and looks
// at what the cancel returned and whether it left the last message alone.
struct CancelHook {
    std::atomic<bool> stalled = false;
    int32_t first = -1;  // SMTP_CANCELWAITS at the first call after the stall
    int32_t second = -1; // and right after it, with nothing left to cancel
    std::optional<std::string> before, after;

    CancelHook() { SMTP_SETBLOCKINGHOOK(&Run, this); }
    ~CancelHook() { SMTP_SETBLOCKINGHOOK(nullptr, nullptr); }
    CancelHook(const CancelHook&) = delete;
    CancelHook& operator=(const CancelHook&) = delete;

    static void Run(void* context) {
        auto* hook = static_cast<CancelHook*>(context);
        if (!hook->stalled || hook->first != -1) return;
        hook->before = LastMsg();
        hook->first = SMTP_CANCELWAITS();
        hook->second = SMTP_CANCELWAITS();
        hook->after = LastMsg();
    }
    void Check() const {
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 0);
        EXPECT_EQ(before, after);
    }
};

// A listener whose queue is full: a connect to it stays under way until it gives up.
class FullListener {
  public:
    FullListener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(m_listener, 0);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        // Connected and never accepted: it takes the only place in the queue.
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(m_filler, reinterpret_cast<sockaddr*>(&a), len);
    }
    ~FullListener() {
        ::close(m_filler);
        ::close(m_listener);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    uint16_t Port() const { return m_port; }

  private:
    int m_listener = -1;
    int m_filler = -1;
    uint16_t m_port = 0;
};

constexpr const char* kGreeting = "220 fake.test ESMTP\r\n";
constexpr const char* kEhlo = "250-fake.test greets d\r\n250-STARTTLS\r\n250 8BITMIME\r\n";

// One phase of a log-in where the server stalls.
struct Phase {
    const char* name;
    int32_t security; // -1: SMTP_LOGINMAILPORT
    // The server's script up to the stall, which then calls `stall`; empty: the full listener.
    std::function<void(FakeServer&, std::function<void()> stall)> script;
    std::string sent; // everything the client sent
    std::string message;
};

std::vector<Phase> Phases() {
    const TlsServerSide side = Certificates().Side("server");
    return {
        {"connect", -1, nullptr, "",
         "E2402 Error connecting to 127.0.0.1: Blocking call cancelled"},
        {"greeting", -1, [](FakeServer& s, auto stall) { s.Do(stall).Silence(); }, "",
         kCancelledReply},
        {"HELO reply", -1,
         [](FakeServer& s, auto stall) { s.Send(kGreeting).ReadLine().Do(stall).Silence(); },
         "HELO d\r\n", kCancelledReply},
        // No fall-back to HELO after a cancelled EHLO.
        {"EHLO reply", 1,
         [](FakeServer& s, auto stall) { s.Send(kGreeting).ReadLine().Do(stall).Silence(); },
         "EHLO d\r\n", kCancelledReply},
        // The ClientHello is read raw (not recorded): what comes after it would be.
        {"STARTTLS handshake", 2,
         [](FakeServer& s, auto stall) {
             s.Send(kGreeting).Reply(kEhlo).Reply("220 go ahead\r\n").ReadRaw().Do(stall).Silence();
         },
         "EHLO d\r\nSTARTTLS\r\n", "E2110 Secure connection failed: Blocking call cancelled"},
        {"greeting over TLS", 3,
         [side](FakeServer& s, auto stall) { s.StartTls(side).Do(stall).Silence(); }, "",
         kCancelledReply},
        {"EHLO reply after STARTTLS", 2,
         [side](FakeServer& s, auto stall) {
             s.Send(kGreeting)
                 .Reply(kEhlo)
                 .Reply("220 go ahead\r\n")
                 .StartTls(side)
                 .ReadLine()
                 .Do(stall)
                 .Silence();
         },
         "EHLO d\r\nSTARTTLS\r\nEHLO d\r\n", kCancelledReply},
    };
}

} // namespace

// Every wait of a log-in ends at the hook's cancel (a log-in left to its time-out would take
// 30 s a phase), with the reason, no session and nothing more sent: no QUIT, no next step.
TEST(CancelWaits, EndsEveryPhaseOfAnSmtpLogIn) {
    ASSERT_FALSE(Certificates().dir.empty()) << Certificates().error;
    ScopedTrust trust;
    ScopedDefaultTimeout timeout(30);
    for (const Phase& phase : Phases()) {
        SCOPED_TRACE(phase.name);
        CancelHook hook;
        std::optional<FullListener> full;
        std::optional<FakeServer> server;
        uint16_t port;
        if (phase.script) {
            server.emplace();
            phase.script(*server, [&hook] { hook.stalled = true; });
            port = server->Port();
        } else {
            full.emplace();
            hook.stalled = true;
            port = full->Port();
        }
        const int32_t h =
            phase.security < 0
                ? SMTP_LOGINMAILPORT("127.0.0.1", port, "Jane", "u", "d")
                : SMTP_LOGINSECURE("127.0.0.1", port, phase.security, "Jane", "u", "d");
        EXPECT_EQ(h, -1);
        EXPECT_EQ(LastMsg(), phase.message);
        EXPECT_EQ(vellum::net::WSAGetLastError(), vellum::net::WSAEINTR);
        hook.Check();
        if (server) {
            EXPECT_TRUE(server->WaitClosed());
            EXPECT_EQ(server->Received(), phase.sent);
            EXPECT_EQ(server->Connections(), 1u);
        }
        if (h > 0) QuickQuit(h);
    }
}

// A retrieval cut off by the cancel fails; the session stays, without its connection: later
// commands fail at once and send nothing, QUIT included.
TEST(CancelWaits, EndsAStalledPop3Retrieval) {
    ScopedDefaultTimeout timeout(30);
    CancelHook hook;
    FakeServer server;
    LogInScript(server)
        .Reply("+OK 4000 octets\r\n")
        .Send(std::string(1000, 'x') + "\r\n")
        .Do([&hook] { hook.stalled = true; })
        .Silence();
    int32_t h = POP3_NEWHANDLE();
    ASSERT_EQ(POP3_LOGINPORT(h, "127.0.0.1", server.Port(), "joe", "secret"), 0) << LastMsg();
    EXPECT_EQ(POP3_RETRIEVEMAIL(h, 1), -1);
    hook.Check();
    EXPECT_EQ(LastMsg(), kCancelledReply);
    EXPECT_EQ(POP3_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), "E2107 No connection or connection severed.");
    POP3_QUIT(h);
    EXPECT_TRUE(server.WaitClosed());
    EXPECT_EQ(server.Received(), std::string(kLoggedIn) + "RETR 1\r\n");
}

// Outside the hook no wait runs: nothing is cancelled, the last message stays, and the session's
// next wait is not cancelled in advance.
TEST(CancelWaits, OutsideAWaitCancelsNothing) {
    FakeServer server;
    server.Send(kGreeting).Reply("250 hello\r\n").Reply("250 ok\r\n");
    int32_t h = SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), "", "u", "d");
    ASSERT_GT(h, 0) << LastMsg();
    EXPECT_EQ(SMTP_CANCELWAITS(), 0);
    EXPECT_EQ(LastMsg(), std::string("I2105 ") + kGreeting + "250 hello\r\n");
    EXPECT_EQ(SMTP_NOOP(h), 0) << LastMsg();
    QuickQuit(h);
}
