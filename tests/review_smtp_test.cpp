// SMTP session corner cases: replies whose code is no proper number, and the small commands
// VRFY, EXPN, HELP, NOOP and RSET in and around a mail.
#include "support/fake_server.h"
#include "support/library_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace vellum::test;
using namespace std::chrono_literals;

namespace {

int32_t Login(const FakeServer& server) {
    return SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), "", "jane", "client.example");
}

} // namespace

// A HELO answer of class 0 (a blank line, a code below 100) is no acceptance: the log-in must
// not hand out a session that never became ready.
TEST(SmtpReview, HeloAnsweredWithClassZeroIsRefused) {
    for (const char* answer : {"\r\n", "099 odd\r\n"}) {
        FakeServer server;
        server.Send("220 hi\r\n").Reply(answer);
        int32_t h = Login(server);
        EXPECT_EQ(h, -1) << answer;
        EXPECT_EQ(LastMsg(), std::string("E2100 220 hi\r\n") + answer);
        EXPECT_TRUE(server.WaitClosed());
        if (h > 0) QuickQuit(h);
    }
}

// Only digits make the code: a sign or a blank in front is a line without a number.
TEST(SmtpReview, CodeIsReadFromDigitsOnly) {
    for (const char* line : {" 25 x\r\n", "+25 x\r\n", "-25 x\r\n"}) {
        FakeServer server;
        server.Send("220 hi\r\n").Reply("250 hello\r\n").Reply(line);
        int32_t h = Login(server);
        ASSERT_GT(h, 0) << LastMsg();
        EXPECT_EQ(SMTP_NOOP(h), -1) << line;
        EXPECT_EQ(LastMsg(), std::string("E2100 ") + line);
        EXPECT_EQ(SMTP_REPLYCODE(h), -1) << line;
        QuickQuit(h);
    }
}

TEST(SmtpReview, VerifyExpandHelpCopyTheReply) {
    const std::string help = "214 " + std::string(244, 'h') + "\r\n"; // 250 characters
    FakeServer server;
    server.Send("220 hi\r\n")
        .Reply("250 hello\r\n")
        .Reply("550 no such user\r\n")
        .Reply("550 no such list\r\n")
        .Reply(help)
        .Reply("214-a\r\n214 b\r\n");
    int32_t h = Login(server);
    ASSERT_GT(h, 0) << LastMsg();
    char buffer[300];

    // VRFY never judges the answer: the frame records it as information.
    EXPECT_EQ(SMTP_VERIFY(h, "bob", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "550 no such user\r\n");
    EXPECT_EQ(LastMsg(), "I2105 550 no such user\r\n");
    EXPECT_EQ(SMTP_REPLYCODE(h), 550);

    EXPECT_EQ(SMTP_EXPAND(h, "staff", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "550 no such list\r\n");
    EXPECT_EQ(LastMsg(), "E2100 550 no such list\r\n");

    char small[100];
    EXPECT_EQ(SMTP_HELP(h, "MAIL", small, sizeof small), 151);
    EXPECT_EQ(std::string(small), help.substr(0, 99));
    EXPECT_EQ(LastMsg(), "I2105 " + help.substr(0, 200));

    EXPECT_EQ(SMTP_HELP(h, "", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "214-a\r\n214 b\r\n");

    EXPECT_EQ(server.Received(),
              "HELO client.example\r\nVRFY bob\r\nEXPN staff\r\nHELP MAIL\r\nHELP\r\n");
    QuickQuit(h);
}

TEST(SmtpReview, SmallCommandsInsideAMailAndAbort) {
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
    int32_t h = Login(server);
    ASSERT_GT(h, 0) << LastMsg();
    char buffer[64];
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_TO(h, "bob@x.org"), 0);
    EXPECT_EQ(SMTP_NOOP(h), 0);
    EXPECT_EQ(SMTP_VERIFY(h, "bob", buffer, sizeof buffer), 0);
    EXPECT_EQ(SMTP_OPENDATA(h), 0) << LastMsg();
    EXPECT_EQ(SMTP_CLOSEDATA(h), 0) << LastMsg();

    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_TO(h, "carol@x.org"), 0);
    EXPECT_EQ(SMTP_ABORT(h), 0);
    EXPECT_EQ(LastMsg(), "I2105 250 reset\r\n");
    EXPECT_EQ(SMTP_TO(h, "dave@x.org"), -1);
    EXPECT_EQ(LastMsg(), "E2103 Command out of sync.");

    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_TO(h, "erin@x.org"), 0);
    EXPECT_EQ(SMTP_ABORT(h), -1);
    EXPECT_EQ(LastMsg(), "E2100 500 no reset\r\n");
    EXPECT_EQ(SMTP_TO(h, "frank@x.org"), -1); // the state is back to ready all the same
    EXPECT_EQ(LastMsg(), "E2103 Command out of sync.");

    EXPECT_EQ(server.Received(), "HELO client.example\r\n"
                                 "MAIL FROM: <jane@client.example>\r\nRCPT TO: <bob@x.org>\r\n"
                                 "NOOP\r\nVRFY bob\r\nDATA\r\n\r\n.\r\n"
                                 "MAIL FROM: <jane@client.example>\r\nRCPT TO: <carol@x.org>\r\n"
                                 "RSET\r\n"
                                 "MAIL FROM: <jane@client.example>\r\nRCPT TO: <erin@x.org>\r\n"
                                 "RSET\r\n");
    QuickQuit(h);
}

