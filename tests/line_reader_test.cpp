// SPDX-License-Identifier: MIT
// The line reader at the edges of its receives: lines, line ends, NUL bytes, dots and the
// terminating line split across segments and across the 64 KiB a receive takes, the reply after
// an answer's end, stale bytes before a command.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/pop3_fake.h"

#include "smtp/smtp_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vellum::test;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kReceive = 64 * 1024; // what one receive of the reader asks for
constexpr std::size_t kCap = 1 << 20;       // the line cap

std::string Bytes(const char* text, std::size_t size) {
    return std::string(text, size);
}

// `text` cut into segments of the given sizes, taken in turn until it is used up.
std::vector<std::string> Cut(const std::string& text, const std::vector<std::size_t>& sizes) {
    std::vector<std::string> segments;
    for (std::size_t at = 0, i = 0; at < text.size(); ++i) {
        std::size_t size = std::min(sizes[i % sizes.size()], text.size() - at);
        segments.push_back(text.substr(at, size));
        at += size;
    }
    return segments;
}

// Lines of every length from 0 to a few hundred bytes, some starting with one dot or two, some
// with NUL bytes or a lone LF inside: as sent (dot-stuffed, with the terminating line) and as
// stored.
struct Message {
    std::string wire;
    std::string stored;
};
Message ManyLines(std::size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    Message m;
    while (m.stored.size() < bytes) {
        std::string line(random() % 300, 'x');
        for (char& c : line)
            c = static_cast<char>('a' + random() % 26);
        switch (random() % 8) {
        case 0:
            line.insert(0, ".");
            break;
        case 1:
            line.insert(0, "..");
            break;
        case 2:
            line += std::string(1, '\0') + "nul";
            break;
        case 3:
            line += "\nlone";
            break;
        }
        m.stored += line + "\r\n";
        m.wire += (line.starts_with(".") ? "." : "") + line + "\r\n";
    }
    m.wire += ".\r\n";
    return m;
}

struct AnswerCase {
    std::string name;
    std::vector<std::string> segments; // the answer after its "+OK" line, one segment each
    std::string stored;                // what reaches the file
};

std::vector<AnswerCase> AnswerCases() {
    const std::string fill(kReceive - 1, 'f'); // a line that fills a receive but for its CR
    std::vector<AnswerCase> cases = {
        {"CR and LF in two receives", {fill + "\r", "\nnext\r\n.\r\n"}, fill + "\r\nnext\r\n"},
        {"CR LF split in a short line", {"ab\r", "\ncd\r\n.\r\n"}, "ab\r\ncd\r\n"},
        {"stuffed dot starts a segment", {"line\r\n", "..dot\r\n.\r\n"}, "line\r\n.dot\r\n"},
        {"stuffed dot after a split line end", {"line\r", "\n.", ".x\r\n.\r\n"}, "line\r\n.x\r\n"},
        {"dot of the terminating line alone", {"a\r\n.", "\r\n"}, "a\r\n"},
        {"terminating line split in its line end", {"a\r\n.\r", "\n"}, "a\r\n"},
        {"dot and CR that end nothing", {"a\r\n.\r", "x\r\n.\r\n"}, "a\r\n\rx\r\n"},
        {"lone LF before a dot", {"a\n", ".b\r\n.\r\n"}, "a\n.b\r\n"},
        {"NUL bytes on both sides of a boundary",
         {Bytes("a\0", 2), Bytes("\0b\r\n.\r\n", 7)},
         Bytes("a\0\0b\r\n", 6)},
        {"NUL as the last byte of a receive",
         {std::string(kReceive - 1, 'n') + Bytes("\0", 1), "\r\n.\r\n"},
         std::string(kReceive - 1, 'n') + Bytes("\0\r\n", 3)},
        {"line across the receive boundary",
         {std::string(kReceive - 10, 'p') + "\r\n" + std::string(100, 'q'),
          std::string(100, 'r') + "\r\n.\r\n"},
         std::string(kReceive - 10, 'p') + "\r\n" + std::string(100, 'q') + std::string(100, 'r') +
             "\r\n"},
        {"stuffed dot right after the receive boundary",
         {std::string(kReceive - 2, 's') + "\r\n", "..t\r\n.\r\n"},
         std::string(kReceive - 2, 's') + "\r\n.t\r\n"},
        // Over the line cap: pieces of it are no line starts, wherever the receives end.
        {"line over the cap starting with a dot",
         Cut("." + std::string(kCap - 1, 'u') + ".v\r\n..w\r\n.\r\n", {kReceive}),
         std::string(kCap - 1, 'u') + ".v\r\n.w\r\n"},
        {"CR at the cap, LF after it",
         Cut(std::string(kCap - 1, 'c') + "\r\n.\r\n", {kReceive - 1, kReceive + 1}),
         std::string(kCap - 1, 'c') + "\r\n"},
    };
    const Message many = ManyLines(3 * kReceive, 7);
    cases.push_back({"many lines in one segment", {many.wire}, many.stored});
    cases.push_back({"many lines in odd segments",
                     Cut(many.wire, {1, 2, 3, 7, 4093, kReceive - 1, kReceive, kReceive + 1}),
                     many.stored});
    return cases;
}

