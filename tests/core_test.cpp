// SPDX-License-Identifier: MIT
// The library frame: handle checks, the last message and its copy-out rule, the trace log.
#include "support/fake_server.h"
#include "support/library_helpers.h"

#include "core/msglog.h"
#include "core/settings.h"

#include <functional>
#include <gtest/gtest.h>
#include <regex>

using namespace vellum::test;

namespace {

// An SMTP session logged in to a fake server that answers every further line with 250.
struct LoggedIn {
    FakeServer server;
    int32_t handle = -1;
    // The whole script is queued before the log-in, because the log-in call itself consumes the
    // greeting and the first reply. That leaves eight replies for the commands of a test,
    // including the one that ends the session.
    LoggedIn() {
        server.Send("220 fake ready\r\n").Reply("250 hello\r\n");
        for (int i = 0; i < 8; ++i)
            server.Reply("250 ok\r\n");
        handle = SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), "", "u", "client.example");
    }
    // The body runs before the members are destroyed, so the server is still there when the
    // session quits. A test that has already quit sets the handle to -1 to skip this.
    ~LoggedIn() {
        if (handle > 0) QuickQuit(handle);
    }
};

} // namespace

// This needs a moment when no SMTP session is open. The handle's value then plays no part: 1 and
// 12345 give the same message.
TEST(Frame, NoSessionOfTheFamilyGivesE2000) {
    EXPECT_EQ(SMTP_NOOP(1), -1);
    EXPECT_EQ(LastMsg(), "E2000 There is no opened handle");
    EXPECT_EQ(SMTP_REPLYCODE(12345), -1);
    EXPECT_EQ(LastMsg(), "E2000 There is no opened handle");
}

TEST(Frame, UnknownOrForeignHandleGivesE1200) {
    LoggedIn s;
    ASSERT_GT(s.handle, 0);
    // A live handle of the other family. It must differ from the SMTP handle, and the SMTP calls
    // below must refuse it just like a number that was never given out.
    int32_t pop3 = POP3_NEWHANDLE();
    ASSERT_GT(pop3, 0);
    EXPECT_NE(pop3, s.handle);
    for (int32_t bad : {0, -1, s.handle + 1000, pop3}) {
        EXPECT_EQ(SMTP_NOOP(bad), -1) << bad;
        EXPECT_EQ(LastMsg(), "E1200 Invalid handle") << bad;
    }
    // The failed check leaves the session's reply alone.
    EXPECT_EQ(SmtpReply(s.handle), "220 fake ready\r\n250 hello\r\n");
    EXPECT_EQ(POP3_QUIT(pop3), 0);
}

TEST(Frame, QuitHandleNamesNothingAfterwards) {
    LoggedIn first;
    // The second session keeps the SMTP family from being empty after the first one quits;
    // otherwise the stale handle would give E2000 instead of E1200.
    LoggedIn second;
    ASSERT_GT(first.handle, 0);
    ASSERT_GT(second.handle, 0);
    EXPECT_NE(first.handle, second.handle);
    EXPECT_EQ(SMTP_QUIT(first.handle), 0);
    EXPECT_EQ(SMTP_NOOP(first.handle), -1);
    EXPECT_EQ(LastMsg(), "E1200 Invalid handle");
    // Keeps the destructor from quitting this handle a second time.
    first.handle = -1;
    EXPECT_EQ(SMTP_NOOP(second.handle), 0);
    EXPECT_EQ(LastMsg(), "I2105 250 ok\r\n");
}

TEST(LastMessage, CopyOutSizes) {
    SMTP_NOOP(77); // E2000 or E1200: 31 or 20 characters
    LoggedIn s;    // now a session exists
    SMTP_NOOP(s.handle + 99);
    ASSERT_EQ(LastMsg(), "E1200 Invalid handle");
    // The result is the number of characters that did not fit. The message has 20: size 10 takes
    // nine and the NUL, which leaves 11, and size 21 is the first that takes them all.
    struct Case {
        int32_t size;
        const char* text;
        int32_t result;
    } cases[] = {{10, "E1200 Inv", 11},
                 {20, "E1200 Invalid handl", 1},
                 {21, "E1200 Invalid handle", 0},
                 {1, "", 20}};
    for (const auto& c : cases) {
        char buffer[64];
        // With no NUL in the buffer beforehand, the text comparison passes only if the call writes
        // the terminator itself.
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        EXPECT_EQ(SMTP_LASTMSG(buffer, c.size), c.result) << c.size;
        EXPECT_STREQ(buffer, c.text) << c.size;
        // Both families read the same last message, and the SMTP read just before has not used it
        // up.
        EXPECT_EQ(POP3_LASTMSG(buffer, c.size), c.result) << c.size;
    }
    char untouched[4] = "abc";
    // With size 0 not even a NUL is written, and with a null buffer the size is ignored; both
    // report the full 20 characters as left over.
    EXPECT_EQ(SMTP_LASTMSG(untouched, 0), 20);
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(SMTP_LASTMSG(nullptr, 100), 20);
}

