// SPDX-License-Identifier: MIT
// The vellum16(3) manual page against the code: it describes every function of vellum16.h, in the
// header's order, names no function that is not there, and lists the catalogue's codes with the
// header's names for them. The manual pages and QUILLET's metainfo name the version CMake has.
#include "support/library_helpers.h"

#include "core/catalogue.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace vellum::test;

namespace {

std::vector<std::string> AllMatches(const std::string& text, const std::regex& pattern,
                                    int group = 1) {
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        found.push_back((*it)[group].str());
    return found;
}

const std::string kPage = VELLUM_SOURCE_DIR "/man/vellum16.3";
const std::string kHeader = VELLUM_SOURCE_DIR "/include/vellum16.h";

} // namespace

TEST(Manual, DescribesEveryFunctionInTheHeadersOrder) {
    const std::string page = ReadFile(kPage);
    const std::string header = ReadFile(kHeader);
    ASSERT_FALSE(page.empty()) << kPage;

    std::set<std::string> exports;
#define VELLUM16_NAME_(ordinal, name) exports.insert(#name);
    VELLUM16_EXPORTS(VELLUM16_NAME_)
#undef VELLUM16_NAME_
    const std::vector<std::string> declared =
        AllMatches(header, std::regex(R"(\nVELLUM16_API int32_t (\w+)\()"));
    EXPECT_EQ(std::set<std::string>(declared.begin(), declared.end()), exports);

    // Each function has its entry, a bold prototype line, in the order of the header.
    const std::vector<std::string> described =
        AllMatches(page, std::regex(R"(\n\.B int32_t (\w+)\()"));
    EXPECT_EQ(described, declared);

    // Whatever else the page mentions is a function that exists.
    for (const std::string& name : AllMatches(page, std::regex(R"(\b((SMTP|POP3)_[A-Z0-9]+)\b)")))
        EXPECT_TRUE(exports.count(name)) << name << " is in the manual but not in vellum16.h";
}

TEST(Manual, ListsTheCataloguesCodesByTheirNames) {
    const std::string page = ReadFile(kPage);
    const std::string header = ReadFile(kHeader);
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < vellum::CatalogueSize(); ++i)
        codes.push_back(
            std::string(vellum::CatalogueFormat(static_cast<vellum::MsgCode>(i))).substr(0, 5));

    const std::regex entry(R"(\n\.B ([EWSI]\d{4}) (VELLUM16_\w+)\n)");
    std::vector<std::string> listed;
    for (std::sregex_iterator it(page.begin(), page.end(), entry), end; it != end; ++it) {
        const std::string code = (*it)[1].str();
        const std::string name = (*it)[2].str();
        listed.push_back(code);
        EXPECT_EQ(name.rfind("VELLUM16_" + code + "_", 0), 0u) << name;
        EXPECT_NE(header.find("    " + name + " = "), std::string::npos)
            << name << " is in the manual but not in vellum16.h";
    }
    EXPECT_EQ(listed, codes);
}

// The version is kept in CMake; the texts that name it follow it when it changes.
TEST(Manual, PagesAndMetainfoNameTheVersion) {
    const std::string version = VELLUM16_VERSION;
    for (const char* page : {"/man/vellum16.3", "/man/quillet.1"}) {
        const std::string text = ReadFile(VELLUM_SOURCE_DIR + std::string(page));
        std::smatch title;
        ASSERT_TRUE(std::regex_search(text, title,
                                      std::regex(R"re(\n\.TH \S+ \d \S+ "vellum16 ([^"]*)")re")))
            << page;
        EXPECT_EQ(title[1].str(), version) << page;
    }
    const std::string metainfo =
        ReadFile(VELLUM_SOURCE_DIR "/tester/data/org.vellum16.Quillet.metainfo.xml");
    std::smatch release;
    ASSERT_TRUE(
        std::regex_search(metainfo, release, std::regex(R"re(<release version="([^"]*)")re")));
    EXPECT_EQ(release[1].str(), version) << "the newest release comes first";
}
