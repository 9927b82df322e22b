// The SMTP session: log-in with greeting and HELO, the reply reader, commands, time-outs, quit.
#include "support/fake_server.h"
#include "support/library_helpers.h"

#include "core/msglog.h"
#include "net/winsock.h"
#include "smtp/smtp_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vellum::test;
using namespace std::chrono_literals;

namespace {

int32_t Login(const FakeServer& server, const char* fullName = "Jane Doe") {
    return SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), fullName, "jane", "client.example");
}

// A port on which nothing listens.
uint16_t ClosedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

} // namespace

TEST(SmtpLogin, MultiLineGreetingThenHelo) {
    FakeServer server;
    server.Send("220-first line\r\n220 second line\r\n")
        .Reply("250 hello there\r\n")
        .Reply("221 bye\r\n");
    int32_t h = Login(server);
    ASSERT_GT(h, 0) << LastMsg();
    EXPECT_EQ(LastMsg(), "I2105 220-first line\r\n220 second line\r\n250 hello there\r\n");
    EXPECT_EQ(SmtpReply(h), "220-first line\r\n220 second line\r\n250 hello there\r\n");
    EXPECT_EQ(SMTP_REPLYCODE(h), 250);
    EXPECT_EQ(LastMsg(), ""); // the reply exports empty the last message and record nothing
    EXPECT_EQ(server.Received(), "HELO client.example\r\n");
    EXPECT_EQ(SMTP_QUIT(h), 0);
}

TEST(SmtpLogin, RefusedHeloDeletesTheSessionAndClosesItsSocket) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("501 bad domain\r\n");
    EXPECT_EQ(Login(server), -1);
    EXPECT_EQ(LastMsg(), "E2100 220 hi\r\n501 bad domain\r\n");
    EXPECT_TRUE(server.WaitClosed());
}

TEST(SmtpLogin, GreetingNotOfClassTwo) {
    FakeServer server;
    server.Send("554 go away\r\n");
    EXPECT_EQ(Login(server), -1);
    EXPECT_EQ(LastMsg(), "E2104 Error establishing session with mail server");
    EXPECT_TRUE(server.WaitClosed());
}

TEST(SmtpLogin, SilentServerTimesOut) {
    ScopedDefaultTimeout timeout(1);
    FakeServer server;
    server.Silence();
    EXPECT_EQ(Login(server), -1);
    EXPECT_EQ(LastMsg(), "E2308 Error reading reply. Reply buffer is Empty.");
}

TEST(SmtpLogin, ConnectionFailures) {
    EXPECT_EQ(SMTP_LOGINMAIL("nosuch.invalid", "", "u", "d"), -1);
    EXPECT_EQ(LastMsg(), "E2414 Error unknown host: nosuch.invalid");
    EXPECT_EQ(SMTP_LOGINMAILPORT("127.0.0.1", ClosedPort(), "", "u", "d"), -1);
    EXPECT_EQ(LastMsg(), "E2402 Error connecting to 127.0.0.1: Connection refused");
    EXPECT_EQ(SMTP_LOGINMAILPORT(nullptr, 25, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(LastMsg(), "E2414 Error unknown host: ");
}

TEST(SmtpLogin, PortUsesItsLow16Bits) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 ok\r\n");
    int32_t h = SMTP_LOGINMAILPORT("127.0.0.1", 65536 + server.Port(), "", "u", "d");
    ASSERT_GT(h, 0) << LastMsg();
    QuickQuit(h);
}

TEST(SmtpLogin, LineBreaksInLoginTextsAreRefusedBeforeConnecting) {
    FakeServer server;
    struct Case {
        const char* fullName;
        const char* user;
        const char* domain;
        const char* field;
    } cases[] = {{"", "u", "d\r\nMAIL FROM:<x>", "HELO"},
                 {"", "u\nx", "d", "MAIL FROM"},
                 {"Jane\rDoe", "u", "d", "From"}};
    for (const auto& c : cases) {
        EXPECT_EQ(SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), c.fullName, c.user, c.domain), -1);
        EXPECT_EQ(LastMsg(), std::string("E2108 Line break not allowed in ") + c.field);
    }
    EXPECT_EQ(server.Connections(), 0u);
}

TEST(SmtpLogin, SenderAndFromForms) {
    struct Case {
        const char* fullName;
        const char* from;
    } cases[] = {{"Jane Doe", "\"Jane Doe\" <jane@client.example>"},
                 {"", "<jane@client.example>"},
                 {"Say \"hi\" \\ bye", "\"Say \\\"hi\\\" \\\\ bye\" <jane@client.example>"}};
    for (const auto& c : cases) {
        struct Probe : vellum::CSmtp {
            using CSmtp::CSmtp;
            const std::string& From() const { return m_from; }
            const std::string& Sender() const { return m_sender; }
        } probe(c.fullName, "jane", "client.example");
        EXPECT_EQ(probe.From(), c.from);
        EXPECT_EQ(probe.Sender(), "<jane@client.example>");
    }
}

