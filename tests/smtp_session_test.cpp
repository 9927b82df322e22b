// SPDX-License-Identifier: MIT
// The SMTP session: log-in with greeting and HELO, the reply reader and its codes, the small
// commands (VRFY, EXPN, HELP, NOOP, RSET) in and around a mail, time-outs, quit.
#include "support/fake_server.h"
#include "support/library_helpers.h"

#include "core/msglog.h"
#include "net/winsock.h"
#include "smtp/smtp_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace vellum::test;
using namespace std::chrono_literals;

namespace {

// Logs in to the fake server as user jane from client.example and returns the export's result: a
// handle above zero, or -1 on failure. The fixed domain is why the Received() checks below expect
// "HELO client.example" as the first line.
int32_t Login(const FakeServer& server, const char* fullName = "Jane Doe") {
    return SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), fullName, "jane", "client.example");
}

} // namespace

TEST(SmtpLogin, MultiLineGreetingThenHelo) {
    FakeServer server;
    // Send writes the greeting unasked, while each Reply first reads one client line. So "250
    // hello there" waits for HELO, and "221 bye" is kept for the QUIT at the end.
    server.Send("220-first line\r\n220 second line\r\n")
        .Reply("250 hello there\r\n")
        .Reply("221 bye\r\n");
    int32_t h = Login(server);
    ASSERT_GT(h, 0) << LastMsg();
    // The log-in joins the greeting and the HELO answer into one reply text, but the code is taken
    // from the last answer: 250, not the greeting's 220.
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
    // The message holds the whole log-in exchange, so the accepted greeting stands before the
    // refusal.
    EXPECT_EQ(LastMsg(), "E2100 220 hi\r\n501 bad domain\r\n");
    // The script has no Close step, so the server keeps reading after its last answer until the
    // client hangs up. The wait therefore succeeds because the failed log-in closed its own
    // socket.
    EXPECT_TRUE(server.WaitClosed());
}

TEST(SmtpLogin, GreetingNotOfClassTwo) {
    FakeServer server;
    // There is no ReadLine in the script: a greeting of class 5 ends the log-in on its own. Unlike
    // a refused HELO, the message is a fixed text without the server's words.
    server.Send("554 go away\r\n");
    EXPECT_EQ(Login(server), -1);
    EXPECT_EQ(LastMsg(), "E2104 Error establishing session with mail server");
    EXPECT_TRUE(server.WaitClosed());
}

// A HELO answer of class 0 (a blank line, a code below 100) is no acceptance: the log-in must
// not hand out a session that never became ready.
TEST(SmtpLogin, HeloAnsweredWithClassZeroIsRefused) {
    // A blank line gives code 0 and "099" gives 99, so both fall into class 0 by different ways.
    for (const char* answer : {"\r\n", "099 odd\r\n"}) {
        FakeServer server;
        server.Send("220 hi\r\n").Reply(answer);
        int32_t h = Login(server, "");
        EXPECT_EQ(h, -1) << answer;
        EXPECT_EQ(LastMsg(), std::string("E2100 220 hi\r\n") + answer);
        EXPECT_TRUE(server.WaitClosed());
        // If a session was handed out after all, it is closed here so that the failure does not
        // leave a live session behind for the next round.
        if (h > 0) QuickQuit(h);
    }
}

TEST(SmtpLogin, SilentServerTimesOut) {
    // The shortened default has to be in place before the log-in, because the session does not
    // exist yet and has no time-out of its own to set.
    ScopedDefaultTimeout timeout(1);
    FakeServer server;
    // Silence keeps the socket open and reads without answering, so the failure comes from the
    // wait running out and not from a closed connection.
    server.Silence();
    EXPECT_EQ(Login(server), -1);
    EXPECT_EQ(LastMsg(), "E2308 Error reading reply. Reply buffer is Empty.");
}