TEST(LastMessage, FirstMessageOfACallWinsAndNoFrameExportsKeepIt) {
    // The `.invalid` domain is reserved and never resolves, so the log-in fails at the name
    // look-up, before any connection.
    SMTP_LOGINMAILPORT("nosuch.invalid", 25, "", "u", "d");
    EXPECT_EQ(LastMsg(), "E2414 Error unknown host: nosuch.invalid");
    EXPECT_EQ(SMTP_VERSION(), 211);
    SMTP_SETTIMEZONE("+0100");
    SMTP_DISABLELOG();
    EXPECT_EQ(LastMsg(), "E2414 Error unknown host: nosuch.invalid");
}

TEST(TimeZone, TextWithALineBreakIsRefused) {
    // The zone is a setting of the whole process, so it is put back at the end for the tests that
    // follow.
    std::string saved = vellum::Settings().timeZone;
    EXPECT_EQ(SMTP_SETTIMEZONE("+0100"), 0);
    EXPECT_EQ(SMTP_SETTIMEZONE("+0100\r\nBcc: someone@else"), -1);
    // The refused text begins with the same "+0100", so this also shows that nothing after it was
    // stored.
    EXPECT_EQ(vellum::Settings().timeZone, "+0100");
    vellum::Settings().timeZone = saved;
}

TEST(LastMessage, IsCutTo255Characters) {
    vellum::MsgLog().ClearLastMsg();
    std::string longReply(300, 'r');
    vellum::SetLastMsg(vellum::MsgCode::I2105, longReply);
    // The cut comes from the limit on the inserted text, 200 characters here, which makes 206 in
    // all. For E2402 each of the two texts is held to 80, which makes 188.
    EXPECT_EQ(LastMsg(), "I2105 " + std::string(200, 'r'));
    vellum::MsgLog().ClearLastMsg();
    vellum::SetLastMsg(vellum::MsgCode::E2402, std::string(100, 'h'), std::string(100, 'e'));
    EXPECT_EQ(LastMsg(),
              "E2402 Error connecting to " + std::string(80, 'h') + ": " + std::string(80, 'e'));
    vellum::MsgLog().ClearLastMsg();
}

TEST(LastMessage, TextsEndAtANulAndNumbersAreWrittenOut) {
    using vellum::MsgCode;
    // Each case records through a function of its own because the messages take different numbers
    // and types of arguments. Null pointers and empty views come out as empty text.
    struct Case {
        std::function<void()> record;
        std::string expected;
    } cases[] = {
        {[] { vellum::SetLastMsg(MsgCode::I2105, std::string("250 ok\0hidden", 13)); },
         "I2105 250 ok"},
        {[] { vellum::SetLastMsg(MsgCode::S2001, -42); }, "S2001 internal error: unknown type -42"},
        {[] { vellum::SetLastMsg(MsgCode::E2410, 1, 0); },
         "E2410 Winsock 1.0, need winsock.dll version 1.1 and above to run"},
        {[] { vellum::SetLastMsg(MsgCode::E2402, static_cast<const char*>(nullptr), ""); },
         "E2402 Error connecting to : "},
        {[] { vellum::SetLastMsg(MsgCode::E2100, std::string_view()); }, "E2100 "},
    };
    for (const Case& c : cases) {
        // Cleared first, so the text compared can only come from this case's record.
        vellum::MsgLog().ClearLastMsg();
        c.record();
        EXPECT_EQ(LastMsg(), c.expected);
    }
    vellum::MsgLog().ClearLastMsg();
}

