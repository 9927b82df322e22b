// SPDX-License-Identifier: MIT
// A server that ends the connection (end of file, or a reset) instead of answering, or in the
// middle of an answer: the call fails, and the session is given up at once, so every later
// command fails with E2107 without sending anything. Silence (a time-out) is not an end.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/pop3_fake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace vellum::test;
using namespace std::chrono_literals;

namespace {

enum class End { Output, Reset };

FakeServer& EndBy(FakeServer& server, End end) {
    return end == End::Output ? server.EndOutput() : server.Reset();
}

const char* Name(End end) {
    return end == End::Output ? "end of file" : "reset";
}

struct Call {
    const char* name;
    const char* wire; // what it sends
    std::function<int32_t(int32_t)> call;
};

// Every POP3 command that talks to the server.
std::vector<Call> Pop3Commands() {
    return {
        {"STAT", "STAT\r\n", [](int32_t h) { return POP3_MAILSTATUS(h); }},
        {"LIST", "LIST\r\n", [](int32_t h) { return POP3_LISTMAILS(h); }},
        {"LIST n", "LIST 1\r\n", [](int32_t h) { return POP3_GETMAILSIZE(h, 1); }},
        {"RETR", "RETR 1\r\n", [](int32_t h) { return POP3_RETRIEVEMAIL(h, 1); }},
        {"TOP", "TOP 1 0\r\n", [](int32_t h) { return POP3_QUICKSCANMAIL(h, 1); }},
        {"DELE", "DELE 1\r\n", [](int32_t h) { return POP3_DELETEMAIL(h, 1); }},
        {"LAST", "LAST\r\n", [](int32_t h) { return POP3_LASTMAILREAD(h); }},
        {"RSET", "RSET\r\n", [](int32_t h) { return POP3_RESETMAIL(h); }},
        {"NOOP", "NOOP\r\n", [](int32_t h) { return POP3_NOOP(h); }},
    };
}

// Every SMTP command that talks to the server.
std::vector<Call> SmtpCommands() {
    static char buffer[32];
    return {
        {"NOOP", "NOOP\r\n", [](int32_t h) { return SMTP_NOOP(h); }},
        {"VRFY", "VRFY x\r\n",
         [](int32_t h) { return SMTP_VERIFY(h, "x", buffer, sizeof buffer); }},
        {"EXPN", "EXPN x\r\n",
         [](int32_t h) { return SMTP_EXPAND(h, "x", buffer, sizeof buffer); }},
        {"HELP", "HELP\r\n", [](int32_t h) { return SMTP_HELP(h, "", buffer, sizeof buffer); }},
        {"RSET", "RSET\r\n", [](int32_t h) { return SMTP_ABORT(h); }},
        {"MAIL", "MAIL FROM: <jane@client.example>\r\n",
         [](int32_t h) { return SMTP_INITMAIL(h); }},
        {"RCPT", "RCPT TO: <bob@x.org>\r\n", [](int32_t h) { return SMTP_TO(h, "bob@x.org"); }},
        {"DATA", "DATA\r\n", [](int32_t h) { return SMTP_OPENDATA(h); }},
        {"data line", "x", [](int32_t h) { return SMTP_WRITEDATA(h, "x"); }},
        {"end of data", "\r\n.\r\n", [](int32_t h) { return SMTP_CLOSEDATA(h); }},
        {"composed mail", "x\r\n.\r\n", [](int32_t h) { return SMTP_MAILBODYTEXT(h, "x"); }},
        {"whole mail", "b\r\n.\r\n",
         [](int32_t h) { return SMTP_SENDMAIL(h, "bob@x.org", "", "", "s", "b", "", nullptr); }},
    };
}

// The session was given up: its socket is closed (the server sees that while the session still
// exists), and every command fails at once with E2107.
void ExpectGivenUp(const FakeServer& server, int32_t handle, const std::vector<Call>& commands,
                   const std::string& context) {
    EXPECT_TRUE(server.WaitClosed()) << context;
    for (const Call& c : commands) {
        EXPECT_EQ(c.call(handle), -1) << context << ", then " << c.name;
        EXPECT_EQ(LastMsg(), kNoConnection) << context << ", then " << c.name;
    }
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int32_t SmtpLogin(const FakeServer& server) {
    return SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), "", "jane", "client.example");
}

} // namespace

