// SPDX-License-Identifier: MIT
// One table of server faults: each step of a conversation met by each kind of fault. A row says
// what the step's call returns, the message it leaves, and what the next command does: it goes
// out and gets its own answer (the session stayed in step), or fails at once with E2107 and
// sends nothing (the session gave the connection up). Sessions wait 1 s at most; the 50 MB rows
// run in a child process whose peak memory is checked, since the library must not hold a line.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/pop3_fake.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace vellum::test;
using namespace std::chrono_literals;

namespace {

const std::string kOverLong = "W0302 Internal buffer not big enough, reply truncated";
const std::string kNoSession = "E2104 Error establishing session with mail server";

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kHugeMiB = 50;
// A child that held the 50 MB line would grow past this; one that streams it stays far below.
constexpr long kGrowthLimitKb = 32 * 1024;

enum class Step {
    SmtpGreeting,
    SmtpMultiLine,
    SmtpData,
    SmtpEndOfData,
    Pop3Greeting,
    RetrBody,
    ListBody
};
enum class Fault {
    Silence,   // nothing more until the next command, which is answered
    Close,     // the server closes the connection
    Reset,     // the server aborts the connection
    Trickle,   // the whole answer, one byte every 10 ms
    HugeLine,  // 50 MB more on one line, which then ends as it should
    HugeNoEnd, // 50 MB more on one line that never ends: no CR LF, then the server closes
    Nul,       // NUL bytes inside a line
};
enum class Next {
    Answered, // the next command goes out and gets its own answer
    Refused,  // the next command fails with E2107 and sends nothing
    NoHandle, // the log-in made no session
};
// The message a row expects; Ok and NulOk are the step's own.
enum class Msg { Ok, NulOk, Severed, EmptyReply, OverLong, NoSession };

// The step's result in full (the stored size, the number of listing lines, 0 for the others).
constexpr int32_t kWhole = INT32_MIN;

struct StepPlan {
    const char* name;
    bool pop3;
    std::function<void(FakeServer&)> before; // the script up to the step's answer
    std::string head;                        // the step's answer: a fault strikes after head
    std::string tail;
    std::function<void(FakeServer&)> after; // what the log-in still needs after a whole answer
    // Makes the session and brings it to the step: its handle, or -1.
    std::function<int32_t(const FakeServer&)> prepare;
    // The step's call, on a session brought to it (for a greeting, the log-in itself).
    std::function<int32_t(int32_t& handle, const FakeServer&)> call;
    // The whole result, given the bytes the fault added to the answer.
    std::function<int32_t(std::size_t added)> whole;
    std::string okMessage;
    std::string nulMessage;
};

int32_t SmtpLogin(const FakeServer& server) {
    return SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), "", "jane", "client.example");
}

void SmtpReady(FakeServer& server) {
    server.Send("220 hi\r\n").Reply("250 hello\r\n");
}

// The handle once `steps` brought the session to the step; -1 (and no session) otherwise.
int32_t Prepared(int32_t handle, bool (*steps)(int32_t)) {
    if (handle > 0 && steps(handle)) return handle;
    if (handle > 0) QuickQuit(handle);
    return -1;
}

const std::string kRetrStatus = "+OK 44 octets\r\n";
const std::string kRetrBody = "Subject: t\r\n\r\nbody line one\r\nline two\r\n";