TEST(SmtpLogin, ConnectionFailures) {
    // Names under .invalid are reserved and never resolve, so the look-up fails whatever network
    // the test runs on.
    EXPECT_EQ(SMTP_LOGINMAIL("nosuch.invalid", "", "u", "d"), -1);
    EXPECT_EQ(LastMsg(), "E2414 Error unknown host: nosuch.invalid");
    EXPECT_EQ(SMTP_LOGINMAILPORT("127.0.0.1", ClosedPort(), "", "u", "d"), -1);
    EXPECT_EQ(LastMsg(), "E2402 Error connecting to 127.0.0.1: Connection refused");
    // A null host is treated like an unknown one with an empty name, hence the message that ends
    // after the colon. The other null texts must not crash the call either.
    EXPECT_EQ(SMTP_LOGINMAILPORT(nullptr, 25, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(LastMsg(), "E2414 Error unknown host: ");
}

TEST(SmtpLogin, PortUsesItsLow16Bits) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 ok\r\n");
    // Adding 65536 sets a bit above the low 16. With port 40000 the call gets 105536, and 105536 -
    // 65536 is 40000 again, so it reaches the same server.
    int32_t h = SMTP_LOGINMAILPORT("127.0.0.1", 65536 + server.Port(), "", "u", "d");
    ASSERT_GT(h, 0) << LastMsg();
    QuickQuit(h);
}

TEST(SmtpLogin, LineBreaksInLoginTextsAreRefusedBeforeConnecting) {
    FakeServer server;
    // Each row puts a break into one text: CR LF in the domain, a lone LF in the user, a lone CR
    // in the full name. The field is the line or header which that text would have gone into, and
    // the message names it.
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
    // The fake server counts a connection when it accepts it, so zero shows that the texts are
    // checked before a socket is connected.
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
        // The probe derives from CSmtp to read the members the constructor fills in. No server is
        // needed, as both forms exist before any connection is made.
        struct Probe : vellum::CSmtp {
            using CSmtp::CSmtp;
            const std::string& From() const { return m_from; }
            const std::string& Sender() const { return m_sender; }
        } probe(c.fullName, "jane", "client.example");
        // A full name is put in quotes, and a quote or backslash inside it gets a backslash in
        // front. An empty name leaves the bare address without quotes.
        EXPECT_EQ(probe.From(), c.from);
        // The sender stays the bare address in angle brackets whatever the full name is.
        EXPECT_EQ(probe.Sender(), "<jane@client.example>");
    }
}

TEST(SmtpReply, SegmentsContinuationsAndOddLines) {
    // Each row is one answer to NOOP. In "other code inside" the reply opens with "250-", so "251
    // y" does not end it although it has no dash; the reader goes on until "250 z", a line with
    // the opening code and a blank.
    struct Case {
        const char* name;
        std::vector<std::string> segments;
        int32_t noop;
        // The code is the number made of the leading digits: "25" gives 25 and a blank line gives
        // 0, while "abc" has no digits and gives -1. None of the three is in class 2, so NOOP
        // fails for each.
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
        // The last ReadLine waits for NOOP before a segment goes out. Without it the segments
        // could arrive together with the HELO answer and be read during the log-in.
        server.Send("220 hi\r\n").Reply("250 hello\r\n").ReadLine();
        // The pause after each segment lets it arrive by itself, so "25", "0 o" and "k\r\n" reach
        // the client as separate reads that it must join into one line.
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
    // Both lines carry the dash, so the reply is still open when the connection ends.
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Reply("250-more\r\n250-and more\r\n").Close();
    int32_t h = Login(server);
    ASSERT_GT(h, 0);
    EXPECT_EQ(SMTP_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), "E2301 Connection Severed by server");
    // The lines that did arrive remain readable although the command failed.
    EXPECT_EQ(SmtpReply(h), "250-more\r\n250-and more\r\n");
    // The session has given its connection up, so this call fails with a different message and
    // does not wait for a reply.
    EXPECT_EQ(SMTP_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), "E2107 No connection or connection severed.");
    QuickQuit(h);
}

TEST(SmtpReply, NulByteDoesNotDropTheRestOfTheLine) {
    FakeServer server;
    // The length is given because a string built from the literal alone would stop at the NUL. It
    // counts "250 a" as 5, the NUL as 1 and "b\r\n" as 3, together 9.
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Reply(std::string("250 a\0b\r\n", 9));
    // The class is used directly so that the reply can be compared as a std::string, which keeps
    // its length past a NUL.
    vellum::CSmtp session("", "u", "d");
    ASSERT_EQ(session.Connect("127.0.0.1", server.Port()), 0);
    ASSERT_EQ(session.Noop(), 0);
    // Looks at the last 9 characters of the reply. Were it shorter than 9, the offset would wrap
    // round and substr would throw, which fails the test as well.
    EXPECT_EQ(session.Reply().substr(session.Reply().size() - 9), std::string("250 a\0b\r\n", 9));
}