TEST(SmtpReply, SegmentsContinuationsAndOddLines) {
    struct Case {
        const char* name;
        std::vector<std::string> segments;
        int32_t noop;
        int32_t code;
        std::string reply;
    } cases[] = {
        {"split line", {"25", "0 o", "k\r\n"}, 0, 250, "250 ok\r\n"},
        {"two lines in one segment", {"250-a\r\n250 b\r\n"}, 0, 250, "250-a\r\n250 b\r\n"},
        {"other code inside",
         {"250-x\r\n251 y\r\n", "250 z\r\n"},
         0,
         250,
         "250-x\r\n251 y\r\n250 z\r\n"},
        {"letters", {"abc\r\n"}, -1, -1, "abc\r\n"},
        {"two digits", {"25\r\n"}, -1, 25, "25\r\n"},
        {"blank line", {"\r\n"}, -1, 0, "\r\n"},
        {"refused", {"550 no\r\n"}, -1, 550, "550 no\r\n"},
    };
    for (const auto& c : cases) {
        FakeServer server;
        server.Send("220 hi\r\n").Reply("250 hello\r\n").ReadLine();
        for (const auto& segment : c.segments)
            server.Send(segment).Pause(30ms);
        int32_t h = Login(server);
        ASSERT_GT(h, 0) << c.name;
        EXPECT_EQ(SMTP_NOOP(h), c.noop) << c.name;
        EXPECT_EQ(LastMsg(), (c.noop == 0 ? "I2105 " : "E2100 ") + c.reply) << c.name;
        EXPECT_EQ(SMTP_REPLYCODE(h), c.code) << c.name;
        EXPECT_EQ(SmtpReply(h), c.reply) << c.name;
        QuickQuit(h);
    }
}

TEST(SmtpReply, ContinuationCutOffByCloseSeversTheSession) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Reply("250-more\r\n250-and more\r\n").Close();
    int32_t h = Login(server);
    ASSERT_GT(h, 0);
    EXPECT_EQ(SMTP_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), "E2301 Connection Severed by server");
    EXPECT_EQ(SmtpReply(h), "250-more\r\n250-and more\r\n");
    EXPECT_EQ(SMTP_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), "E2107 No connection or connection severed.");
    QuickQuit(h);
}

TEST(SmtpReply, NulByteDoesNotDropTheRestOfTheLine) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Reply(std::string("250 a\0b\r\n", 9));
    vellum::CSmtp session("", "u", "d");
    ASSERT_EQ(session.Connect("127.0.0.1", server.Port()), 0);
    ASSERT_EQ(session.Noop(), 0);
    EXPECT_EQ(session.Reply().substr(session.Reply().size() - 9), std::string("250 a\0b\r\n", 9));
}

// A reply line over the 1 MiB line cap fails its command; the rest of the line is read and
// dropped (the reply keeps only the cap's worth of it), so the next reply is the next command's.
TEST(SmtpReply, LineOverTheCapFailsAndKeepsTheSessionInStep) {
    constexpr std::size_t kCap = 1 << 20;
    const std::string over = "W0302 Internal buffer not big enough, reply truncated";
    struct Case {
        const char* name;
        std::string reply;
        int32_t noop;
        std::string lastMsg;
    } cases[] = {
        {"exactly the cap", "250 " + std::string(kCap - 6, 'x') + "\r\n", 0, ""},
        {"one over the cap", "250 " + std::string(kCap - 5, 'x') + "\r\n", -1, over},
        {"CR at the cap", "250 " + std::string(kCap - 4, 'x') + "\r\n", -1, over},
        {"three times the cap", "250 " + std::string(3 * kCap, '7') + "\r\n", -1, over},
        {"long continuation line", "250-" + std::string(2 * kCap, 'c') + "\r\n250 end\r\n", -1,
         over},
        {"long last line", "250-a\r\n250 " + std::string(2 * kCap, 'e') + "\r\n", -1, over},
    };
    for (const auto& c : cases) {
        FakeServer server;
        server.Send("220 hi\r\n").Reply("250 hello\r\n").Reply(c.reply).Reply("250 next\r\n");
        int32_t h = Login(server);
        ASSERT_GT(h, 0) << c.name;
        EXPECT_EQ(SMTP_NOOP(h), c.noop) << c.name;
        if (c.noop != 0) {
            EXPECT_EQ(LastMsg(), c.lastMsg) << c.name;
            EXPECT_LE(SMTP_GETREPLY(h, nullptr, 0), static_cast<int32_t>(kCap + 16)) << c.name;
            EXPECT_EQ(SmtpReply(h).substr(0, 3), "250") << c.name;
        }
        EXPECT_EQ(SMTP_NOOP(h), 0) << c.name;
        EXPECT_EQ(SmtpReply(h), "250 next\r\n") << c.name;
        QuickQuit(h);
    }
}

