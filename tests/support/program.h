// SPDX-License-Identifier: MIT
// Runs a program of the build (the vellum command) as a child process: its arguments, a chosen
// environment and standard input, its exit status and what it wrote to standard output and
// standard error, each apart. A program that has not ended after the time limit is killed.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vellum::test {

struct ProgramRun {
    bool exited = false; // false: killed (by a signal or at the time limit) or not started
    int code = -1;
    std::string out;
    std::string err;
};

struct ProgramOptions {
    // Added to the environment ("KEY=value"); VELLUM_PASSWORD is never inherited.
    std::vector<std::string> env = {};
    // Standard input from this file; /dev/null when empty.
    std::string input = {};
    // Called once the program runs, with its PID, on the calling thread.
    std::function<void(pid_t)> whileRunning = {};
    std::chrono::milliseconds limit = std::chrono::milliseconds(30000);
};

ProgramRun RunProgram(const std::vector<std::string>& args, const ProgramOptions& options = {});

// The bytes of /proc/PID/FILE ("cmdline", "environ"): NUL-separated texts.
std::string ProcFile(pid_t pid, const char* file);

} // namespace vellum::test