// Only digits make the code: a sign or a blank in front is a line without a number.
TEST(SmtpReply, CodeIsReadFromDigitsOnly) {
    // A common parser such as atoi would skip the blank or the plus sign and give 25 for the first
    // two lines. The reader must give -1 for all three.
    for (const char* line : {" 25 x\r\n", "+25 x\r\n", "-25 x\r\n"}) {
        FakeServer server;
        server.Send("220 hi\r\n").Reply("250 hello\r\n").Reply(line);
        int32_t h = Login(server, "");
        ASSERT_GT(h, 0) << LastMsg();
        EXPECT_EQ(SMTP_NOOP(h), -1) << line;
        EXPECT_EQ(LastMsg(), std::string("E2100 ") + line);
        EXPECT_EQ(SMTP_REPLYCODE(h), -1) << line;
        QuickQuit(h);
    }
}

// A reply line over the 1 MiB line cap fails its command; the rest of the line is read and
// dropped (the reply keeps only the cap's worth of it), so the next reply is the next command's.
TEST(SmtpReply, LineOverTheCapFailsAndKeepsTheSessionInStep) {
    // The cap counts the line with its CR LF. "250 " is 4 characters and the line end 2, so kCap -
    // 6 fillers make exactly kCap and kCap - 5 make one more. With kCap - 4 the text alone fills
    // the cap, and the CR is the first character beyond it.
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
        // The long reply answers the first NOOP and "250 next" the second. A leftover piece of the
        // long line would be taken for the second answer.
        server.Send("220 hi\r\n").Reply("250 hello\r\n").Reply(c.reply).Reply("250 next\r\n");
        int32_t h = Login(server);
        ASSERT_GT(h, 0) << c.name;
        EXPECT_EQ(SMTP_NOOP(h), c.noop) << c.name;
        // The row that fits has an empty lastMsg, which is not compared; its success is checked by
        // the return value alone.
        if (c.noop != 0) {
            EXPECT_EQ(LastMsg(), c.lastMsg) << c.name;
            // With no buffer the export returns the full reply size. The slack of 16 covers the
            // short line beside a cut one: "250-a\r\n" adds 7 characters and "250 end\r\n" adds 9.
            EXPECT_LE(SMTP_GETREPLY(h, nullptr, 0), static_cast<int32_t>(kCap + 16)) << c.name;
            EXPECT_EQ(SmtpReply(h).substr(0, 3), "250") << c.name;
        }
        // Success here, with exactly the reply text that follows, shows that the rest of the long
        // line was taken off the connection.
        EXPECT_EQ(SMTP_NOOP(h), 0) << c.name;
        EXPECT_EQ(SmtpReply(h), "250 next\r\n") << c.name;
        QuickQuit(h);
    }
}

TEST(SmtpQuit, UnansweredQuitCountsAsClosed) {
    ScopedDefaultTimeout timeout(1);
    FakeServer server;
    // ReadLine takes QUIT off the connection and Silence then leaves it unanswered, so the client
    // runs into its time-out of 1.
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
    // The server reads QUIT and closes without a word. Unlike mere silence, this end of the
    // connection counts as a failed quit.
    server.Send("220 hi\r\n").Reply("250 hello\r\n").ReadLine().Close();
    int32_t h = Login(server);
    ASSERT_GT(h, 0);
    EXPECT_EQ(SMTP_QUIT(h), -1);
    EXPECT_EQ(LastMsg(), "E2308 Error reading reply. Reply buffer is Empty.");
    // The handle cannot be used after a failed quit either.
    EXPECT_EQ(SMTP_NOOP(h), -1);
}

