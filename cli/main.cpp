// SPDX-License-Identifier: MIT
// vellum: the command-line program over libvellum16. Picks the subcommand, answers --help and
// --version, and turns failures into exit statuses.
#include "commands.h"
#include "common.h"

#include "vellum16.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

using namespace vellum::cli;

namespace {

struct Command {
    const char* name;
    // Gets the words after the command's name, returns the exit status and reports trouble by
    // throwing.
    int (*run)(std::span<const std::string>);
};

constexpr Command kCommands[] = {
    {"send", RunSend},       {"pop3", RunPop3}, {"parts", RunParts},
    {"extract", RunExtract}, {"show", RunShow},
};

// Stops at "--", because the words after it are operands even when they look like options.
bool AsksForHelp(std::span<const std::string> words) {
    for (const std::string& word : words) {
        if (word == "--") return false;
        if (word == "--help" || word == "-h") return true;
    }
    return false;
}

void PrintHelp(const std::string& command) {
    std::fputs(Usage(command), stdout);
    std::fputs("\n", stdout);
    std::fputs(Help(command), stdout);
}

} // namespace

int main(int argc, char** argv) {
    // A server that goes away must give a failure with its reason, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        std::fputs(Usage(""), stderr);
        return kUsage;
    }
    const std::string& name = words[0];
    if (name == "--version") {
        const int32_t version = SMTP_VERSION();
        // The number holds major times 100 plus minor: 1603 would print as 16.03.
        std::printf("vellum %d.%02d (libvellum16 %d.%02d)\n", version / 100, version % 100,
                    version / 100, version % 100);
        return kSuccess;
    }
    if (name == "--help" || name == "-h" || name == "help") {
        PrintHelp(words.size() > 1 && name == "help" ? words[1] : "");
        return kSuccess;
    }
    for (const Command& command : kCommands) {
        if (name != command.name) continue;
        std::span<const std::string> rest = std::span(words).subspan(1);
        // Asked before the command runs, so help works without the options the command requires.
        if (AsksForHelp(rest)) {
            PrintHelp(name);
            return kSuccess;
        }
        try {
            int status = command.run(rest);
            // Output may sit in the stdio buffer until now, so a full disk can show only here;
            // inside the try block it still becomes exit 1.
            if (std::fflush(stdout) != 0) throw Failure("cannot write to standard output");
            return status;
        } catch (const UsageError& e) {
            std::fprintf(stderr, "vellum %s: %s\n%sTry 'vellum %s --help'.\n", command.name,
                         e.what(), Usage(name), command.name);
            return kUsage;
        } catch (const Failure& e) {
            std::fprintf(stderr, "vellum %s: %s\n", command.name, e.what());
            return kFailure;
        } catch (const std::exception& e) {
            // Has to come last: UsageError and Failure derive from std::exception too, and the
            // first handler that fits is taken.
            std::fprintf(stderr, "vellum %s: %s\n", command.name, e.what());
            return kFailure;
        }
    }
    // The name is the user's own word, so it goes through Printable before it reaches the
    // terminal.
    std::fprintf(stderr, "vellum: unknown command %s\n%s", Printable(name).c_str(), Usage(""));
    return kUsage;
}
