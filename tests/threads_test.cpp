// SPDX-License-Identifier: MIT
// Sessions on several threads at once, each thread with sessions of its own: their waits, last
// messages and socket errors stay apart, while the session tables, the trace log and the TLS
// state are shared. The ThreadSanitizer build runs these tests alone.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/pop3_fake.h"
#include "support/test_certs.h"

#include "net/winsock.h"

#include <arpa/inet.h>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vellum::test;
using namespace std::chrono_literals;

namespace {

constexpr int kThreads = 8;

// Runs body(index, steps) on `count` threads at once. The bodies meet at `steps` between their
// steps; one that stops early (a failed ASSERT) drops out of it, so the others do not wait for it.
template <class Body> void OnThreads(int count, Body body) {
    std::barrier<> steps(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            body(i, steps);
            steps.arrive_and_drop();
        });
    for (auto& thread : threads)
        thread.join();
}

// A one-time signal between a client thread and a server script; waits give up after a while, so
// a failing test ends instead of hanging.
class Signal {
  public:
    void Set() {
        {
            std::lock_guard lock(m_mutex);
            m_set = true;
        }
        m_changed.notify_all();
    }
    bool Wait() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return m_set; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};

std::string Results(int32_t handle) {
    char buffer[256];
    POP3_GETRESULTS(handle, buffer, sizeof buffer);
    return buffer;
}

// Whether `text` stands in the trace as one whole entry: on a line of its own, right after the
// entry's time stamp.
bool WholeTraceEntry(const std::string& log, const std::string& text) {
    std::size_t at = log.find(text);
    if (at == std::string::npos) return false;
    std::size_t lineStart = log.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    static const std::regex stamp(R"(\d{1,2}/\d{1,2}/\d{4} \d\d:\d\d:\d\d )");
    return std::regex_match(log.substr(lineStart, at - lineStart), stamp);
}

} // namespace

TEST(Threads, EachThreadSendsAndRetrievesOnItsOwnSessions) {
    TempDir dir;
    ScopedTrace trace(dir / "t.log");
    ScopedDefaultTimeout timeout(30);
    std::mutex handlesMutex;
    std::set<int32_t> handles;
    OnThreads(kThreads, [&](int i, std::barrier<>& steps) {
        const std::string n = std::to_string(i);
        // All threads take each step together; then each reads its own last message, which a
        // message shared by all would not hold for seven of them.
        auto together = [&](const std::string& expected) {
            steps.arrive_and_wait();
            EXPECT_EQ(LastMsg(), expected) << "thread " << n;
        };
        const std::string mail = "From: a" + n + "@example.com\r\nSubject: mail " + n +
                                 "\r\n\r\nbody of mail " + n + "\r\n";
        const std::string listing = "1 10" + n + "\r\n2 " + std::to_string(mail.size()) + "\r\n";
        FakeServer smtp;
        smtp.Send("220 smtp " + n + "\r\n")
            .Reply("250 hello " + n + "\r\n")
            .Reply("250 sender " + n + "\r\n")
            .Reply("250 rcpt " + n + "\r\n")
            .Reply("354 go " + n + "\r\n")
            .ReadUntil("\r\n.\r\n")
            .Send("250 queued " + n + "\r\n")
            .Reply("221 bye " + n + "\r\n");
        FakeServer pop3;
        pop3.Send("+OK pop3 " + n + "\r\n")
            .Reply("+OK user " + n + "\r\n")
            .Reply("+OK pass " + n + "\r\n")
            .Reply("+OK 2 10" + n + "\r\n")
            .Reply("+OK listing " + n + "\r\n" + listing + ".\r\n")
            .Reply("+OK mail " + n + "\r\n" + mail + ".\r\n")
            .Reply("+OK bye " + n + "\r\n");

        const int32_t s = SMTP_LOGINMAILPORT("127.0.0.1", smtp.Port(), ("User " + n).c_str(),
                                             ("u" + n).c_str(), ("host" + n + ".example").c_str());
        ASSERT_GT(s, 0) << LastMsg();
        together("I2105 220 smtp " + n + "\r\n250 hello " + n + "\r\n");

        EXPECT_EQ(SMTP_SENDMAIL(s, ("to" + n + "@x.org").c_str(), "", "", ("mail " + n).c_str(),
                                ("body of mail " + n).c_str(), "", nullptr),
                  0);
        together("I2105 250 sender " + n + "\r\n250 rcpt " + n + "\r\n354 go " + n +
                 "\r\n250 queued " + n + "\r\n");

        const int32_t p = POP3_NEWHANDLE();
        ASSERT_GT(p, 0);
        EXPECT_EQ(POP3_LOGINPORT(p, "127.0.0.1", pop3.Port(), "joe", "secret"), 0);
        together("I2105 +OK pop3 " + n + "\r\n+OK user " + n + "\r\n+OK pass " + n + "\r\n");
        {
            // Both sessions of every thread are open now.
            std::lock_guard lock(handlesMutex);
            handles.insert({s, p});
        }

        EXPECT_EQ(POP3_MAILSTATUS(p), 2);
        together("I2105 +OK 2 10" + n + "\r\n");

        EXPECT_EQ(POP3_LISTMAILS(p), 2);
        together("I2105 +OK listing " + n + "\r\n");
        EXPECT_EQ(Results(p), listing);

        EXPECT_EQ(POP3_RETRIEVEMAIL(p, 2), static_cast<int32_t>(mail.size()));
        together("I2105 +OK mail " + n + "\r\n");
        char subject[64] = "";
        EXPECT_EQ(POP3_GETMAILSUBJECT(p, subject, sizeof subject, 0), 0);
        EXPECT_EQ(std::string(subject), "mail " + n);

        EXPECT_EQ(POP3_QUIT(p), 0);
        together("I2105 +OK bye " + n + "\r\n");
        EXPECT_EQ(SMTP_QUIT(s), 0);
        together("I2105 221 bye " + n + "\r\n");

        const std::string sent = smtp.Received();
        EXPECT_EQ(sent.substr(0, sent.find("DATA")),
                  "HELO host" + n + ".example\r\nMAIL FROM: <u" + n + "@host" + n +
                      ".example>\r\nRCPT TO: <to" + n + "@x.org>\r\n");
        EXPECT_NE(sent.find("\r\nFrom: \"User " + n + "\" <u" + n + "@host" + n + ".example>\r\n"),
                  std::string::npos);
        EXPECT_NE(sent.find("\r\nSubject: mail " + n + "\r\n"), std::string::npos);
        EXPECT_NE(sent.find("\r\nbody of mail " + n + "\r\n.\r\nQUIT\r\n"), std::string::npos);
        EXPECT_EQ(pop3.Received(), std::string(kLoggedIn) + "STAT\r\nLIST\r\nRETR 2\r\nQUIT\r\n");
    });
    EXPECT_EQ(handles.size(), 2u * kThreads); // no handle was given out twice

    const std::string log = trace.Close();
    for (int i = 0; i < kThreads; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_TRUE(WholeTraceEntry(log, "CSmtp::Initialized mail info: User " + n + " u" + n +
                                             " host" + n + ".example\n"))
            << n;
        EXPECT_TRUE(WholeTraceEntry(log, "Set LastMsg: I2105 +OK bye " + n + "\r\n")) << n;
    }
}