TEST(SmtpQuit, AcceptedQuit) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Reply("221 bye\r\n");
    int32_t h = Login(server);
    ASSERT_GT(h, 0);
    EXPECT_EQ(SMTP_QUIT(h), 0);
    EXPECT_EQ(LastMsg(), "I2105 221 bye\r\n");
    // The script ends with the answer to QUIT and does not close, so it is the client that closed
    // the connection.
    EXPECT_TRUE(server.WaitClosed());
}

TEST(SmtpQuit, ZeroTimeOutLooksForTheQuitAnswerOnlyOnce) {
    FakeServer server;
    // "250 late" goes out 300 ms after the log-in without waiting for a line. Silence then reads
    // QUIT and leaves it unanswered.
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Pause(300ms).Send("250 late\r\n").Silence();
    int32_t h = Login(server);
    ASSERT_GT(h, 0);
    // The call returns the previous value, here the default of 60.
    EXPECT_EQ(SMTP_SETTIMEOUT(h, 0), 60);
    EXPECT_EQ(SMTP_NOOP(h), 0); // an unlimited wait for the line
    // A time-out of 0 means no limit for NOOP but a single look for QUIT. If QUIT waited without
    // limit too, this call would hang on the silent server.
    EXPECT_EQ(SMTP_QUIT(h), 0);
    EXPECT_EQ(LastMsg(), "I2304 Session closed successfully");
}

TEST(SmtpConnection, LostServerIsGivenUpWithoutASignal) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Close();
    int32_t h = Login(server);
    ASSERT_GT(h, 0);
    // Waits until the server's end is really closed; otherwise NOOP could go out while the
    // connection still stands.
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

// A session whose connection was given up stays in the list: every command fails at once with
// E2107 and sends nothing, the reply copies are of an empty reply, and RSET does not make it
// ready again.
TEST(SmtpConnection, SmallCommandsOnAGivenUpSession) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Close();
    int32_t h = Login(server);
    ASSERT_GT(h, 0) << LastMsg();
    ASSERT_TRUE(server.WaitClosed());
    // The send goes out or fails; either way the connection is found gone and given up.
    SMTP_NOOP(h);
    // The buffer starts out non-empty, so the comparisons below show that a failed command still
    // writes an empty string into it.
    char buffer[16] = "x";
    const std::string given = "E2107 No connection or connection severed.";
    EXPECT_EQ(SMTP_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), given);
    // The three exports share one signature, so they can be run through the same checks by
    // function pointer.
    for (auto command : {SMTP_VERIFY, SMTP_EXPAND, SMTP_HELP}) {
        EXPECT_EQ(command(h, "x", buffer, sizeof buffer), -1);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(LastMsg(), given);
    }
    EXPECT_EQ(SMTP_ABORT(h), -1);
    EXPECT_EQ(LastMsg(), given);
    EXPECT_EQ(SMTP_INITMAIL(h), -1);
    EXPECT_EQ(LastMsg(), given);
    EXPECT_EQ(SMTP_QUIT(h), 0);
}

// With data open every line sent is message text: the small commands are refused and send
// nothing, so the message holds only what the caller wrote; RSET still gives the connection up.
TEST(SmtpCommand, SmallCommandsWithDataOpenStayOutOfTheMessage) {
    FakeServer server;
    OneMailScript(server);
    int32_t h = Login(server);
    ASSERT_GT(h, 0) << LastMsg();
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_TO(h, "bob@x.org"), 0);
    ASSERT_EQ(SMTP_OPENDATA(h), 0);
    EXPECT_EQ(SMTP_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), "E2103 Command out of sync.");
    for (auto command : {SMTP_VERIFY, SMTP_EXPAND, SMTP_HELP}) {
        // The old text must be gone even when the command is refused without sending anything.
        char buffer[16] = "stale";
        EXPECT_EQ(command(h, "x", buffer, sizeof buffer), -1);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(LastMsg(), "E2103 Command out of sync.");
    }
    ASSERT_EQ(SMTP_WRITERAWDATA(h, "Subject: only this"), 0);
    EXPECT_EQ(SMTP_CLOSEDATA(h), 0) << LastMsg();
    // WRITERAWDATA adds a line end to the text, and CLOSEDATA sends a line end, the dot and
    // another line end; this gives the empty line before the dot. A stray NOOP or VRFY would show
    // up between DATA and the dot.
    EXPECT_EQ(server.Received(), "HELO client.example\r\n"
                                 "MAIL FROM: <jane@client.example>\r\nRCPT TO: <bob@x.org>\r\n"
                                 "DATA\r\nSubject: only this\r\n\r\n.\r\n");
    QuickQuit(h);
}

