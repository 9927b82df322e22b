// SPDX-License-Identifier: MIT
// The progress hook: what it hears while a message is sent or retrieved, against the scripted
// fake server. The server pauses in the middle of each transfer, so the hook has its chance to be
// called before the end; the pacing is judged from the times the hook itself records.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/pop3_fake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

using namespace vellum::test;
using namespace std::chrono_literals;

namespace {

struct Call {
    int64_t done;
    int64_t total;
    std::chrono::steady_clock::time_point at;
};

void Record(int64_t done, int64_t total, void* context) {
    static_cast<std::vector<Call>*>(context)->push_back(
        {done, total, std::chrono::steady_clock::now()});
}

// Sets the hook for one test and removes it again.
struct ScopedProgress {
    std::vector<Call> calls;
    ScopedProgress() { SMTP_SETPROGRESSHOOK(&Record, &calls); }
    ~ScopedProgress() { SMTP_SETPROGRESSHOOK(nullptr, nullptr); }
    ScopedProgress(const ScopedProgress&) = delete;
    ScopedProgress& operator=(const ScopedProgress&) = delete;
};

// Every call tells more than the one before; calls before the last are at least an interval
// apart (less a generous margin for the hook's own clock reading), and the last tells `done`.
void ExpectPaced(const std::vector<Call>& calls, int64_t done, int64_t total) {
    ASSERT_FALSE(calls.empty());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].total, total) << "call " << i;
        if (i == 0) continue;
        EXPECT_GT(calls[i].done, calls[i - 1].done) << "call " << i;
        if (i + 1 < calls.size()) {
            EXPECT_GE(calls[i].at - calls[i - 1].at, 40ms) << "call " << i;
        }
    }
    EXPECT_EQ(calls.back().done, done);
}

// The data phase as the server saw it: from after DATA's line to the end mark, both included.
std::string DataPhase(const std::string& wire) {
    std::size_t data = wire.find("DATA\r\n");
    std::size_t end = wire.find("\r\n.\r\n", data);
    if (data == std::string::npos || end == std::string::npos) return {};
    return wire.substr(data + 6, end + 5 - data - 6);
}

FakeServer& SmtpScript(FakeServer& server, int accepted) {
    server.Send("220 fake\r\n").Reply("250 hello\r\n");
    for (int i = 0; i < accepted; ++i)
        server.Reply("250 ok\r\n");
    // Socket buffers fill while the server waits, so the sending takes a while.
    return server.Reply("354 go ahead\r\n")
        .Pause(300ms)
        .ReadUntil("\r\n.\r\n")
        .Send("250 queued\r\n");
}

struct SendCase {
    const char* name;
    std::size_t attachmentBytes; // 0: no attachment
    const char* body;
    bool composed; // SMTP_SENDMAIL; otherwise OPENDATA / WRITEDATA / CLOSEDATA (size unknown)
};

class SendProgress : public ::testing::TestWithParam<SendCase> {};

const SendCase kSendCases[] = {
    {"LargeAttachment", 6 << 20, "See the file.\r\n", true},
    {"AttachmentOfOneLine", 57, "x", true},
    {"EmptyAttachment", 0, ".dot\nbare LF\rbare CR", true},
    {"BodyOnly", std::string::npos, ".leading dot\nand \xc3\xa9 bytes above 127\r\n", true},
    {"CallerWrittenData", std::string::npos, "line\r\n.dot\r\n", false},
};

} // namespace

TEST_P(SendProgress, CountsTheDataPhaseAndEndsAtItsSize) {
    const SendCase& c = GetParam();
    TempDir dir;
    const bool attached = c.attachmentBytes != std::string::npos;
    const auto file = dir / "payload.bin";
    if (attached) WriteFile(file, RandomBytes(c.attachmentBytes, 7));
    FakeServer server;
    SmtpScript(server, 2);
    ScopedProgress progress;
    int32_t h = SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), "Jane", "jane", "client.example");
    ASSERT_GT(h, 0) << LastMsg();
    if (c.composed) {
        ASSERT_EQ(SMTP_SENDMAIL(h, "bob@x.org", "", "", "Progress", c.body,
                                attached ? file.c_str() : "", nullptr),
                  0)
            << LastMsg();
    } else {
        ASSERT_EQ(SMTP_INITMAIL(h), 0);
        ASSERT_EQ(SMTP_TO(h, "bob@x.org"), 0);
        ASSERT_EQ(SMTP_OPENDATA(h), 0);
        ASSERT_EQ(SMTP_WRITEDATA(h, c.body), 0);
        ASSERT_EQ(SMTP_CLOSEDATA(h), 0) << LastMsg();
    }
    QuickQuit(h);
    const int64_t wire = static_cast<int64_t>(DataPhase(server.Received()).size());
    ASSERT_GT(wire, 0);
    ExpectPaced(progress.calls, wire, c.composed ? wire : -1);
}