TEST(SmtpQuit, UnansweredQuitCountsAsClosed) {
    ScopedDefaultTimeout timeout(1);
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").ReadLine().Silence();
    int32_t h = Login(server);
    ASSERT_GT(h, 0);
    EXPECT_EQ(SMTP_QUIT(h), 0);
    EXPECT_EQ(LastMsg(), "I2304 Session closed successfully");
    EXPECT_EQ(server.Received(), "HELO client.example\r\nQUIT\r\n");
    EXPECT_EQ(SMTP_NOOP(h), -1); // the session is gone
}

TEST(SmtpQuit, QuitAnsweredByCloseFails) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").ReadLine().Close();
    int32_t h = Login(server);
    ASSERT_GT(h, 0);
    EXPECT_EQ(SMTP_QUIT(h), -1);
    EXPECT_EQ(LastMsg(), "E2308 Error reading reply. Reply buffer is Empty.");
    EXPECT_EQ(SMTP_NOOP(h), -1);
}

TEST(SmtpQuit, AcceptedQuit) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Reply("221 bye\r\n");
    int32_t h = Login(server);
    ASSERT_GT(h, 0);
    EXPECT_EQ(SMTP_QUIT(h), 0);
    EXPECT_EQ(LastMsg(), "I2105 221 bye\r\n");
    EXPECT_TRUE(server.WaitClosed());
}

TEST(SmtpQuit, ZeroTimeOutLooksForTheQuitAnswerOnlyOnce) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Pause(300ms).Send("250 late\r\n").Silence();
    int32_t h = Login(server);
    ASSERT_GT(h, 0);
    EXPECT_EQ(SMTP_SETTIMEOUT(h, 0), 60);
    EXPECT_EQ(SMTP_NOOP(h), 0); // an unlimited wait for the line
    EXPECT_EQ(SMTP_QUIT(h), 0);
    EXPECT_EQ(LastMsg(), "I2304 Session closed successfully");
}

TEST(SmtpConnection, LostServerIsGivenUpWithoutASignal) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Close();
    int32_t h = Login(server);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(server.WaitClosed());
    // The send may still be taken by the system, and then the reply finds the end of the
    // connection; or it fails as a reset connection. Either way the connection is given up and
    // the next command fails at once.
    EXPECT_EQ(SMTP_NOOP(h), -1);
    std::string msg = LastMsg();
    EXPECT_TRUE(msg == "E2303 Error sending \"NOOP\r\n\", possible connection severed" ||
                msg == "E2308 Error reading reply. Reply buffer is Empty.")
        << msg;
    EXPECT_EQ(SMTP_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), "E2107 No connection or connection severed.");
    // Given up: QUIT sends nothing and succeeds.
    EXPECT_EQ(SMTP_QUIT(h), 0);
}

TEST(SmtpCommand, PasswordNeverShown) {
    TempDir dir;
    ScopedTrace trace(dir / "t.log");
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Close();
    vellum::CSmtp session("", "u", "d");
    ASSERT_EQ(session.Connect("127.0.0.1", server.Port()), 0);
    ASSERT_TRUE(server.WaitClosed());
    vellum::MsgLog().ClearLastMsg();
    for (int i = 0; i < 3 && session.IsConnected(); ++i) {
        vellum::MsgLog().ClearLastMsg();
        session.Command("PASS hunter2\r\n");
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(LastMsg().find("hunter2"), std::string::npos);
    std::string log = trace.Close();
    EXPECT_NE(log.find("cmd = PASS xxxx\n"), std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
}

TEST(SmtpCommand, ManyContinuationLinesDoNotExhaustTheStack) {
    std::string reply;
    for (int i = 0; i < 50000; ++i)
        reply += "250-line\r\n";
    reply += "250 end\r\n";
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Reply(reply);
    int32_t h = Login(server);
    ASSERT_GT(h, 0);
    EXPECT_EQ(SMTP_NOOP(h), 0);
    EXPECT_EQ(SMTP_REPLYCODE(h), 250);
    QuickQuit(h);
}

TEST(SmtpCommand, CopyReplySizes) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Reply("250 ok\r\n");
    int32_t h = Login(server);
    ASSERT_GT(h, 0);
    char buffer[8] = "zzz";
    EXPECT_EQ(SMTP_GETREPLY(h, buffer, 1), 19);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(SMTP_GETREPLY(h, buffer, 0), 19);
    ASSERT_EQ(SMTP_NOOP(h), 0);
    EXPECT_EQ(SMTP_GETREPLY(h, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "250 ok\r");
    QuickQuit(h);
}