TEST(Threads, EachThreadKeepsItsOwnSocketError) {
    // Bound but not listening: a connection to it is refused, and no one else takes the port.
    const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(idle, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const struct Case {
        const char* host;
        uint16_t port;
        int error;
        std::string message;
    } cases[] = {
        {"", 25, vellum::net::WSAHOST_NOT_FOUND, "E2414 Error unknown host: "},
        {"127.0.0.1", ntohs(address.sin_port), vellum::net::WSAECONNREFUSED,
         "E2402 Error connecting to 127.0.0.1: Connection refused"},
    };
    OnThreads(kThreads, [&](int i, std::barrier<>& steps) {
        const Case& c = cases[i % 2];
        EXPECT_EQ(SMTP_LOGINMAILPORT(c.host, c.port, "", "u", "d"), -1);
        steps.arrive_and_wait(); // every thread has failed its own way before any of them looks
        EXPECT_EQ(vellum::net::WSAGetLastError(), c.error) << i;
        EXPECT_EQ(LastMsg(), c.message) << i;
    });
    ::close(idle);
}

// One thread's wait ends while another thread is still waiting, and that other thread then quits
// its session, whose end asks whether a wait on its socket is in progress. The chain of waits
// must not lead into the first thread's finished call.
TEST(Threads, QuitAfterAnotherThreadsWaitEndedFirst) {
    ScopedDefaultTimeout timeout(30);
    Signal firstWaiting, secondWaiting, firstDone;
    FakeServer first, second;
    LogInScript(first)
        .ReadLine()
        .Do([&] {
            firstWaiting.Set();
            secondWaiting.Wait();
        })
        .Send("+OK first\r\n")
        .Reply("+OK bye first\r\n");
    LogInScript(second)
        .ReadLine()
        .Pause(50ms) // the second thread is inside its wait by then
        .Do([&] {
            secondWaiting.Set();
            firstDone.Wait();
        })
        .Send("+OK second\r\n")
        .Reply("+OK bye second\r\n");
    const int32_t a = LogIn(first);
    const int32_t b = LogIn(second);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);

    std::thread firstThread([&] {
        EXPECT_EQ(POP3_NOOP(a), 0);
        EXPECT_EQ(LastMsg(), "I2105 +OK first\r\n");
        firstDone.Set();
        EXPECT_EQ(POP3_QUIT(a), 0);
        EXPECT_EQ(LastMsg(), "I2105 +OK bye first\r\n");
    });
    std::thread secondThread([&] {
        EXPECT_TRUE(firstWaiting.Wait());
        EXPECT_EQ(POP3_NOOP(b), 0);
        EXPECT_EQ(LastMsg(), "I2105 +OK second\r\n");
        EXPECT_EQ(POP3_QUIT(b), 0);
        EXPECT_EQ(LastMsg(), "I2105 +OK bye second\r\n");
    });
    firstThread.join();
    secondThread.join();
    EXPECT_EQ(first.Received(), std::string(kLoggedIn) + "NOOP\r\nQUIT\r\n");
    EXPECT_EQ(second.Received(), std::string(kLoggedIn) + "NOOP\r\nQUIT\r\n");
}