const StepPlan& PlanOf(Step step) {
    static const auto none = [](FakeServer&) {};
    static const auto zero = [](std::size_t) { return 0; };
    static const auto smtpSession = [](const FakeServer& server) { return SmtpLogin(server); };
    static const auto pop3Session = [](const FakeServer& server) { return LogIn(server); };
    static const StepPlan plans[] = {
        // The greeting, then HELO: the log-in is the step's call.
        {"SmtpGreeting", false, none, "220 fault.example", " ready\r\n",
         [](FakeServer& s) { s.Reply("250 hello\r\n"); }, [](const FakeServer&) { return -1; },
         [](int32_t& h, const FakeServer& server) {
             h = SmtpLogin(server);
             return h > 0 ? 0 : -1;
         },
         zero, "I2105 220 fault.example ready\r\n250 hello\r\n", "I2105 220 fault.example"},
        // A NOOP answered in three lines; faults strike in the second.
        {"SmtpMultiLine", false,
         [](FakeServer& s) {
             SmtpReady(s);
             s.ReadLine();
         },
         "250-first\r\n250-sec", "ond\r\n250 ok\r\n", none, smtpSession,
         [](int32_t& h, const FakeServer&) { return SMTP_NOOP(h); }, zero,
         "I2105 250-first\r\n250-second\r\n250 ok\r\n", "I2105 250-first\r\n250-sec"},
        // The answer to DATA, after MAIL FROM and RCPT TO.
        {"SmtpData", false,
         [](FakeServer& s) {
             SmtpReady(s);
             s.Reply("250 sender\r\n").Reply("250 recipient\r\n").ReadLine();
         },
         "354 go", " ahead\r\n", none,
         [](const FakeServer& server) {
             return Prepared(SmtpLogin(server), [](int32_t h) {
                 return SMTP_INITMAIL(h) == 0 && SMTP_TO(h, "bob@x.org") == 0;
             });
         },
         [](int32_t& h, const FakeServer&) { return SMTP_OPENDATA(h); }, zero,
         "I2105 354 go ahead\r\n", "I2105 354 go"},
        // The answer to the end of a message written line by line.
        {"SmtpEndOfData", false,
         [](FakeServer& s) {
             SmtpReady(s);
             s.Reply("250 sender\r\n").Reply("250 recipient\r\n").Reply("354 go\r\n");
             s.ReadUntil("\r\n.\r\n");
         },
         "250 queued", " as 1\r\n", none,
         [](const FakeServer& server) {
             return Prepared(SmtpLogin(server), [](int32_t h) {
                 return SMTP_INITMAIL(h) == 0 && SMTP_TO(h, "bob@x.org") == 0 &&
                        SMTP_OPENDATA(h) == 0 && SMTP_WRITEDATA(h, "Subject: t\r\n\r\nbody") == 0;
             });
         },
         [](int32_t& h, const FakeServer&) { return SMTP_CLOSEDATA(h); }, zero,
         "I2105 250 queued as 1\r\n", "I2105 250 queued"},
        // The greeting, then USER and PASS: the log-in of a session from POP3_NEWHANDLE.
        {"Pop3Greeting", true, none, "+OK fault.example", " ready\r\n",
         [](FakeServer& s) { s.Reply("+OK user\r\n").Reply("+OK pass\r\n"); },
         [](const FakeServer&) { return POP3_NEWHANDLE(); },
         [](int32_t& h, const FakeServer& server) {
             return POP3_LOGINPORT(h, "127.0.0.1", server.Port(), "joe", "secret");
         },
         zero, "I2105 +OK fault.example ready\r\n+OK user\r\n+OK pass\r\n",
         "I2105 +OK fault.example"},
        // RETR: faults strike inside a body line.
        {"RetrBody", true, [](FakeServer& s) { LogInScript(s).ReadLine(); },
         kRetrStatus + "Subject: t\r\n\r\nbody line", " one\r\nline two\r\n.\r\n", none,
         pop3Session, [](int32_t& h, const FakeServer&) { return POP3_RETRIEVEMAIL(h, 1); },
         [](std::size_t added) { return static_cast<int32_t>(kRetrBody.size() + added); },
         "I2105 " + kRetrStatus, "I2105 " + kRetrStatus},
        // LIST: faults strike inside the second listing line.
        {"ListBody", true, [](FakeServer& s) { LogInScript(s).ReadLine(); },
         "+OK 2 messages\r\n1 120\r\n2 3", "40\r\n.\r\n", none, pop3Session,
         [](int32_t& h, const FakeServer&) { return POP3_LISTMAILS(h); },
         [](std::size_t) { return 2; }, "I2105 +OK 2 messages\r\n", "I2105 +OK 2 messages\r\n"},
    };
    return plans[static_cast<int>(step)];
}

const char* Name(Fault fault) {
    switch (fault) {
    case Fault::Silence:
        return "Silence";
    case Fault::Close:
        return "Close";
    case Fault::Reset:
        return "Reset";
    case Fault::Trickle:
        return "Trickle";
    case Fault::HugeLine:
        return "HugeLine";
    case Fault::HugeNoEnd:
        return "HugeNoEnd";
    case Fault::Nul:
        return "Nul";
    }
    return "?";
}

struct Row {
    Step step;
    Fault fault;
    int32_t result; // kWhole: the step's whole result
    Msg message;
    Next next;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << PlanOf(row.step).name << " met by " << Name(row.fault);
}

std::string Text(Msg message, const StepPlan& plan) {
    switch (message) {
    case Msg::Ok:
        return plan.okMessage;
    case Msg::NulOk:
        return plan.nulMessage;
    case Msg::Severed:
        return kSevered;
    case Msg::EmptyReply:
        return kEmptyReply;
    case Msg::OverLong:
        return kOverLong;
    case Msg::NoSession:
        return kNoSession;
    }
    return {};
}