// Seen on DELE of a missing message: the server closes instead of answering.
TEST(Pop3ConnectionEnd, NoAnswerAtAll) {
    for (End end : {End::Output, End::Reset}) {
        for (const Call& first : Pop3Commands()) {
            const std::string context = std::string(first.name) + " answered by " + Name(end);
            FakeServer server;
            EndBy(LogInScript(server).ReadLine(), end);
            int32_t h = LogIn(server);
            ASSERT_GT(h, 0) << context;
            EXPECT_EQ(first.call(h), -1) << context;
            EXPECT_EQ(LastMsg(), kSevered) << context;
            ExpectGivenUp(server, h, Pop3Commands(), context);
            // Nothing went out after the command that met the end.
            if (end == End::Output) {
                EXPECT_EQ(server.Received(), kLoggedIn + std::string(first.wire)) << context;
            }
            POP3_QUIT(h);
        }
    }
}

TEST(Pop3ConnectionEnd, EndInsideTheAnswer) {
    TempDir dir;
    const std::string file = (dir / "m.eml").string();
    struct Case {
        const char* name;
        std::string answer;
        std::function<int32_t(int32_t)> call;
    } cases[] = {
        {"status line cut", "+O", [](int32_t h) { return POP3_NOOP(h); }},
        {"status line without its LF", "+OK 2 320\r", [](int32_t h) { return POP3_MAILSTATUS(h); }},
        {"message cut", "+OK follows\r\nSubject: x\r\n\r\nbody\r\n",
         [](int32_t h) { return POP3_RETRIEVEMAIL(h, 1); }},
        {"header cut", "+OK top\r\nSubject: x\r\n",
         [](int32_t h) { return POP3_QUICKSCANMAIL(h, 1); }},
        {"listing cut", "+OK 2 messages\r\n1 100\r\n", [](int32_t h) { return POP3_LISTMAILS(h); }},
        {"message into a file cut", "+OK follows\r\nSubject: x\r\n\r\nbo",
         [&](int32_t h) { return POP3_RETRIEVEINTOFILE(h, 1, file.c_str(), 1); }},
    };
    for (const auto& c : cases) {
        FakeServer server;
        LogInScript(server).ReadLine().Send(c.answer).EndOutput();
        int32_t h = LogIn(server);
        ASSERT_GT(h, 0) << c.name;
        EXPECT_EQ(c.call(h), -1) << c.name;
        EXPECT_EQ(LastMsg(), kSevered) << c.name;
        ExpectGivenUp(server, h, Pop3Commands(), c.name);
        POP3_QUIT(h);
    }
}

// A log-in greeting met by the end records the end, not a refusal; so does a QUIT that the
// server answers by ending the connection.
TEST(Pop3ConnectionEnd, GreetingAndQuit) {
    {
        FakeServer server;
        server.EndOutput();
        int32_t h = POP3_NEWHANDLE();
        EXPECT_EQ(POP3_LOGINPORT(h, "127.0.0.1", server.Port(), "joe", "secret"), -1);
        EXPECT_EQ(LastMsg(), kSevered);
        EXPECT_EQ(server.Received(), "");
        POP3_QUIT(h);
    }
    {
        FakeServer server;
        LogInScript(server).ReadLine().EndOutput();
        int32_t h = LogIn(server);
        ASSERT_GT(h, 0);
        EXPECT_EQ(POP3_QUIT(h), -1);
        EXPECT_EQ(LastMsg(), kSevered);
        EXPECT_TRUE(server.WaitClosed());
    }
}

// On the SMTP side an end before any byte of the reply stays "reply buffer is empty". A mail
// that meets it is not reset afterwards: nothing goes out after the end was met.
TEST(SmtpConnectionEnd, NoAnswerAtAll) {
    const auto noPrep = [](int32_t) {};
    const auto envelope = [](int32_t h) {
        ASSERT_EQ(SMTP_INITMAIL(h), 0);
        ASSERT_EQ(SMTP_TO(h, "bob@x.org"), 0);
    };
    struct Case {
        const char* name;
        std::vector<std::string> accepted; // answers before the one that never comes
        bool afterMessage;                 // that answer is the one to the end of data
        std::function<void(int32_t)> prep;
    } cases[] = {
        {"NOOP", {}, false, noPrep},
        {"VRFY", {}, false, noPrep},
        {"EXPN", {}, false, noPrep},
        {"HELP", {}, false, noPrep},
        {"RSET", {}, false, noPrep},
        {"MAIL", {}, false, noPrep},
        {"RCPT", {"250 ok\r\n"}, false, [](int32_t h) { ASSERT_EQ(SMTP_INITMAIL(h), 0); }},
        {"DATA", {"250 ok\r\n", "250 ok\r\n"}, false, envelope},
        {"end of data",
         {"250 ok\r\n", "250 ok\r\n", "354 go\r\n"},
         true,
         [&](int32_t h) {
             envelope(h);
             ASSERT_EQ(SMTP_OPENDATA(h), 0);
         }},
        {"composed mail", {"250 ok\r\n", "250 ok\r\n", "354 go\r\n"}, true, envelope},
        {"whole mail", {"250 ok\r\n", "250 ok\r\n", "354 go\r\n"}, true, noPrep},
    };
    const std::vector<Call> commands = SmtpCommands();
    for (End end : {End::Output, End::Reset}) {
        for (const auto& c : cases) {
            const std::string context = std::string(c.name) + " answered by " + Name(end);
            const Call& first = *std::find_if(commands.begin(), commands.end(), [&](const Call& k) {
                return std::string(k.name) == c.name;
            });
            FakeServer server;
            server.Send("220 hi\r\n").Reply("250 hello\r\n");
            for (const std::string& answer : c.accepted)
                server.Reply(answer);
            if (c.afterMessage)
                server.ReadUntil("\r\n.\r\n");
            else
                server.ReadLine();
            EndBy(server, end);
            int32_t h = SmtpLogin(server);
            ASSERT_GT(h, 0) << context;
            c.prep(h);
            EXPECT_EQ(first.call(h), -1) << context;
            EXPECT_EQ(LastMsg(), kEmptyReply) << context;
            ExpectGivenUp(server, h, commands, context);
            if (end == End::Output) {
                EXPECT_TRUE(EndsWith(server.Received(), first.wire)) << context << "\n"
                                                                     << server.Received();
            }
            SMTP_QUIT(h);
        }
    }
}

