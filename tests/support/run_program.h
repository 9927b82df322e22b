// SPDX-License-Identifier: MIT
// Runs a program of the tests (a C caller, an example) as a child process, with a time limit, and
// gives back how it ended and what it printed.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vellum::test {

struct Finished {
    bool exited = false; // false: killed, by a signal or at the time limit
    int code = -1;
    std::string output; // stdout and stderr together
};

// Runs args[0] with the arguments after it, its output into the file `output`. A program that has
// not ended after `limit` is killed, so one waiting on a script that never answers fails the test
// instead of hanging it.
Finished RunProgram(const std::vector<std::string>& args, const std::filesystem::path& output,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

} // namespace vellum::test