// Step, fault, result, message, what the next command does (and a known fault of the library).
// clang-format off
const Row kRows[] = {
    // A greeting that never ends, is cut or too long makes no SMTP session at all.
    {Step::SmtpGreeting, Fault::Silence,   -1,     Msg::EmptyReply, Next::NoHandle},
    {Step::SmtpGreeting, Fault::Close,     -1,     Msg::Severed,    Next::NoHandle},
    {Step::SmtpGreeting, Fault::Reset,     -1,     Msg::Severed,    Next::NoHandle},
    {Step::SmtpGreeting, Fault::Trickle,   0,      Msg::Ok,         Next::Answered},
    {Step::SmtpGreeting, Fault::HugeLine,  -1,     Msg::OverLong,   Next::NoHandle},
    {Step::SmtpGreeting, Fault::HugeNoEnd, -1,     Msg::Severed,    Next::NoHandle},
    {Step::SmtpGreeting, Fault::Nul,       0,      Msg::NulOk,      Next::Answered},

    {Step::SmtpMultiLine, Fault::Silence,   -1,    Msg::EmptyReply, Next::Answered},
    {Step::SmtpMultiLine, Fault::Close,     -1,    Msg::Severed,    Next::Refused},
    {Step::SmtpMultiLine, Fault::Reset,     -1,    Msg::Severed,    Next::Refused},
    {Step::SmtpMultiLine, Fault::Trickle,   0,     Msg::Ok,         Next::Answered},
    {Step::SmtpMultiLine, Fault::HugeLine,  -1,    Msg::OverLong,   Next::Answered},
    {Step::SmtpMultiLine, Fault::HugeNoEnd, -1,    Msg::Severed,    Next::Refused},
    {Step::SmtpMultiLine, Fault::Nul,       0,     Msg::NulOk,      Next::Answered},

    // DATA refused for any reason leaves the envelope open: the next command is NOOP. Accepted,
    // the next command is the end of data.
    {Step::SmtpData, Fault::Silence,   -1,         Msg::EmptyReply, Next::Answered},
    {Step::SmtpData, Fault::Close,     -1,         Msg::Severed,    Next::Refused},
    {Step::SmtpData, Fault::Reset,     -1,         Msg::Severed,    Next::Refused},
    {Step::SmtpData, Fault::Trickle,   0,          Msg::Ok,         Next::Answered},
    {Step::SmtpData, Fault::HugeLine,  -1,         Msg::OverLong,   Next::Answered},
    {Step::SmtpData, Fault::HugeNoEnd, -1,         Msg::Severed,    Next::Refused},
    {Step::SmtpData, Fault::Nul,       0,          Msg::NulOk,      Next::Answered},

    {Step::SmtpEndOfData, Fault::Silence,   -1,    Msg::EmptyReply, Next::Answered},
    {Step::SmtpEndOfData, Fault::Close,     -1,    Msg::Severed,    Next::Refused},
    {Step::SmtpEndOfData, Fault::Reset,     -1,    Msg::Severed,    Next::Refused},
    {Step::SmtpEndOfData, Fault::Trickle,   0,     Msg::Ok,         Next::Answered},
    {Step::SmtpEndOfData, Fault::HugeLine,  -1,    Msg::OverLong,   Next::Answered},
    {Step::SmtpEndOfData, Fault::HugeNoEnd, -1,    Msg::Severed,    Next::Refused},
    {Step::SmtpEndOfData, Fault::Nul,       0,     Msg::NulOk,      Next::Answered},

    // A POP3 session made by POP3_NEWHANDLE stays, unconnected, after a failed log-in.
    {Step::Pop3Greeting, Fault::Silence,   -1,     Msg::NoSession,  Next::Refused},
    {Step::Pop3Greeting, Fault::Close,     -1,     Msg::Severed,    Next::Refused},
    {Step::Pop3Greeting, Fault::Reset,     -1,     Msg::Severed,    Next::Refused},
    {Step::Pop3Greeting, Fault::Trickle,   0,      Msg::Ok,         Next::Answered},
    {Step::Pop3Greeting, Fault::HugeLine,  -1,     Msg::OverLong,   Next::Refused},
    {Step::Pop3Greeting, Fault::HugeNoEnd, -1,     Msg::Severed,    Next::Refused},
    {Step::Pop3Greeting, Fault::Nul,       0,      Msg::NulOk,      Next::Answered},

    // A message body is stored byte for byte, however long its lines: only the status line
    // has the 1 MiB cap.
    {Step::RetrBody, Fault::Silence,   -1,         Msg::Ok,         Next::Answered},
    {Step::RetrBody, Fault::Close,     -1,         Msg::Severed,    Next::Refused},
    {Step::RetrBody, Fault::Reset,     -1,         Msg::Severed,    Next::Refused},
    {Step::RetrBody, Fault::Trickle,   kWhole,     Msg::Ok,         Next::Answered},
    {Step::RetrBody, Fault::HugeLine,  kWhole,     Msg::Ok,         Next::Answered},
    {Step::RetrBody, Fault::HugeNoEnd, -1,         Msg::Severed,    Next::Refused},
    {Step::RetrBody, Fault::Nul,       kWhole,     Msg::NulOk,      Next::Answered},

    // After a time-out the lines read so far count; a cut listing fails.
    {Step::ListBody, Fault::Silence,   1,          Msg::Ok,         Next::Answered},
    {Step::ListBody, Fault::Close,     -1,         Msg::Severed,    Next::Refused},
    {Step::ListBody, Fault::Reset,     -1,         Msg::Severed,    Next::Refused},
    {Step::ListBody, Fault::Trickle,   kWhole,     Msg::Ok,         Next::Answered},
    // FAULT: a listing line is kept whole however long it is (50 MB in memory, and LIST counts
    // it as a line), unlike every other reply line.
    {Step::ListBody, Fault::HugeLine,  -1,         Msg::OverLong,   Next::Answered},
    {Step::ListBody, Fault::HugeNoEnd, -1,         Msg::Severed,    Next::Refused},
    {Step::ListBody, Fault::Nul,       kWhole,     Msg::NulOk,      Next::Answered},
};
// clang-format on

