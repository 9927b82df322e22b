// SPDX-License-Identifier: MIT
// Child processes by posix_spawn, waited for with a deadline.
#include "support/run_program.h"

#include "support/library_helpers.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Starts a child with stdout and stderr sent to one file, polls for its end until the deadline,
// then reads that file back into the result. A failure to start or to wait returns early with
// exited false, code -1 and the reason in the output field.
extern char** environ;

namespace vellum::test {

Finished RunProgram(const std::vector<std::string>& args, const std::filesystem::path& output,
                    std::chrono::milliseconds limit) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Has to come after the open: descriptor 2 becomes a copy of the new 1, so both streams share
    // one file offset and do not overwrite each other.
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
        // The blocking wait after SIGKILL reaps the child and fills status, which then shows a
        // signal, so exited stays false and code -1.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    finished.exited = WIFEXITED(status);
    finished.code = finished.exited ? WEXITSTATUS(status) : -1;
    finished.output = ReadFile(output);
    return finished;
}

} // namespace vellum::test