INSTANTIATE_TEST_SUITE_P(Progress, SendProgress, ::testing::ValuesIn(kSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SendProgress, NoHookNoCallsAndAHookRemovedIsNotCalled) {
    FakeServer server;
    SmtpScript(server, 2);
    std::vector<Call> calls;
    SMTP_SETPROGRESSHOOK(&Record, &calls);
    EXPECT_EQ(SMTP_SETPROGRESSHOOK(nullptr, &calls), 0);
    int32_t h = SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), "Jane", "jane", "client.example");
    ASSERT_GT(h, 0) << LastMsg();
    ASSERT_EQ(SMTP_SENDMAIL(h, "bob@x.org", "", "", "s", "body", "", nullptr), 0) << LastMsg();
    QuickQuit(h);
    EXPECT_TRUE(calls.empty());
}

namespace {

// A message in the stuffed wire form of a RETR answer, sent in `pieces` segments with pauses
// between them.
FakeServer& RetrAnswer(FakeServer& server, const std::string& status, const std::string& stuffed,
                       int pieces) {
    server.Reply(status);
    const std::size_t step = stuffed.size() / pieces + 1;
    for (std::size_t at = 0; at < stuffed.size(); at += step) {
        server.Send(stuffed.substr(at, step));
        server.Pause(70ms);
    }
    return server.Send(".\r\n");
}

std::string Message(std::size_t lines) {
    std::string message = "Subject: big\r\n\r\n";
    std::mt19937 random(3);
    for (std::size_t i = 0; i < lines; ++i) {
        std::string line(60 + random() % 16, 'a' + static_cast<char>(random() % 26));
        message += line + "\r\n";
    }
    return message;
}

std::string Stuff(const std::string& message) {
    std::string out;
    bool start = true;
    for (char c : message) {
        if (start && c == '.') out += '.';
        out += c;
        start = c == '\n';
    }
    return out;
}

struct RetrCase {
    const char* name;
    const char* status; // %zu: the message size
    bool listFirst;     // LIST n before RETR
    bool intoFile;      // POP3_RETRIEVEINTOFILE; else POP3_RETRIEVEMAIL
    bool knownTotal;
};

const RetrCase kRetrCases[] = {
    {"OctetsLineIntoFile", "+OK %zu octets\r\n", false, true, true},
    {"OctetsLineStored", "+OK %zu octets\r\n", false, false, true},
    {"ListedSizeIntoFile", "+OK message follows\r\n", true, true, true},
    {"NoSizeAnywhere", "+OK\r\n", false, true, false},
};

class RetrProgress : public ::testing::TestWithParam<RetrCase> {};

} // namespace

TEST_P(RetrProgress, CountsTheMessageAndEndsAtItsSize) {
    const RetrCase& c = GetParam();
    const std::string message = Message(20000) + ".a dotted line\r\n";
    char status[64];
    std::snprintf(status, sizeof status, c.status, message.size());
    char listed[64];
    std::snprintf(listed, sizeof listed, "+OK 1 %zu\r\n", message.size());
    FakeServer server;
    LogInScript(server);
    if (c.listFirst) server.Reply(listed);
    RetrAnswer(server, status, Stuff(message), 5);
    TempDir dir;
    ScopedProgress progress;
    int32_t h = LogIn(server);
    ASSERT_GT(h, 0) << LastMsg();
    if (c.listFirst) {
        ASSERT_EQ(POP3_GETMAILSIZE(h, 1), static_cast<int32_t>(message.size()));
    }
    const auto out = dir / "m.eml";
    int32_t got =
        c.intoFile ? POP3_RETRIEVEINTOFILE(h, 1, out.c_str(), 1) : POP3_RETRIEVEMAIL(h, 1);
    EXPECT_EQ(got, static_cast<int32_t>(message.size())) << LastMsg();
    QuickPop3Quit(h);
    const int64_t size = static_cast<int64_t>(message.size());
    ExpectPaced(progress.calls, size, c.knownTotal ? size : -1);
    EXPECT_GE(progress.calls.size(), 2u) << "the pauses leave room for calls before the end";
}

INSTANTIATE_TEST_SUITE_P(Progress, RetrProgress, ::testing::ValuesIn(kRetrCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RetrProgress, AnAnswerCutOffEndsWithWhatArrived) {
    const std::string message = Message(100);
    const std::size_t cut = message.find("\r\n", 1000) + 2; // whole lines arrive
    FakeServer server;
    LogInScript(server);
    server.Reply("+OK " + std::to_string(message.size()) + " octets\r\n")
        .Send(message.substr(0, cut))
        .Close();
    ScopedProgress progress;
    int32_t h = LogIn(server);
    ASSERT_GT(h, 0) << LastMsg();
    EXPECT_EQ(POP3_RETRIEVEMAIL(h, 1), -1);
    QuickPop3Quit(h);
    ExpectPaced(progress.calls, static_cast<int64_t>(cut), static_cast<int64_t>(message.size()));
}