bool Huge(Fault fault) {
    return fault == Fault::HugeLine || fault == Fault::HugeNoEnd;
}

const std::string kNul("\0\0\0", 3);

// The bytes a fault adds to the answer after its head.
std::size_t Added(Fault fault) {
    if (Huge(fault)) return kHugeMiB * kMiB;
    if (fault == Fault::Nul) return kNul.size();
    return 0;
}

// Writes the server's side of a row: up to the step, the faulty answer, and the answer to the
// next command when the session should still be in step.
void Script(FakeServer& server, const StepPlan& plan, const Row& row,
            const std::string& nextAnswer) {
    plan.before(server);
    switch (row.fault) {
    case Fault::Silence:
        server.Send(plan.head).ReadLine().Send(nextAnswer);
        return;
    case Fault::Close:
        server.Send(plan.head).Close();
        return;
    case Fault::Reset:
        // A reset that comes before the client has looked at its connect fails the connect
        // instead (E2402): the greeting's reset waits a moment.
        server.Send(plan.head);
        if (row.step == Step::SmtpGreeting || row.step == Step::Pop3Greeting) server.Pause(200ms);
        server.Reset();
        return;
    case Fault::HugeNoEnd:
        server.Send(plan.head).SendRepeated(std::string(kMiB, 'x'), kHugeMiB).Close();
        return;
    case Fault::Trickle:
        for (char c : plan.head + plan.tail)
            server.Send(std::string(1, c)).Pause(10ms);
        break;
    case Fault::HugeLine:
        server.Send(plan.head).SendRepeated(std::string(kMiB, 'x'), kHugeMiB).Send(plan.tail);
        break;
    case Fault::Nul:
        server.Send(plan.head + kNul + plan.tail);
        break;
    }
    plan.after(server);
    server.Reply(nextAnswer);
}

std::string Shown(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 300)) {
        if (c == '\0')
            out += "\\0";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return text.size() > 300 ? out + "..." : out;
}