TEST(SmtpTimeOut, SessionTimeOutKeepsItsLow16Bits) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n");
    int32_t h = Login(server, "");
    ASSERT_GT(h, 0) << LastMsg();
    // 65556 keeps only its low 16 bits, which are 20. The call returns the old value, so the
    // stored 20 shows up in the next call.
    EXPECT_EQ(SMTP_SETTIMEOUT(h, 65536 + 20), 60);
    EXPECT_EQ(SMTP_SETTIMEOUT(h, 0), 20);
    EXPECT_EQ(LastMsg(), "");
    // The time-out is 0 by now, so QUIT looks once for an answer and does not wait for the server,
    // which sends none.
    SMTP_QUIT(h);
}

TEST(SmtpCommand, PasswordNeverShown) {
    TempDir dir;
    ScopedTrace trace(dir / "t.log");
    FakeServer server;
    // The server closes after the log-in so that sending fails. The message for a failed send
    // quotes the command, which is where a password could leak.
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Close();
    vellum::CSmtp session("", "u", "d");
    ASSERT_EQ(session.Connect("127.0.0.1", server.Port()), 0);
    ASSERT_TRUE(server.WaitClosed());
    vellum::MsgLog().ClearLastMsg();
    // The system may still take the first send after the server has closed, so the command is
    // repeated up to three times with a short wait, until the session finds the connection gone.
    for (int i = 0; i < 3 && session.IsConnected(); ++i) {
        vellum::MsgLog().ClearLastMsg();
        session.Command("PASS hunter2\r\n");
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(LastMsg().find("hunter2"), std::string::npos);
    std::string log = trace.Close();
    // The trace must still show the command with its argument masked; a missing line would hide
    // the password too, but would prove nothing.
    EXPECT_NE(log.find("cmd = PASS xxxx\n"), std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
}

TEST(SmtpCommand, ManyContinuationLinesDoNotExhaustTheStack) {
    std::string reply;
    // 50000 lines of 10 characters make one reply of about 500 kB. A reader calling itself for
    // each continuation line would need 50000 nested calls.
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
    // The reply still holds the log-in texts, 8 characters of greeting and 11 of HELO answer. The
    // result is the number of characters that did not fit: a size of 1 has room for the closing
    // NUL alone, so all 19 are left over.
    EXPECT_EQ(SMTP_GETREPLY(h, buffer, 1), 19);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(SMTP_GETREPLY(h, buffer, 0), 19);
    ASSERT_EQ(SMTP_NOOP(h), 0);
    // The reply has 8 characters and the buffer takes 7 and a NUL, so the LF is cut off and 1 is
    // returned.
    EXPECT_EQ(SMTP_GETREPLY(h, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "250 ok\r");
    QuickQuit(h);
}

TEST(SmtpCommand, VerifyExpandHelpCopyTheReply) {
    const std::string help = "214 " + std::string(244, 'h') + "\r\n"; // 250 characters
    FakeServer server;
    server.Send("220 hi\r\n")
        .Reply("250 hello\r\n")
        .Reply("550 no such user\r\n")
        .Reply("550 no such list\r\n")
        .Reply(help)
        .Reply("214-a\r\n214 b\r\n");
    int32_t h = Login(server, "");
    ASSERT_GT(h, 0) << LastMsg();
    char buffer[300];

    // VRFY never judges the answer: the frame records it as information.
    EXPECT_EQ(SMTP_VERIFY(h, "bob", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "550 no such user\r\n");
    EXPECT_EQ(LastMsg(), "I2105 550 no such user\r\n");
    EXPECT_EQ(SMTP_REPLYCODE(h), 550);

    // EXPN also returns 0 because the whole reply was copied, but unlike VRFY it records the
    // refusal as an error.
    EXPECT_EQ(SMTP_EXPAND(h, "staff", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "550 no such list\r\n");
    EXPECT_EQ(LastMsg(), "E2100 550 no such list\r\n");

    char small[100];
    // 99 characters and a NUL fill the buffer, which leaves 250 - 99 = 151.
    EXPECT_EQ(SMTP_HELP(h, "MAIL", small, sizeof small), 151);
    EXPECT_EQ(std::string(small), help.substr(0, 99));
    // The last message takes at most 200 characters of the reply after its code, whatever the size
    // of the caller's buffer.
    EXPECT_EQ(LastMsg(), "I2105 " + help.substr(0, 200));

    // An empty argument sends plain "HELP" without a blank behind it, as the received lines below
    // show.
    EXPECT_EQ(SMTP_HELP(h, "", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "214-a\r\n214 b\r\n");

    EXPECT_EQ(server.Received(),
              "HELO client.example\r\nVRFY bob\r\nEXPN staff\r\nHELP MAIL\r\nHELP\r\n");
    QuickQuit(h);
}

TEST(SmtpCommand, SmallCommandsInsideAMailAndAbort) {
    FakeServer server;
    server.Send("220 hi\r\n")
        .Reply("250 hello\r\n")
        .Reply("250 sender ok\r\n")  // MAIL FROM
        .Reply("250 rcpt ok\r\n")    // RCPT TO
        .Reply("250 still here\r\n") // NOOP
        .Reply("252 maybe\r\n")      // VRFY
        .Reply("354 go\r\n")         // DATA: the mail was not disturbed
        .ReadUntil("\r\n.\r\n")
        .Send("250 queued\r\n")
        .Reply("250 sender ok\r\n") // MAIL FROM
        .Reply("250 rcpt ok\r\n")   // RCPT TO
        .Reply("250 reset\r\n")     // RSET
        .Reply("250 sender ok\r\n") // MAIL FROM
        .Reply("250 rcpt ok\r\n")   // RCPT TO
        .Reply("500 no reset\r\n"); // RSET refused
    int32_t h = Login(server, "");
    ASSERT_GT(h, 0) << LastMsg();
    char buffer[64];
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_TO(h, "bob@x.org"), 0);
    // NOOP and VRFY come between RCPT TO and DATA. The mail must stay open around them, or
    // OPENDATA would be out of sync.
    EXPECT_EQ(SMTP_NOOP(h), 0);
    EXPECT_EQ(SMTP_VERIFY(h, "bob", buffer, sizeof buffer), 0);
    EXPECT_EQ(SMTP_OPENDATA(h), 0) << LastMsg();
    EXPECT_EQ(SMTP_CLOSEDATA(h), 0) << LastMsg();

    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_TO(h, "carol@x.org"), 0);
    EXPECT_EQ(SMTP_ABORT(h), 0);
    EXPECT_EQ(LastMsg(), "I2105 250 reset\r\n");
    // After the reset no mail is open, so the recipient is refused locally; the received text
    // below has no RCPT line for it.
    EXPECT_EQ(SMTP_TO(h, "dave@x.org"), -1);
    EXPECT_EQ(LastMsg(), "E2103 Command out of sync.");

    // A new mail can start on the same session, so the abort ended the mail and not the
    // connection.
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_TO(h, "erin@x.org"), 0);
    EXPECT_EQ(SMTP_ABORT(h), -1);
    EXPECT_EQ(LastMsg(), "E2100 500 no reset\r\n");
    EXPECT_EQ(SMTP_TO(h, "frank@x.org"), -1); // the state is back to ready all the same
    EXPECT_EQ(LastMsg(), "E2103 Command out of sync.");

    // The whole conversation is compared at once, so an extra or missing line at any point fails
    // the test.
    EXPECT_EQ(server.Received(), "HELO client.example\r\n"
                                 "MAIL FROM: <jane@client.example>\r\nRCPT TO: <bob@x.org>\r\n"
                                 "NOOP\r\nVRFY bob\r\nDATA\r\n\r\n.\r\n"
                                 "MAIL FROM: <jane@client.example>\r\nRCPT TO: <carol@x.org>\r\n"
                                 "RSET\r\n"
                                 "MAIL FROM: <jane@client.example>\r\nRCPT TO: <erin@x.org>\r\n"
                                 "RSET\r\n");
    QuickQuit(h);
}
