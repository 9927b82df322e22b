// SPDX-License-Identifier: MIT
// The child-process runner of the program tests.
#include "support/program.h"

#include "support/library_helpers.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Starts a child with its standard streams redirected to files, waits for it within a time limit
// and reads the two output files back into the result. Files in a temporary folder, rather than
// pipes, let the child write any amount while the parent only polls for its end. The folder
// belongs to the call, so both outputs are read before it returns.
extern char** environ;

namespace vellum::test {

ProgramRun RunProgram(const std::vector<std::string>& args, const ProgramOptions& options) {
    TempDir dir;
    const auto out = dir / "stdout";
    const auto err = dir / "stderr";
    std::vector<std::string> env;
    // The 16 characters compared include the "=", so only that exact variable is dropped. The
    // caller's entries are added after this, so a test can still set it.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "VELLUM_PASSWORD=", 16) != 0) env.emplace_back(*e);
    env.insert(env.end(), options.env.begin(), options.env.end());
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // These pointers lead into the strings of env, so env must be complete before they are taken:
    // a later insertion could move the strings.
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string input = options.input.empty() ? "/dev/null" : options.input;
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A session of its own: no controlling terminal, so no password prompt can come up.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ProgramRun run;
    if (spawned != 0) {
        run.err = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return run;
    }
    // The child has not been waited for yet, so its PID stays valid here even if it has already
    // ended. The time limit starts only after this call.
    if (options.whileRunning) options.whileRunning(pid);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            run.err = "cannot wait for " + args[0] + ": " + std::strerror(errno);
            return run;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.exited = WIFEXITED(status);
    run.code = run.exited ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
}

std::string ProcFile(pid_t pid, const char* file) {
    return ReadFile("/proc/" + std::to_string(pid) + "/" + file);
}

} // namespace vellum::test
