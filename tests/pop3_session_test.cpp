// SPDX-License-Identifier: MIT
// The POP3 session against the scripted fake server: log-in, the reply reader, the numbers of
// the "+OK" line, the state rules and the session exports.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/pop3_fake.h"

#include "core/msglog.h"
#include "pop3/pop3_session.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellum::test;
using namespace std::chrono_literals;

namespace {

// A session object whose state can be set to one a POP3 session never reaches by itself.
struct StateProbe : vellum::CPop3 {
    using CSmtp::SetState;
};

// How often `what` occurs in `text`.
std::size_t Count(const std::string& text, const std::string& what) {
    // Occurrences may overlap, since each search starts one character after the last hit: "aa" in
    // "aaa" counts as 2.
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// The greeting and the two log-in answers are gathered into one reply text, in order. The two
// blank lines ahead of the greeting are skipped and leave no trace in it.
TEST(Pop3Login, BlankLinesBeforeTheGreetingAndThreeReplyLines) {
    TempDir dir;
    ScopedTrace trace(dir / "t.log");
    FakeServer server;
    server.Send("\r\n\r\n+OK ready\r\n").Reply("+OK user\r\n").Reply("+OK pass\r\n");
    int32_t h = POP3_NEWHANDLE();
    ASSERT_GT(h, 0);
    ASSERT_EQ(POP3_LOGINPORT(h, "127.0.0.1", server.Port(), "joe", "secret"), 0) << LastMsg();
    EXPECT_EQ(LastMsg(), "I2105 +OK ready\r\n+OK user\r\n+OK pass\r\n");
    EXPECT_EQ(Pop3Reply(h), "+OK ready\r\n+OK user\r\n+OK pass\r\n");
    EXPECT_EQ(server.Received(), kLoggedIn);
    char small[10];
    // The three lines are 11 + 10 + 10 = 31 characters long. A buffer of 10 takes 9 of them plus
    // the terminating null, and the call returns the 22 that did not fit.
    EXPECT_EQ(POP3_GETREPLY(h, small, sizeof small), 31 - 9);
    EXPECT_STREQ(small, "+OK ready");
    QuickPop3Quit(h);
    // The log is taken after QUIT, so the check for the password below covers the whole life of
    // the session and not just the PASS line.
    std::string log = trace.Close();
    EXPECT_NE(log.find("cmd = PASS xxxx\n"), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST(Pop3Login, RefusedUserOrPassword) {
    // Each row stops the log-in at a different step. `sent` shows how far the client got: a
    // refused USER must keep PASS from being sent at all. `message` begins with the greeting in
    // each row because a failed log-in reports all lines gathered so far. The "odd answer" row
    // shows that a line which is neither +OK nor -ERR counts as a refusal.
    struct Case {
        const char* name;
        const char* userReply;
        const char* passReply; // null: not reached
        const char* sent;
        const char* message;
    } cases[] = {
        {"user refused", "-ERR who?\r\n", nullptr, "USER joe\r\n",
         "E2100 +OK ready\r\n-ERR who?\r\n"},
        {"password refused", "+OK user\r\n", "-ERR wrong\r\n", kLoggedIn,
         "E2100 +OK ready\r\n+OK user\r\n-ERR wrong\r\n"},
        {"odd answer", "+OK user\r\n", "ok\r\n", kLoggedIn,
         "E2100 +OK ready\r\n+OK user\r\nok\r\n"},
    };
    for (const auto& c : cases) {
        FakeServer server;
        server.Send("+OK ready\r\n").Reply(c.userReply);
        if (c.passReply) server.Reply(c.passReply);
        int32_t h = POP3_NEWHANDLE();
        EXPECT_EQ(POP3_LOGINPORT(h, "127.0.0.1", server.Port(), "joe", "secret"), -1) << c.name;
        EXPECT_EQ(LastMsg(), c.message) << c.name;
        // Waiting for the close proves that the client dropped the connection itself after the
        // refusal, and it makes the received text final before it is compared.
        EXPECT_TRUE(server.WaitClosed()) << c.name;
        EXPECT_EQ(server.Received(), c.sent) << c.name;
        // The session stays and is not connected.
        EXPECT_EQ(POP3_NOOP(h), -1) << c.name;
        EXPECT_EQ(LastMsg(), "E2107 No connection or connection severed.") << c.name;
        // The failed log-in did not end the handle, so it still has to be released here. QUIT
        // without a connection succeeds.
        EXPECT_EQ(POP3_QUIT(h), 0) << c.name;
    }
}

// A bad greeting is reported differently from a refused USER or PASS: the message is the fixed
// E2104 text without the server's line, and no command is sent.
TEST(Pop3Login, GreetingThatIsNotPositive) {
    FakeServer server;
    server.Send("-ERR busy\r\n");
    int32_t h = POP3_NEWHANDLE();
    EXPECT_EQ(POP3_LOGINPORT(h, "127.0.0.1", server.Port(), "joe", "secret"), -1);
    EXPECT_EQ(LastMsg(), "E2104 Error establishing session with mail server");
    EXPECT_TRUE(server.WaitClosed());
    EXPECT_EQ(server.Received(), "");
    POP3_QUIT(h);
}

TEST(Pop3Login, SilentServerFailsAfterOneTimeOut) {
    ScopedDefaultTimeout timeout(1);
    FakeServer server;
    server.Silence();
    int32_t h = POP3_NEWHANDLE();
    // The call returns the value it replaces. The expected 1 is therefore the default set by the
    // scoped object above, which the new handle took over.
    EXPECT_EQ(POP3_SETTIMEOUT(h, 1), 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(POP3_LOGINPORT(h, "127.0.0.1", server.Port(), "joe", "secret"), -1);
    // It did wait for the greeting, and gave up without waiting again and again.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_EQ(LastMsg(), "E2104 Error establishing session with mail server");
    EXPECT_TRUE(server.WaitClosed());
    EXPECT_EQ(server.Received(), "");
    POP3_QUIT(h);
}

TEST(Pop3Login, LineBreaksInUserOrPasswordAreRefusedBeforeConnecting) {
    FakeServer server;
    // The rows cover CR LF, a lone LF and a lone CR. A line break inside a value would end the
    // USER or PASS line early, and the rest, such as "DELE 1", would reach the server as a command
    // of its own.
    struct Case {
        const char* user;
        const char* password;
        const char* field;
    } cases[] = {{"joe\r\nDELE 1", "secret", "USER"},
                 {"joe\n", "secret", "USER"},
                 {"joe", "se\rcret", "PASS"},
                 {"joe", "secret\r\nDELE 1", "PASS"}};
    int32_t h = POP3_NEWHANDLE();
    for (const auto& c : cases) {
        std::string expected = std::string("E2108 Line break not allowed in ") + c.field;
        EXPECT_EQ(POP3_LOGINPORT(h, "127.0.0.1", server.Port(), c.user, c.password), -1);
        EXPECT_EQ(LastMsg(), expected);
        // This call and the next take no port, so they cannot be pointed at the fake server. They
        // can be tried here because the values are refused before a connection is opened.
        EXPECT_EQ(POP3_LOGIN(h, "127.0.0.1", c.user, c.password), -1);
        EXPECT_EQ(LastMsg(), expected);
        EXPECT_EQ(POP3_LOGINMAIL("127.0.0.1", c.user, c.password), -1);
        EXPECT_EQ(LastMsg(), expected);
    }
    // All the refusals above share one handle and one server, so a single count at the end shows
    // that none of them connected.
    EXPECT_EQ(server.Connections(), 0u);
    POP3_QUIT(h);
}

TEST(Pop3Login, NullTextsAndConnectionFailures) {
    FakeServer server;
    LogInScript(server);
    int32_t h = POP3_NEWHANDLE();
    // Null user and password are empty texts.
    EXPECT_EQ(POP3_LOGINPORT(h, "127.0.0.1", server.Port(), nullptr, nullptr), 0);
    // An empty value still leaves the blank after the command word.
    EXPECT_EQ(server.Received(), "USER \r\nPASS \r\n");
    QuickPop3Quit(h);

    // A failed one-call log-in leaves no session behind.
    EXPECT_EQ(POP3_LOGINMAIL("nosuch.invalid", "joe", "secret"), -1);
    EXPECT_EQ(LastMsg(), "E2414 Error unknown host: nosuch.invalid");
    // E2000 means that no session exists at all, while an unknown number beside an open session
    // gives E1200. The check therefore relies on the handle above having been ended first.
    EXPECT_EQ(POP3_NOOP(1), -1);
    EXPECT_EQ(LastMsg(), "E2000 There is no opened handle");
}

TEST(Pop3Login, PortUsesItsLow16Bits) {
    FakeServer server;
    LogInScript(server);
    int32_t h = POP3_NEWHANDLE();
    // Adding 65536 changes only bits above the low 16, so the port that is used is still the
    // server's own.
    EXPECT_EQ(POP3_LOGINPORT(h, "127.0.0.1", 65536 + server.Port(), "joe", "secret"), 0)
        << LastMsg();
    QuickPop3Quit(h);
}

TEST(Pop3Login, LoggingInAgainDropsTheOldConnection) {
    FakeServer server;
    // The NOOP answer carries one line too many. "+OK more" stays unread when the second log-in
    // starts, and if it were kept it would be taken for the new connection's greeting.
    LogInScript(server).Reply("+OK left over\r\n+OK more\r\n").NextConnection();
    LogInScript(server).Reply("+OK noop\r\n");
    int32_t h = POP3_NEWHANDLE();
    ASSERT_EQ(POP3_LOGINPORT(h, "127.0.0.1", server.Port(), "joe", "secret"), 0);
    ASSERT_EQ(POP3_NOOP(h), 0);
    ASSERT_EQ(POP3_LOGINPORT(h, "127.0.0.1", server.Port(), "joe", "secret"), 0) << LastMsg();
    EXPECT_TRUE(server.WaitClosed(0));
    EXPECT_EQ(server.Received(0), std::string(kLoggedIn) + "NOOP\r\n"); // no QUIT
    // The exact match shows two things: the unread line of the old connection is gone, and the
    // reply text starts afresh instead of growing from the first log-in.
    EXPECT_EQ(Pop3Reply(h), "+OK ready\r\n+OK user\r\n+OK pass\r\n");
    EXPECT_EQ(POP3_NOOP(h), 0);
    EXPECT_EQ(Pop3Reply(h), "+OK noop\r\n");
    QuickPop3Quit(h);
}

TEST(Pop3Session, HandlesTimeOutAndQuit) {
    EXPECT_EQ(POP3_NOOP(12345), -1);
    EXPECT_EQ(LastMsg(), "E2000 There is no opened handle");
    int32_t h = POP3_NEWHANDLE();
    ASSERT_GT(h, 0);
    EXPECT_EQ(POP3_NOOP(h + 1000), -1);
    EXPECT_EQ(LastMsg(), "E1200 Invalid handle");
    // Only the low 16 bits count here as well: 65536 + 20 is stored as 20. This call returns the
    // earlier value, 60, and the next one returns the stored 20.
    EXPECT_EQ(POP3_SETTIMEOUT(h, 65536 + 20), 60);
    EXPECT_EQ(POP3_SETTIMEOUT(h, 30), 20);
    // Never connected: QUIT sends nothing, succeeds and ends the session.
    EXPECT_EQ(POP3_QUIT(h), 0);
    EXPECT_EQ(LastMsg(), "");
    EXPECT_EQ(POP3_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), "E2000 There is no opened handle");
}

// QUIT ends the session whatever the server does, but its result differs: 0 for +OK, -1 for a
// refusal, and 0 again when no answer comes within the time-out.
TEST(Pop3Session, QuitAnsweredAndUnanswered) {
    {
        FakeServer server;
        LogInScript(server).Reply("+OK bye\r\n");
        int32_t h = LogIn(server);
        ASSERT_GT(h, 0);
        EXPECT_EQ(POP3_QUIT(h), 0);
        EXPECT_EQ(LastMsg(), "I2105 +OK bye\r\n");
        EXPECT_TRUE(server.WaitClosed());
        EXPECT_EQ(server.Received(), std::string(kLoggedIn) + "QUIT\r\n");
    }
    {
        FakeServer server;
        LogInScript(server).Reply("-ERR cannot\r\n");
        int32_t h = LogIn(server);
        ASSERT_GT(h, 0);
        EXPECT_EQ(POP3_QUIT(h), -1);
        EXPECT_EQ(LastMsg(), "E2100 -ERR cannot\r\n");
        EXPECT_EQ(POP3_NOOP(h), -1); // deleted all the same
    }
    {
        FakeServer server;
        LogInScript(server).Silence();
        int32_t h = LogIn(server);
        ASSERT_GT(h, 0);
        POP3_SETTIMEOUT(h, 1);
        EXPECT_EQ(POP3_QUIT(h), 0);
        EXPECT_EQ(LastMsg(), "I2304 Session closed successfully");
    }
}

// A session forgets its stored message once, before it says it is destroyed; nothing of the
// object runs after that line but the connection engine's own end.
TEST(Pop3Session, SessionEndForgetsTheStoredMessageOnce) {
    TempDir dir;
    WriteFile(dir / "m.eml", "From: a\r\n\r\nbody\r\n");
    ScopedTrace trace(dir / "t.log");
    int32_t h = POP3_NEWHANDLE();
    // Opening a message from a file gives the session something to forget without any server.
    ASSERT_EQ(POP3_OPENMAILFILE(h, (dir / "m.eml").c_str()), 0);
    const std::string close = "CPop3::Close Reset internal buffers and attached files\n";
    ASSERT_EQ(POP3_QUIT(h), 0);
    const std::string log = trace.Close();
    const std::size_t destroyed = log.find("CPop3: Destroyed\n");
    // Without this check a missing "Destroyed" line would go unnoticed, because a search starting
    // at npos finds nothing and the next expectation would pass.
    ASSERT_NE(destroyed, std::string::npos);
    EXPECT_EQ(log.find(close, destroyed), std::string::npos) << log;
    // The log is cut at the start of QUIT, so resets logged while the file was opened are not
    // counted. One in the rest is the whole allowance.
    EXPECT_EQ(Count(log.substr(log.find("CSmtp::Quit\n")), close), 1u) << log;
}

// Only the first three characters decide, and case matters: "+OKx" is positive, while "+ok fine"
// and the shorter "+O" are refusals. The reply text keeps the line as it came in either case.
TEST(Pop3Reply, Classification) {
    struct Case {
        const char* name;
        std::string segments;
        int32_t result;
        std::string line; // the reply text
    } cases[] = {
        {"positive", "+OK fine\r\n", 0, "+OK fine\r\n"},
        {"bare positive", "+OK\r\n", 0, "+OK\r\n"},
        {"letters right after +OK", "+OKx\r\n", 0, "+OKx\r\n"},
        {"lower case", "+ok fine\r\n", -1, "+ok fine\r\n"},
        {"negative", "-ERR no\r\n", -1, "-ERR no\r\n"},
        {"bare negative", "-ERR\r\n", -1, "-ERR\r\n"},
        {"short line", "+O\r\n", -1, "+O\r\n"},
        {"other line", "hello\r\n", -1, "hello\r\n"},
        {"blank lines first", "\r\n\r\n+OK late\r\n", 0, "+OK late\r\n"},
        {"line in pieces", "+O", 0, "+OK joined\r\n"},
    };
    for (const auto& c : cases) {
        FakeServer server;
        LogInScript(server).ReadLine().Send(c.segments);
        // The pause makes the two halves arrive separately, so the reader has to keep "+O" until
        // "K joined" completes the line.
        if (std::string(c.name) == "line in pieces") server.Pause(50ms).Send("K joined\r\n");
        int32_t h = LogIn(server);
        ASSERT_GT(h, 0) << c.name;
        EXPECT_EQ(POP3_NOOP(h), c.result) << c.name;
        EXPECT_EQ(LastMsg(), (c.result == 0 ? "I2105 " : "E2100 ") + c.line) << c.name;
        EXPECT_EQ(Pop3Reply(h), c.line) << c.name;
        QuickPop3Quit(h);
    }
}

// A time-out is not treated as a lost connection. The command fails with the refusal code and no
// text behind it, and the session stays usable.
TEST(Pop3Reply, SilenceAfterACommandIsARefusalWithAnEmptyReply) {
    FakeServer server;
    LogInScript(server).Silence();
    int32_t h = LogIn(server);
    ASSERT_GT(h, 0);
    POP3_SETTIMEOUT(h, 1);
    EXPECT_EQ(POP3_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), "E2100 ");
    // The session is still ready.
    EXPECT_EQ(POP3_NOOP(h), -1);
    // The second NOOP did reach the server, which a session that had been given up would have
    // prevented.
    EXPECT_EQ(server.Received(), std::string(kLoggedIn) + "NOOP\r\nNOOP\r\n");
    QuickPop3Quit(h);
}

// A status line over the 1 MiB line cap fails its command. The rest of the line is read and
// dropped, and so is the listing or message behind a "+OK", so the next command gets its own
// answer.
TEST(Pop3Reply, StatusLineOverTheCapFailsAndKeepsTheSessionInStep) {
    // The cap is 1048576 bytes. In the row "CR at the cap", "+OK " and kCap - 5 digits make kCap -
    // 1 bytes, so the CR is the last byte within the cap and the LF the first one beyond it.
    constexpr std::size_t kCap = 1 << 20;
    const std::string over = "W0302 Internal buffer not big enough, reply truncated";
    struct Case {
        const char* name;
        std::string answer;
        int32_t (*call)(int32_t);
    } cases[] = {
        {"STAT", "+OK " + std::string(3 * kCap, '7') + " 1\r\n",
         [](int32_t h) { return POP3_MAILSTATUS(h); }},
        {"refusal", "-ERR " + std::string(2 * kCap, 'e') + "\r\n",
         [](int32_t h) { return POP3_DELETEMAIL(h, 1); }},
        {"CR at the cap", "+OK " + std::string(kCap - 5, '1') + "\r\n",
         [](int32_t h) { return POP3_NOOP(h); }},
        {"RETR", "+OK " + std::string(2 * kCap, 'r') + "\r\nSubject: x\r\n\r\nbody\r\n.\r\n",
         [](int32_t h) { return POP3_RETRIEVEMAIL(h, 1); }},
        {"LIST", "+OK " + std::string(2 * kCap, 'l') + "\r\n1 100\r\n.\r\n",
         [](int32_t h) { return POP3_LISTMAILS(h); }},
    };
    for (const auto& c : cases) {
        FakeServer server;
        // The second reply is the probe. If any of the long line, the listing or the message were
        // left unread, the NOOP below would take that for its answer instead of "+OK next".
        LogInScript(server).Reply(c.answer).Reply("+OK next\r\n");
        int32_t h = LogIn(server);
        ASSERT_GT(h, 0) << c.name;
        EXPECT_EQ(c.call(h), -1) << c.name;
        EXPECT_EQ(LastMsg(), over) << c.name;
        // A null buffer of size 0 takes nothing, so the result is the full length of the kept
        // reply. It may exceed the cap by no more than 16 bytes, however long the line was.
        EXPECT_LE(POP3_GETREPLY(h, nullptr, 0), static_cast<int32_t>(kCap + 16)) << c.name;
        EXPECT_EQ(POP3_NOOP(h), 0) << c.name;
        EXPECT_EQ(Pop3Reply(h), "+OK next\r\n") << c.name;
        QuickPop3Quit(h);
    }
}

TEST(Pop3Numbers, FirstAndSecondNumberOfTheReplyLine) {
    // -1 stands for a number that is missing or unreadable. A value too large for 32 bits is held
    // at the maximum, as 3000000000 becomes 2147483647. Digits are read up to the first other
    // character, so "12abc" gives 12. With two blanks after +OK, "7 9" gives 7 for both numbers.
    struct Case {
        const char* line;
        int32_t first;  // POP3_MAILSTATUS
        int32_t second; // POP3_GETMAILSIZE
    } cases[] = {
        {"+OK 2 320", 2, 320},
        {"+OK 0 messages", 0, -1},
        {"+OK 3 4500 octets", 3, 4500},
        {"+OK", -1, -1},
        {"+OK x 12", -1, -1},
        {"+OK 5", 5, -1},
        {"+OK  7 9", 7, 7},
        {"+OK 40000 3000000000", 40000, 2147483647},
        {"+OK -4 10", -4, -1},
        {"+OK 12abc 5", 12, 5},
    };
    FakeServer server;
    LogInScript(server);
    // Each line is queued twice because the loop below asks twice per row, once with STAT and once
    // with LIST n.
    for (const auto& c : cases)
        server.Reply(std::string(c.line) + "\r\n").Reply(std::string(c.line) + "\r\n");
    int32_t h = LogIn(server);
    ASSERT_GT(h, 0);
    for (const auto& c : cases) {
        EXPECT_EQ(POP3_MAILSTATUS(h), c.first) << c.line;
        EXPECT_EQ(LastMsg(), std::string("I2105 ") + c.line + "\r\n") << c.line;
        EXPECT_EQ(POP3_GETMAILSIZE(h, 2), c.second) << c.line;
    }
    QuickPop3Quit(h);
}

TEST(Pop3Numbers, MailSizeRefusesNumbersBelowOneBeforeClearingTheReply) {
    FakeServer server;
    LogInScript(server).Reply("+OK 2 messages\r\n");
    int32_t h = LogIn(server);
    ASSERT_GT(h, 0);
    // This leaves a known reply in the session, which the refused calls below must not disturb.
    ASSERT_EQ(POP3_MAILSTATUS(h), 2);
    for (int32_t number : {0, -1, INT32_MIN}) {
        EXPECT_EQ(POP3_GETMAILSIZE(h, number), -1);
        EXPECT_EQ(LastMsg(), "E1201 Syntax: pop3_GetMailSize requires mail message number > 0");
        EXPECT_EQ(Pop3Reply(h), "+OK 2 messages\r\n");
    }
    // STAT is the only command on the wire, so the bad numbers were turned down before anything
    // was sent.
    EXPECT_EQ(server.Received(), std::string(kLoggedIn) + "STAT\r\n");
    QuickPop3Quit(h);
}

// Two refusals are told apart: E2107 for a session without a connection, and E2103 for one whose
// state does not fit the command. The exports show the first on a handle that never connected; the
// second needs a state forced from outside.
TEST(Pop3State, CommandsOnASessionThatIsNotReady) {
    TempDir dir;
    int32_t h = POP3_NEWHANDLE();
    const std::string e2107 = "E2107 No connection or connection severed.";
    struct Case {
        const char* name;
        int32_t (*call)(int32_t);
    } cases[] = {
        {"STAT", [](int32_t s) { return POP3_MAILSTATUS(s); }},
        {"LIST", [](int32_t s) { return POP3_LISTMAILS(s); }},
        {"LIST n", [](int32_t s) { return POP3_GETMAILSIZE(s, 1); }},
        {"RETR", [](int32_t s) { return POP3_RETRIEVEMAIL(s, 1); }},
        {"TOP", [](int32_t s) { return POP3_QUICKSCANMAIL(s, 1); }},
        {"DELE", [](int32_t s) { return POP3_DELETEMAIL(s, 1); }},
        {"LAST", [](int32_t s) { return POP3_LASTMAILREAD(s); }},
        {"RSET", [](int32_t s) { return POP3_RESETMAIL(s); }},
        {"NOOP", [](int32_t s) { return POP3_NOOP(s); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(h), -1) << c.name;
        EXPECT_EQ(LastMsg(), e2107) << c.name;
    }
    // Retrieval into a named file refuses without a message and touches no file.
    std::string file = (dir / "m.eml").string();
    // The last argument is 1, as in a normal retrieval, so the missing file below is due to the
    // state check coming before the file is opened.
    EXPECT_EQ(POP3_RETRIEVEINTOFILE(h, 1, file.c_str(), 1), -1);
    EXPECT_EQ(LastMsg(), "");
    EXPECT_FALSE(std::filesystem::exists(file));
    POP3_QUIT(h);

    StateProbe probe;
    probe.SetState(vellum::SessionState::Envelope);
    // The message is cleared before each call because all four expect the same text. Otherwise one
    // left by an earlier call could hide a call that reports nothing.
    vellum::MsgLog().ClearLastMsg();
    EXPECT_EQ(probe.Query(vellum::Pop3Command::Stat), -1);
    EXPECT_EQ(LastMsg(), "E2103 Command out of sync.");
    vellum::MsgLog().ClearLastMsg();
    EXPECT_EQ(probe.Execute(vellum::Pop3Command::Noop), -1);
    EXPECT_EQ(LastMsg(), "E2103 Command out of sync.");
    vellum::MsgLog().ClearLastMsg();
    EXPECT_EQ(probe.RetrMail(1), -1);
    EXPECT_EQ(LastMsg(), "E2103 Command out of sync.");
    vellum::MsgLog().ClearLastMsg();
    EXPECT_EQ(probe.RetrResults(), -1);
    EXPECT_EQ(LastMsg(), "E2103 Command out of sync.");
}

TEST(Pop3State, LostConnectionGivesTheSessionUp) {
    FakeServer server;
    // The server closes right after the log-in, so the client still believes it is connected when
    // it sends its next command.
    LogInScript(server).Close();
    int32_t h = LogIn(server);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(server.WaitClosed());
    // The first send may still be taken by the system (its answer is then missing); a later one
    // fails and the connection is given up.
    for (int i = 0; i < 20 && LastMsg().rfind("E2107", 0) != 0; ++i) {
        EXPECT_EQ(POP3_NOOP(h), -1);
        // The wait gives the system time to learn of the closed connection. With at most 20 rounds
        // of 20 ms the loop sleeps no longer than 400 ms, and the check after it fails if E2107
        // never came.
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(LastMsg(), "E2107 No connection or connection severed.");
    // Once the connection has been given up, QUIT succeeds just as it does on a session that never
    // connected.
    EXPECT_EQ(POP3_QUIT(h), 0);
}