TEST(SmtpConnectionEnd, EndInsideTheReply) {
    struct Case {
        const char* name;
        std::string reply;
        std::function<int32_t(int32_t)> call;
    } cases[] = {
        {"EXPN list cut", "250-Ann <ann@x.org>\r\n250-Bob <bob@x.org>\r\n",
         [](int32_t h) {
             char buffer[64] = "stale";
             int32_t rc = SMTP_EXPAND(h, "staff", buffer, sizeof buffer);
             EXPECT_STREQ(buffer, "");
             return rc;
         }},
        {"line cut", "25", [](int32_t h) { return SMTP_NOOP(h); }},
        {"line without its LF", "250 ok\r", [](int32_t h) { return SMTP_NOOP(h); }},
        {"HELP text cut", "214-commands:\r\n214-  HELO\r\n",
         [](int32_t h) {
             char buffer[64];
             return SMTP_HELP(h, "", buffer, sizeof buffer);
         }},
    };
    for (const auto& c : cases) {
        FakeServer server;
        server.Send("220 hi\r\n").Reply("250 hello\r\n").ReadLine().Send(c.reply).EndOutput();
        int32_t h = SmtpLogin(server);
        ASSERT_GT(h, 0) << c.name;
        EXPECT_EQ(c.call(h), -1) << c.name;
        EXPECT_EQ(LastMsg(), kSevered) << c.name;
        ExpectGivenUp(server, h, SmtpCommands(), c.name);
        SMTP_QUIT(h);
    }
}

// Silence is not an end: the call fails after the time-out with today's messages, and the
// session stays, so the next command goes out and is answered.
TEST(ConnectionEnd, SilenceKeepsTheSession) {
    {
        FakeServer server;
        server.Send("220 hi\r\n").Reply("250 hello\r\n").ReadLine().Send("250-first\r\n");
        server.ReadLine().Send("250 ok\r\n").Silence();
        int32_t h = SmtpLogin(server);
        ASSERT_GT(h, 0);
        SMTP_SETTIMEOUT(h, 1);
        EXPECT_EQ(SMTP_NOOP(h), -1);
        EXPECT_EQ(LastMsg(), kEmptyReply);
        EXPECT_EQ(SMTP_NOOP(h), 0);
        EXPECT_EQ(SmtpReply(h), "250 ok\r\n");
        EXPECT_EQ(server.Received(), "HELO client.example\r\nNOOP\r\nNOOP\r\n");
        QuickQuit(h);
    }
    {
        FakeServer server;
        LogInScript(server)
            .ReadLine()
            .Send("+OK 1 msg\r\n1 100\r\n")
            .ReadLine()
            .Send("+OK noop\r\n");
        server.Silence();
        int32_t h = LogIn(server);
        ASSERT_GT(h, 0);
        POP3_SETTIMEOUT(h, 1);
        EXPECT_EQ(POP3_LISTMAILS(h), 1); // the lines read before the time-out
        EXPECT_EQ(LastMsg(), "I2105 +OK 1 msg\r\n");
        EXPECT_EQ(POP3_NOOP(h), 0);
        EXPECT_EQ(server.Received(), std::string(kLoggedIn) + "LIST\r\nNOOP\r\n");
        QuickPop3Quit(h);
    }
}
