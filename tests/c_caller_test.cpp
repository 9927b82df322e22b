// Runs the C program of c_caller.c, a caller that knows the library only through vellum16.h,
// against the scripted fake server: its exit status and every byte it sent.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/reference_base64.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

using namespace vellum::test;
using namespace std::chrono_literals;

namespace {

struct Finished {
    bool exited = false; // false: killed, by a signal or at the time limit
    int code = -1;
    std::string output; // stdout and stderr together
};

// Runs the program with its output into `output`; one that has not ended after `limit` is killed,
// so a program waiting on a script that never answers fails the test instead of hanging it.
Finished RunProgram(const std::vector<std::string>& args, const std::filesystem::path& output,
                    std::chrono::milliseconds limit = 20000ms) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Finished finished;
    if (spawned != 0) {
        finished.output = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return finished;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            finished.output = "cannot wait for " + args[0] + ": " + std::strerror(errno);
            return finished;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    finished.exited = WIFEXITED(status);
    finished.code = finished.exited ? WEXITSTATUS(status) : -1;
    finished.output = ReadFile(output);
    return finished;
}

const std::string kAttachment = "first line\r\n.second line\r\n";

// The greeting and one answer for each command of a mail with one recipient, then QUIT's.
FakeServer& SendScript(FakeServer& server) {
    return server.Send("220 fake\r\n")
        .Reply("250 hello\r\n")     // HELO
        .Reply("250 sender ok\r\n") // MAIL FROM
        .Reply("250 rcpt ok\r\n")   // RCPT TO
        .Reply("354 go ahead\r\n")  // DATA
        .ReadUntil("\r\n.\r\n")     // the message and its end mark
        .Send("250 queued\r\n")
        .Reply("221 bye\r\n"); // QUIT
}

class CCaller : public ::testing::Test {
  protected:
    Finished RunAgainst(const FakeServer& server) {
        WriteFile(m_dir / "notes.txt", kAttachment);
        return RunProgram(
            {VELLUM_C_CALLER, std::to_string(server.Port()), (m_dir / "notes.txt").string()},
            m_dir / "output.txt");
    }
    TempDir m_dir;
};

} // namespace

TEST_F(CCaller, SendsAMailWithAnAttachmentThroughTheHeaderAlone) {
    FakeServer server;
    SendScript(server);
    const Finished run = RunAgainst(server);
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.output, "");
    ASSERT_TRUE(server.WaitClosed());

    const std::string wire = server.Received();
    std::smatch found;
    ASSERT_TRUE(
        std::regex_search(wire, found, std::regex("multipart/mixed; boundary=\"([^\"]+)\"")))
        << wire;
    const std::string b = found[1].str();
    EXPECT_EQ(wire, "HELO client.example\r\n"
                    "MAIL FROM: <jane@client.example>\r\n"
                    "RCPT TO: <bob@x.org>\r\n"
                    "DATA\r\n"
                    "MIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"" +
                        b +
                        "\"\r\n"
                        "From: \"Jane Doe\" <jane@client.example>\r\n"
                        "To: Bob <bob@x.org>\r\n"
                        "Subject: Notes\r\n"
                        "Date: Tue, 5 Mar 1996 14:03:09 +0100\r\n\r\n"
                        "--" +
                        b +
                        "\r\n"
                        "Content-Type: text/plain\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n\r\n"
                        "See the notes.\r\n"
                        "--" +
                        b +
                        "\r\n"
                        "content-type: text/plain; charset=\"US-ASCII\"; name=\"notes.txt\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\n" +
                        Base64Lines(kAttachment) + "--" + b + "--\r\n.\r\n" + "QUIT\r\n");
}

// The program's checks are real: a result it did not expect makes it fail, and say where.
TEST_F(CCaller, RefusedRecipientMakesTheProgramFail) {
    FakeServer server;
    server.Send("220 fake\r\n")
        .Reply("250 hello\r\n")
        .Reply("250 sender ok\r\n")
        .Reply("550 no such user\r\n")
        .Reply("250 reset\r\n")
        .Reply("221 bye\r\n");
    const Finished run = RunAgainst(server);
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("SMTP_SENDMAIL gave -1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("550 no such user"), std::string::npos) << run.output;
}