// Every case reaches its file unchanged, read with the trace off (whole lines at once) and on
// (line by line); the session stays in step: the next reply is the next command's.
TEST(LineReader, AnswersAcrossReceiveBoundaries) {
    TempDir dir;
    for (bool traced : {false, true}) {
        for (const AnswerCase& c : AnswerCases()) {
            const std::string context = c.name + (traced ? ", traced" : "");
            FakeServer server;
            LogInScript(server).ReadLine().Send("+OK\r\n").Pause(20ms);
            for (const std::string& segment : c.segments)
                server.Send(segment).Pause(2ms);
            server.Reply("+OK next\r\n");
            std::unique_ptr<ScopedTrace> trace;
            if (traced) trace = std::make_unique<ScopedTrace>(dir / "trace.log");
            int32_t h = LogIn(server);
            ASSERT_GT(h, 0) << context;
            const std::string file = (dir / "m.eml").string();
            EXPECT_EQ(POP3_RETRIEVEINTOFILE(h, 1, file.c_str(), 1),
                      static_cast<int32_t>(c.stored.size()))
                << context << ": " << LastMsg();
            EXPECT_TRUE(ReadFile(file) == c.stored) << context;
            EXPECT_EQ(POP3_NOOP(h), 0) << context;
            EXPECT_EQ(Pop3Reply(h), "+OK next\r\n") << context;
            QuickPop3Quit(h);
        }
    }
}

// What follows the terminating line in its segment is no reply to the next command.
TEST(LineReader, BytesAfterTheTerminatingLineAreDropped) {
    for (bool traced : {false, true}) {
        TempDir dir;
        FakeServer server;
        LogInScript(server).Reply("+OK\r\nbody\r\n.\r\n+OK stale\r\n").Reply("+OK next\r\n");
        std::unique_ptr<ScopedTrace> trace;
        if (traced) trace = std::make_unique<ScopedTrace>(dir / "trace.log");
        int32_t h = LogIn(server);
        ASSERT_GT(h, 0);
        const std::string file = (dir / "m.eml").string();
        EXPECT_EQ(POP3_RETRIEVEINTOFILE(h, 1, file.c_str(), 1), 6) << traced;
        EXPECT_EQ(ReadFile(file), "body\r\n") << traced;
        EXPECT_EQ(POP3_NOOP(h), 0) << traced;
        EXPECT_EQ(Pop3Reply(h), "+OK next\r\n") << traced;
        QuickPop3Quit(h);
    }
}

// Continuation lines of every length up to a few hundred bytes, over three receives' worth.
std::string LongReply() {
    std::string reply;
    for (std::size_t n = 0; reply.size() < 3 * kReceive; ++n)
        reply += "250-" + std::string(n % 300, 'l') + "\r\n";
    return reply + "250 end\r\n";
}

TEST(LineReader, RepliesAcrossReceiveBoundaries) {
    struct Case {
        const char* name;
        std::vector<std::string> segments;
        int16_t noop;
        std::string reply;
    } cases[] = {
        {"CR and LF in two segments", {"250 ok\r", "\n"}, 0, "250 ok\r\n"},
        {"code split", {"25", "0 ok\r\n"}, 0, "250 ok\r\n"},
        {"continuation split at the next code",
         {"250-a\r\n25", "0 b\r\n"},
         0,
         "250-a\r\n250 b\r\n"},
        {"NUL bytes at a boundary",
         {Bytes("250 a\0", 6), Bytes("\0b\r\n", 4)},
         0,
         Bytes("250 a\0\0b\r\n", 10)},
        {"reply followed by stale bytes in its segment",
         {"250 ok\r\n250 stale\r\n"},
         0,
         "250 ok\r\n"},
        {"continuation lines over several receives", {LongReply()}, 0, LongReply()},
    };
    for (const Case& c : cases) {
        FakeServer server;
        server.Send("220 hi\r\n").Reply("250 hello\r\n").ReadLine();
        for (const std::string& segment : c.segments)
            server.Send(segment).Pause(20ms);
        server.Reply("250 next\r\n");
        vellum::CSmtp session("", "u", "d");
        ASSERT_EQ(session.Connect("127.0.0.1", server.Port()), 0) << c.name;
        session.ClearReply();
        EXPECT_EQ(session.Noop(), c.noop) << c.name;
        EXPECT_TRUE(session.Reply() == c.reply) << c.name;
        session.ClearReply();
        EXPECT_EQ(session.Noop(), 0) << c.name;
        EXPECT_EQ(session.Reply(), "250 next\r\n") << c.name;
    }
}

// A reply over the line cap whose CR and LF come in two receives is read to its end; the
// command fails and the next one is in step.
TEST(LineReader, OverLongReplySplitAtItsLineEnd) {
    const std::string reply = "250 " + std::string(kCap, 'x') + "\r\n";
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").ReadLine();
    for (const std::string& segment : Cut(reply, {reply.size() - 1}))
        server.Send(segment).Pause(20ms);
    server.Reply("250 next\r\n");
    int32_t h = SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), "", "u", "d");
    ASSERT_GT(h, 0);
    EXPECT_EQ(SMTP_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), "W0302 Internal buffer not big enough, reply truncated");
    EXPECT_EQ(SMTP_NOOP(h), 0);
    EXPECT_EQ(SmtpReply(h), "250 next\r\n");
    QuickQuit(h);
}

// A reply that comes only after its command gave up waiting is dropped before the next command
// goes out, however empty the reader's buffer was.
TEST(LineReader, LateReplyIsDroppedBeforeTheNextCommand) {
    std::atomic<bool> lateSent{false};
    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").ReadLine().Pause(1300ms);
    server.Send("250 late\r\n").Do([&] { lateSent = true; }).Reply("250 second\r\n");
    int32_t h = SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), "", "u", "d");
    ASSERT_GT(h, 0);
    SMTP_SETTIMEOUT(h, 1);
    EXPECT_EQ(SMTP_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), "E2308 Error reading reply. Reply buffer is Empty.");
    for (int i = 0; i < 500 && !lateSent; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(lateSent);
    std::this_thread::sleep_for(50ms); // the late bytes are on the client's side
    EXPECT_EQ(SMTP_NOOP(h), 0);
    EXPECT_EQ(SmtpReply(h), "250 second\r\n");
    QuickQuit(h);
}

} // namespace