// Runs one row and returns what differed from it (empty when nothing did). It uses no test
// assertions, so that a child process can run it and hand the text back.
std::string RunRow(const Row& row) {
    const StepPlan& plan = PlanOf(row.step);
    std::string problems;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) problems += what + "\n";
    };
    auto expectEq = [&](const auto& actual, const auto& wanted, const std::string& what) {
        if (actual == wanted) return;
        if constexpr (std::is_integral_v<std::decay_t<decltype(actual)>>)
            problems +=
                what + ": " + std::to_string(actual) + ", wanted " + std::to_string(wanted) + "\n";
        else
            problems += what + ": \"" + Shown(actual) + "\", wanted \"" + Shown(wanted) + "\"\n";
    };

    ScopedDefaultTimeout timeout(1);
    const std::string nextAnswer = plan.pop3 ? "+OK next\r\n" : "250 next\r\n";
    FakeServer server;
    Script(server, plan, row, nextAnswer);

    int32_t h = plan.prepare(server);
    if (row.step != Step::SmtpGreeting && h <= 0) return "the session did not reach the step\n";
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = plan.call(h, server);
    const auto took = std::chrono::steady_clock::now() - start;
    const int32_t wanted = row.result == kWhole ? plan.whole(Added(row.fault)) : row.result;
    expectEq(result, wanted, "result");
    expectEq(LastMsg(), Text(row.message, plan), "message");
    // One time-out, not one per byte: a bound far above the 1 s wait (the 50 MB rows have the
    // child's bound instead).
    expect(Huge(row.fault) || took < 5s, "the step took too long");

    if (row.next == Next::NoHandle) {
        expectEq(h, -1, "handle");
        if (h > 0) QuickQuit(h);
        return problems;
    }
    // With data open only the end of data may follow; every other step is followed by NOOP.
    const bool dataOpen = row.step == Step::SmtpData && result == 0;
    const std::string nextWire = dataOpen ? "\r\n.\r\n" : "NOOP\r\n";
    auto next = [&] {
        if (plan.pop3) return POP3_NOOP(h);
        return dataOpen ? SMTP_CLOSEDATA(h) : SMTP_NOOP(h);
    };
    if (row.next == Next::Answered) {
        expectEq(next(), 0, "next command");
        expectEq(plan.pop3 ? Pop3Reply(h) : SmtpReply(h), nextAnswer, "its reply");
        const std::string received = server.Received();
        expect(received.size() >= nextWire.size() &&
                   received.compare(received.size() - nextWire.size(), nextWire.size(), nextWire) ==
                       0,
               "the next command was not sent last: \"" + Shown(received) + "\"");
    } else {
        expect(server.WaitClosed(), "the connection was not given up");
        const std::string before = server.Received();
        expectEq(next(), -1, "next command");
        expectEq(LastMsg(), kNoConnection, "its message");
        expectEq(server.Received(), before, "sent after the connection was given up");
    }
    if (plan.pop3)
        QuickPop3Quit(h);
    else
        QuickQuit(h);
    return problems;
}

struct ChildRun {
    std::string problems;
    long growthKb = 0;
};

// Resident size of this process now, KiB.
long ResidentKb() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Set in the child that runs one 50 MB row: there the row runs in the test process itself.
constexpr const char* kChildMark = "VELLUM_FAULT_TABLE_CHILD";

// Runs this row's test again in a child process and waits for it a bounded time. The child
// starts as a copy of this process, so its growth is its peak resident size less the size this
// process has now (small when the row runs alone, as under ctest; after other tests a larger
// start only makes the check weaker). Under AddressSanitizer the child keeps almost no freed
// blocks in quarantine: they would count as resident without being the library's.
ChildRun RunInChild(const std::string& testName) {
    ChildRun run;
    const std::string filter = "--gtest_filter=" + testName;
    std::string asanOptions = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    asanOptions += ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64";
    int fds[2];
    if (::pipe(fds) != 0) return {"pipe failed\n"};
    const long startKb = ResidentKb();
    const pid_t pid = ::fork();
    if (pid < 0) return {"fork failed\n"};
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::setenv(kChildMark, "1", 1);
        ::setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
        ::execl("/proc/self/exe", "vellum_tests", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n <= 0)
            ended = true;
        else
            output.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (!ended) {
        ::kill(pid, SIGKILL);
        run.problems += "the child did not finish within 60 s\n";
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (ended && (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
                  output.find("[  PASSED  ] 1 test.") == std::string::npos))
        run.problems += "the child failed (status " + std::to_string(status) + "):\n" + output;
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage); // the largest child so far: this one, under ctest
    run.growthKb = usage.ru_maxrss - startKb;
    return run;
}

class FaultTable : public testing::TestWithParam<Row> {};

TEST_P(FaultTable, Row) {
    const Row& row = GetParam();
    if (!Huge(row.fault) || std::getenv(kChildMark) != nullptr) {
        EXPECT_EQ(RunRow(row), "");
        return;
    }
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const ChildRun run = RunInChild(std::string(test->test_suite_name()) + "." + test->name());
    EXPECT_EQ(run.problems, "");
    EXPECT_LT(run.growthKb, kGrowthLimitKb) << "growth of the child's resident size, KiB";
}

std::string RowName(const testing::TestParamInfo<Row>& info) {
    return std::string(PlanOf(info.param.step).name) + "_" + Name(info.param.fault);
}

INSTANTIATE_TEST_SUITE_P(Steps, FaultTable, testing::ValuesIn(kRows), RowName);

} // namespace