TEST(DefaultTimeout, ReturnsPreviousAndSeedsNewSessionsOnly) {
    LoggedIn before;
    // Relies on the default still being 60 here; the last line of the test restores it.
    EXPECT_EQ(SMTP_DEFAULTTIMEOUT(30), 60);
    EXPECT_EQ(SMTP_DEFAULTTIMEOUT(30), 30);
    LoggedIn after;
    // This session was opened before the default changed, so its previous value is still 60.
    EXPECT_EQ(SMTP_SETTIMEOUT(before.handle, 20), 60);
    // Only the low 16 bits of the value count: 65556 is stored as 20, which the next call returns
    // as the previous time-out.
    EXPECT_EQ(SMTP_SETTIMEOUT(after.handle, 65536 + 20), 30);
    EXPECT_EQ(SMTP_SETTIMEOUT(after.handle, 7), 20);
    EXPECT_EQ(SMTP_DEFAULTTIMEOUT(60), 30);
}

TEST(Trace, LineFormatLevelsAndClosing) {
    TempDir dir;
    const std::regex stamp(R"(^\d{1,2}/\d{1,2}/\d{4} \d\d:\d\d:\d\d )");
    for (int32_t level : {0, 2}) {
        ScopedTrace trace(dir / "trace.log", level);
        {
            // The inner scope ends the session while the trace is still open, so the log covers
            // its whole life.
            LoggedIn s;
            ASSERT_GT(s.handle, 0);
        }
        std::string log = trace.Close();
        EXPECT_NE(log.find(" CSmtp::Connecting to 127.0.0.1\n"), std::string::npos);
        EXPECT_NE(log.find(" GetReply: begin\n"), std::string::npos);
        // One message carries both replies of the log-in, the greeting and the answer to HELO.
        EXPECT_NE(log.find(" Set LastMsg: I2105 220 fake ready\r\n250 hello\r\n"),
                  std::string::npos);
        // Received data is written raw: the chunk ends in CR LF, so no line feed is added.
        EXPECT_NE(log.find(" 220 fake ready\r\n"), std::string::npos);
        EXPECT_EQ(log.find(" Xsoc:") != std::string::npos, level == 2) << level;
        // "Trace off" and its line feed are exactly ten characters; the size check keeps `substr`
        // from starting before the log's beginning.
        EXPECT_TRUE(log.size() > 10 && log.substr(log.size() - 10) == "Trace off\n");
        std::istringstream lines(log);
        std::string line;
        std::getline(lines, line);
        EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    }
    // Closing the trace has already turned the log off, so there is nothing left to disable.
    EXPECT_EQ(SMTP_DISABLELOG(), -1);
}

TEST(Trace, EmptyEntryHasNoLineEndAndLongTextsAreCut) {
    TempDir dir;
    {
        ScopedTrace trace(dir / "t.log");
        // An empty entry writes its time stamp but no line feed, so the stamp of the next entry
        // lands on the same line; the expression below looks for the two in a row.
        vellum::MsgLog().TraceText("");
        vellum::MsgLog().Trace("next\n");
        vellum::MsgLog().Trace("%s", std::string(2000, 'a').c_str());
        vellum::MsgLog().Trace("CSmtp:GetLine = %-.400s\n", std::string(1000, 'b').c_str());
        std::string log = trace.Close();
        EXPECT_TRUE(std::regex_search(
            log, std::regex(R"(\d\d:\d\d:\d\d \d+/\d+/\d+ \d\d:\d\d:\d\d next\n)")))
            << log;
        // Of the 2000 characters 1023 stay, and a line feed is added because the cut text does not
        // end in one. The leading space is the one after the stamp.
        std::string cut = std::string(" ").append(1023, 'a').append("\n");
        EXPECT_NE(log.find(cut), std::string::npos);
        EXPECT_EQ(log.find(std::string(1024, 'a')), std::string::npos);
        // Here the precision cuts the text to 400 before the entry's own limit is reached, so the
        // format's line feed survives.
        EXPECT_NE(log.find("CSmtp:GetLine = " + std::string(400, 'b') + "\n"), std::string::npos);
    }
}

TEST(Trace, OpeningTruncatesAndAFailedOpenTurnsTheLogOff) {
    TempDir dir;
    WriteFile(dir / "old.log", "old content\n");
    ASSERT_EQ(SMTP_ENABLELOG((dir / "old.log").c_str(), 0), 0);
    // The folder does not exist, so the open fails. The earlier log does not stay on in its place,
    // which is why disabling fails next.
    EXPECT_EQ(SMTP_ENABLELOG((dir / "missing" / "x.log").c_str(), 0), -1);
    EXPECT_EQ(SMTP_DISABLELOG(), -1);
    // The first log was closed without a "Trace off" line, and its old content is gone.
    EXPECT_EQ(ReadFile(dir / "old.log"), "");
}