TEST(SmtpReview, SessionTimeOutKeepsItsLow16Bits) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n");
    int32_t h = Login(server);
    ASSERT_GT(h, 0) << LastMsg();
    EXPECT_EQ(SMTP_SETTIMEOUT(h, 65536 + 20), 60);
    EXPECT_EQ(SMTP_SETTIMEOUT(h, 0), 20);
    EXPECT_EQ(LastMsg(), "");
    SMTP_QUIT(h);
}

// A session whose connection was given up stays in the list: every command fails at once with
// E2107 and sends nothing, the reply copies are of an empty reply, and RSET does not make it
// ready again.
TEST(SmtpReview, SmallCommandsOnAGivenUpSession) {
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Close();
    int32_t h = Login(server);
    ASSERT_GT(h, 0) << LastMsg();
    ASSERT_TRUE(server.WaitClosed());
    // The send goes out or fails; either way the connection is found gone and given up.
    SMTP_NOOP(h);
    char buffer[16] = "x";
    const std::string given = "E2107 No connection or connection severed.";
    EXPECT_EQ(SMTP_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), given);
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
TEST(SmtpReview, SmallCommandsWithDataOpenStayOutOfTheMessage) {
    FakeServer server;
    server.Send("220 hi\r\n")
        .Reply("250 hello\r\n")
        .Reply("250 sender ok\r\n")
        .Reply("250 rcpt ok\r\n")
        .Reply("354 go\r\n")
        .ReadUntil("\r\n.\r\n")
        .Send("250 queued\r\n");
    int32_t h = Login(server);
    ASSERT_GT(h, 0) << LastMsg();
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_TO(h, "bob@x.org"), 0);
    ASSERT_EQ(SMTP_OPENDATA(h), 0);
    EXPECT_EQ(SMTP_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), "E2103 Command out of sync.");
    for (auto command : {SMTP_VERIFY, SMTP_EXPAND, SMTP_HELP}) {
        char buffer[16] = "stale";
        EXPECT_EQ(command(h, "x", buffer, sizeof buffer), -1);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(LastMsg(), "E2103 Command out of sync.");
    }
    ASSERT_EQ(SMTP_WRITERAWDATA(h, "Subject: only this"), 0);
    EXPECT_EQ(SMTP_CLOSEDATA(h), 0) << LastMsg();
    EXPECT_EQ(server.Received(), "HELO client.example\r\n"
                                 "MAIL FROM: <jane@client.example>\r\nRCPT TO: <bob@x.org>\r\n"
                                 "DATA\r\nSubject: only this\r\n\r\n.\r\n");
    QuickQuit(h);
}
