// SPDX-License-Identifier: MIT
// The shared library as a file: its name and soname carry the version that CMake gives it, that
// version is the one SMTP_VERSION() reports, and its dynamic symbols are the header's exports and
// the ordinal table, nothing else.
#include "vellum16.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// The standard output of a shell command; empty when it cannot run.
std::string Output(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            out.append(chunk, n);
        ::pclose(pipe);
    }
    return out;
}

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

} // namespace

TEST(LibraryFile, NameSonameAndVersionAgree) {
    // "2.11.0": major and minor make SMTP_VERSION's 211, the major alone the soname.
    std::smatch parts;
    const std::string version = VELLUM16_VERSION;
    ASSERT_TRUE(std::regex_match(version, parts, std::regex(R"((\d+)\.(\d+)\.(\d+))"))) << version;
    const int major = std::stoi(parts[1]);
    const int minor = std::stoi(parts[2]);

    const std::filesystem::path file = VELLUM16_LIBRARY_FILE;
    EXPECT_EQ(file.filename().string(), "libvellum16.so." + version);
    const std::string soname = "libvellum16.so." + std::to_string(major);
    const std::string dynamic = Output("objdump -p " + Quoted(file.string()));
    EXPECT_TRUE(std::regex_search(dynamic, std::regex("\n *SONAME +" + soname + "\n"))) << dynamic;

    // The soname link beside it, as the dynamic linker finds the library.
    void* lib = ::dlopen((file.parent_path() / soname).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto smtpVersion = reinterpret_cast<int32_t (*)()>(::dlsym(lib, "SMTP_VERSION"));
    ASSERT_NE(smtpVersion, nullptr);
    EXPECT_EQ(smtpVersion(), major * 100 + minor);
    ::dlclose(lib);
}

TEST(LibraryFile, DynamicSymbolsAreTheExportsAndTheOrdinalTable) {
    std::set<std::string> expected{"VELLUM16_ORDINAL_TABLE"};
#define VELLUM16_NAME_(ordinal, name) expected.insert(#name);
    VELLUM16_EXPORTS(VELLUM16_NAME_)
#undef VELLUM16_NAME_
    const std::string listing =
        Output("nm -D --defined-only --format=posix " + Quoted(VELLUM16_LIBRARY_FILE));
    ASSERT_FALSE(listing.empty());
    std::set<std::string> defined;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, type;
        fields >> name >> type;
        defined.insert(name);
        // Functions in the text section; the table is data (filled when the library loads).
        if (name == "VELLUM16_ORDINAL_TABLE")
            EXPECT_TRUE(type == "B" || type == "D" || type == "R") << line;
        else
            EXPECT_EQ(type, "T") << line;
    }
    for (const std::string& name : expected)
        EXPECT_TRUE(defined.count(name)) << name << " is not exported";
    for (const std::string& name : defined)
        EXPECT_TRUE(expected.count(name)) << name << " is exported but not in vellum16.h";
}
