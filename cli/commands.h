// SPDX-License-Identifier: MIT
// The subcommands; each takes the words after its name and returns the exit status, or throws
// UsageError or Failure.
#pragma once

#include <span>
#include <string>

namespace vellum::cli {

int RunSend(std::span<const std::string> words);
int RunPop3(std::span<const std::string> words);
int RunParts(std::span<const std::string> words);
int RunExtract(std::span<const std::string> words);
int RunShow(std::span<const std::string> words);

// The usage line(s) of a subcommand ("" for the program) and its whole help text.
const char* Usage(const std::string& command);
const char* Help(const std::string& command);

} // namespace vellum::cli
