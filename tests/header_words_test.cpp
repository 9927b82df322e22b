// SPDX-License-Identifier: MIT
// Non-ASCII header texts of a composed mail: encoded words and extended parameters on their own,
// then in the subject, the From line and an attachment's part header on the wire.
#include "support/fake_server.h"
#include "support/library_helpers.h"

#include "smtp/header_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace vellum;
using namespace vellum::test;

namespace {

// Every line of a header text, the first one counted from `used`.
std::vector<std::size_t> LineLengths(const std::string& text, std::size_t used) {
    std::vector<std::size_t> lengths;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lengths.push_back(end - start + (lengths.empty() ? used : 0));
    lengths.push_back(text.size() - start + (lengths.empty() ? used : 0));
    return lengths;
}

} // namespace

TEST(EncodedWords, ShortTextsAndTheirCharsetAndEncoding) {
    struct Case {
        const char* text;
        const char* words;
    } cases[] = {
        // Q where it is the shorter: spaces as "_", and "_", "=" and "?" escaped like every
        // byte that is not plain.
        {"Meeting at the caf\xC3\xA9", "=?UTF-8?Q?Meeting_at_the_caf=C3=A9?="},
        {"Notes_v2=final? are at the caf\xC3\xA9",
         "=?UTF-8?Q?Notes=5Fv2=3Dfinal=3F_are_at_the_caf=C3=A9?="},
        {"Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln",
         "=?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?="},
        // Mostly above 127: B is the shorter.
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "=?UTF-8?B?5pel5pys6Kqe?="},
        // Not UTF-8: the bytes are labelled as of an unknown 8-bit set.
        {"caf\xE9", "=?unknown-8bit?Q?caf=E9?="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodedWords(c.text, 9), c.words) << c.text;
}

TEST(EncodedWords, LongTextsFoldIntoWordsThatKeepCharactersWhole) {
    struct Case {
        std::string text;
        const char* open;
    } cases[] = {
        {"Sehr geehrte Damen und Herren, anbei der Bericht f\xC3\xBCr ", "=?UTF-8?Q?"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE", "=?UTF-8?B?"},
    };
    for (auto& c : cases) {
        std::string text;
        for (int i = 0; i < 12; ++i)
            text += c.text;
        for (std::size_t used : {0u, 9u, 60u}) {
            SCOPED_TRACE(std::string(c.open) + " used " + std::to_string(used));
            const std::string words = EncodedWords(text, used);
            for (std::size_t length : LineLengths(words, used))
                EXPECT_LE(length, 78u);
            std::istringstream lines(words);
            for (std::string line; std::getline(lines, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!line.empty() && line.front() == ' ') line.erase(0, 1);
                if (line.empty()) continue; // the first line had no room left
                EXPECT_LE(line.size(), 75u);
                EXPECT_EQ(line.substr(0, 10), c.open);
                EXPECT_EQ(line.substr(line.size() - 2), "?=");
                // A word ends after a whole character, never inside its UTF-8 sequence: no Q
                // word ends in a lead byte, every B word holds whole three-byte characters.
                const std::string body = line.substr(10, line.size() - 12);
                if (c.open[8] == 'Q') {
                    EXPECT_NE(body.substr(body.size() - 3), "=C3") << line;
                } else {
                    const std::size_t pads = std::count(body.begin(), body.end(), '=');
                    EXPECT_EQ((body.size() / 4 * 3 - pads) % 3, 0u) << line;
                }
            }
        }
    }
}

TEST(ExtendedParameter, OneLineOrNumberedContinuations) {
    EXPECT_EQ(ExtendedParameter("filename", "r\xC3\xA9sum\xC3\xA9.pdf"),
              "filename*=UTF-8''r%C3%A9sum%C3%A9.pdf");
    EXPECT_EQ(ExtendedParameter("filename", "a b;\xE9"), "filename*=unknown-8bit''a%20b%3B%E9");
    std::string name;
    std::string tenEscaped;
    for (int i = 0; i < 30; ++i)
        name += "\xC3\xA9";
    for (int i = 0; i < 10; ++i)
        tenEscaped += "%C3%A9";
    // 180 escaped characters: three pieces of 60, none cut inside an escape.
    EXPECT_EQ(ExtendedParameter("filename", name), "filename*0*=UTF-8''" + tenEscaped +
                                                       ";\r\n filename*1*=" + tenEscaped +
                                                       ";\r\n filename*2*=" + tenEscaped);
}

// On the wire: the subject and the display name as encoded words (the name never in quotes),
// the attachment's name for old readers beside the extended file name; ASCII mail is unchanged
// (the other wire tests pin it).
TEST(EncodedHeaders, SubjectFromAndAttachmentNameOnTheWire) {
    TempDir dir;
    const std::string file = (dir / "r\xC3\xA9sum\xC3\xA9.pdf").string();
    WriteFile(file, "PDF");
    FakeServer server;
    OneMailScript(server);
    int32_t h = SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), "J\xC3\xB6rg M\xC3\xBCller", "jm",
                                   "client.example");
    ASSERT_GT(h, 0) << LastMsg();
    ASSERT_EQ(SMTP_DATE(h, "Tue, 5 Mar 1996 14:03:09 +0100"), 0);
    ASSERT_EQ(SMTP_SENDMAIL(h, "bob@x.org", "", "",
                            "Gr\xC3\xBC\xC3\x9F"
                            "e",
                            "Hi.", file.c_str(), nullptr),
              0)
        << LastMsg();
    const std::string wire = server.Received();
    EXPECT_NE(wire.find("\r\nFrom: =?UTF-8?B?SsO2cmcgTcO8bGxlcg==?= <jm@client.example>\r\n"),
              std::string::npos)
        << wire;
    EXPECT_NE(wire.find("\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"), std::string::npos);
    EXPECT_NE(wire.find("\r\ncontent-type: application/octet-stream;\r\n"
                        " name=\"=?UTF-8?B?csOpc3Vtw6kucGRm?=\"\r\n"
                        "Content-Disposition: attachment;\r\n"
                        " filename*=UTF-8''r%C3%A9sum%C3%A9.pdf\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\nUERG\r\n"),
              std::string::npos)
        << wire;
    QuickQuit(h);
}