TEST(Threads, SessionTablesAndTraceLogHoldWhileThreadsMakeAndEndSessions) {
    TempDir dir;
    // Another thread keeps switching the trace log on and off while the sessions trace.
    std::atomic<bool> done{false};
    std::thread tracer([&] {
        for (int k = 0; !done; ++k) {
            // Appended, not `"t" + std::to_string(...)`: a false -Wrestrict of GCC 12 at -O3.
            std::string name = "t";
            name += std::to_string(k % 2) + ".log";
            EXPECT_EQ(SMTP_ENABLELOG((dir / name).c_str(), 2), 0);
            EXPECT_EQ(SMTP_DISABLELOG(), 0);
        }
    });
    std::mutex liveMutex;
    std::set<int32_t> live; // handles of sessions not yet quit
    std::set<int32_t> given;
    OnThreads(kThreads, [&](int, std::barrier<>&) {
        for (int k = 0; k < 300; ++k) {
            const int32_t h = POP3_NEWHANDLE();
            ASSERT_GT(h, 0);
            {
                std::lock_guard lock(liveMutex);
                EXPECT_TRUE(live.insert(h).second) << h << " given out twice";
                given.insert(h);
            }
            EXPECT_EQ(POP3_NOOP(h), -1);
            EXPECT_EQ(LastMsg(), "E2107 No connection or connection severed.");
            {
                std::lock_guard lock(liveMutex);
                live.erase(h);
            }
            EXPECT_EQ(POP3_QUIT(h), 0);
        }
    });
    done = true;
    tracer.join();
    for (int32_t h : given) { // every session was deleted
        EXPECT_EQ(POP3_NOOP(h), -1);
        EXPECT_NE(LastMsg(), "E2107 No connection or connection severed.") << h;
    }
}

// The first secure use on several threads at once (each test runs in a process of its own): the
// trust set by all of them together, OpenSSL loaded by whichever comes first, and then every
// thread's handshake on a server of its own.
TEST(Threads, SecureSessionsStartTogetherOnSeveralThreads) {
    const TestCertificates& certificates = Certificates();
    ASSERT_FALSE(certificates.dir.empty()) << certificates.error;
    std::vector<std::unique_ptr<FakeServer>> servers;
    for (int i = 0; i < kThreads; ++i) {
        servers.push_back(std::make_unique<FakeServer>());
        servers.back()
            ->StartTls(certificates.Side("server"))
            .Send("220 hi\r\n")
            .Reply("250 hello\r\n")
            .Reply("221 bye\r\n");
    }
    std::vector<std::string> described(kThreads);
    OnThreads(kThreads, [&](int i, std::barrier<>& steps) {
        EXPECT_EQ(SMTP_SETCAFILE(certificates.ca.c_str()), 0) << LastMsg();
        steps.arrive_and_wait();
        const int32_t h = SMTP_LOGINSECURE("127.0.0.1", servers[i]->Port(), 3, "", "u", "d");
        ASSERT_GT(h, 0) << LastMsg();
        char buffer[128];
        SMTP_GETTLSINFO(h, buffer, sizeof buffer);
        described[i] = buffer;
        EXPECT_EQ(SMTP_QUIT(h), 0) << LastMsg();
    });
    SMTP_SETCAFILE("");
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(described[i].rfind("TLSv1.3 TLS_", 0), 0u) << described[i];
        EXPECT_EQ(servers[i]->Received(), "EHLO d\r\nQUIT\r\n");
    }
}
