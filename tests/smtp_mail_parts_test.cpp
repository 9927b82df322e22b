// SPDX-License-Identifier: MIT
// The pieces of a mail on their own: the data filter, the address parser, header texts, the Date
// line and its zone, attachment records.
#include "support/library_helpers.h"

#include "core/msglog.h"
#include "core/settings.h"
#include "smtp/address_parser.h"
#include "smtp/attachment.h"
#include "smtp/data_filter.h"
#include "smtp/header_block.h"
#include "smtp/smtp_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

using namespace vellum;
using namespace vellum::test;

namespace {

// Gives a fresh filter the whole text in one call, so each line end and dot is judged with its
// neighbours in view. FilterBytes must come to the same output without that view.
std::string FilterWhole(const std::string& text) {
    CDataFilter filter;
    std::string out;
    filter.Filter(text, out);
    return out;
}

// The same text fed one byte at a time: the line state must carry over every split.
std::string FilterBytes(const std::string& text) {
    // One filter and one output string serve all the bytes. Filter has to append to the string; if
    // it replaced the contents, only the output of the last call would be left to compare.
    CDataFilter filter;
    std::string out;
    for (char c : text)
        filter.Filter(std::string_view(&c, 1), out);
    return out;
}

} // namespace

// CR LF is one line end, and a CR or LF without its partner is one too. In "a\r\r\nb" the first CR
// stands alone and the second pairs with the LF, so two line ends come out. "a\n\rb" gives two as
// well, because LF before CR is no pair. The start of the text counts as a line start, so a lone
// "." is doubled.
TEST(DataFilter, LineEndsAndLeadingDots) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\nb\rc", "a\r\nb\r\nc"},
        {"a\r\r\nb", "a\r\n\r\nb"},
        {"a\n\rb", "a\r\n\r\nb"},
        {".", ".."},
        {".start\r\n.\r\nend", "..start\r\n..\r\nend"},
        {"mid.dle\r\n", "mid.dle\r\n"},
        // Smuggling: no bare line end or lone dot line reaches the wire.
        {"x\n.\r\nMAIL FROM:<evil>\r\n", "x\r\n..\r\nMAIL FROM:<evil>\r\n"},
        {"x\r.\rQUIT", "x\r\n..\r\nQUIT"},
        {"x\r\n..\r\n", "x\r\n...\r\n"},
        {std::string("nul\0.\n.", 7), std::string("nul\0.\r\n..", 9)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FilterWhole(c.in), c.out) << c.in;
        EXPECT_EQ(FilterBytes(c.in), c.out) << c.in;
    }
}

TEST(DataFilter, StateCarriesAcrossCallsAndEncodedText) {
    CDataFilter filter;
    std::string out;
    filter.Filter("abc", out);
    filter.Filter(".def", out); // mid-line: left alone
    filter.Filter("\r", out);
    filter.Filter("\n.next", out); // the LF belongs to the CR before it
    EXPECT_EQ(out, "abc.def\r\n..next");
    // Library lines in wire form move the state without being filtered.
    filter.Follow("QUJD\r\n");
    // The filtered text ended in "next", which left the filter mid-line. Follow has to notice the
    // CR LF at the end of its line, or the dot filtered below would pass undoubled.
    EXPECT_TRUE(filter.AtLineStart());
    out.clear();
    filter.Filter(".", out);
    EXPECT_EQ(out, "..");
}

TEST(AddressParser, AddressesAndHeaderForms) {
    struct Case {
        const char* list;
        // The envelope address is the bracketed address alone. The header form keeps a display
        // name, with its quotes if it had them, and adds brackets to an address given without.
        std::vector<std::pair<std::string, std::string>> sent; // address, header form
        // A comma must be followed by another address. In "a@b, c@d," the second address fails
        // because nothing comes after its comma, so only the first is handed out; in "a@b,,c@d"
        // the first passes and the empty entry fails.
        bool malformed;
    } cases[] = {
        {"a@b", {{"<a@b>", "<a@b>"}}, false},
        {"<a@b>", {{"<a@b>", "<a@b>"}}, false},
        {"a@b, c@d", {{"<a@b>", "<a@b>"}, {"<c@d>", "<c@d>"}}, false},
        {"a@b  , c@d", {{"<a@b>", "<a@b>"}, {"<c@d>", "<c@d>"}}, false},
        {"<a@b>  ", {{"<a@b>", "<a@b>"}}, false},
        {"\ta@b\t", {{"<a@b>", "<a@b>"}}, false},
        {"Jane Doe <jane@x.org>", {{"<jane@x.org>", "Jane Doe <jane@x.org>"}}, false},
        {"\"Jane Doe\" <jane@x.org>", {{"<jane@x.org>", "\"Jane Doe\" <jane@x.org>"}}, false},
        {"\"Jane Doe\" jane@x.org", {{"<jane@x.org>", "\"Jane Doe\" <jane@x.org>"}}, false},
        {"\"Doe, Jane\" <j@x>, b@y", {{"<j@x>", "\"Doe, Jane\" <j@x>"}, {"<b@y>", "<b@y>"}}, false},
        {"a@b, c@d,", {{"<a@b>", "<a@b>"}}, true},
        {"a@b,,c@d", {{"<a@b>", "<a@b>"}}, true},
        {"   ", {}, true},
        {"\"Jane", {}, true},
        {"\"Jane\"", {}, true},
        {",a@b", {}, true},
    };
    for (const auto& c : cases) {
        CAddressParser parser(c.list);
        std::vector<std::pair<std::string, std::string>> sent;
        bool malformed = false;
        // A list of blanks must not count as ended before the first NextAddress: only a failing
        // NextAddress sets the flag, and "   " is expected to be malformed.
        while (!parser.AtEnd()) {
            if (parser.NextAddress() != 0) {
                malformed = true;
                break;
            }
            sent.emplace_back(parser.Address(), parser.HeaderForm());
        }
        EXPECT_EQ(sent, c.sent) << c.list;
        EXPECT_EQ(malformed, c.malformed) << c.list;
    }
}

// CR LF is accepted only with a blank or tab right behind it, which makes the next line a
// continuation. In the last case the first CR LF passes that test, but the second is followed by
// "B" and would start a header line of its own.
TEST(HeaderText, FoldingIsTheOnlyLineBreakAllowed) {
    EXPECT_TRUE(FoldedTextSafe("plain subject"));
    EXPECT_TRUE(FoldedTextSafe("long\r\n continued\r\n\tagain"));
    EXPECT_FALSE(FoldedTextSafe("a\r\nb"));
    EXPECT_FALSE(FoldedTextSafe("a\n b"));
    EXPECT_FALSE(FoldedTextSafe("a\r b"));
    EXPECT_FALSE(FoldedTextSafe("ends\r\n"));
    EXPECT_FALSE(FoldedTextSafe("a\r\n \r\nBcc: x"));
}

// TZ and Settings().timeZone belong to the whole process, so the members below save both before
// the test body runs and TearDown puts them back, also after a failed ASSERT.
class DateZone : public ::testing::Test {
  protected:
    void SetZone(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // An unset TZ has to be unset again, not set to an empty text: the C library reads an empty TZ
    // as UTC and a missing one as the system's zone.
    void TearDown() override {
        if (m_hadTz)
            ::setenv("TZ", m_savedTz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        Settings().timeZone = m_savedZone;
    }
    bool m_hadTz = std::getenv("TZ") != nullptr;
    // Members are initialised in the order of declaration, so m_hadTz must stay above this one.
    // The value is copied because a later setenv may invalidate the pointer from getenv.
    std::string m_savedTz = m_hadTz ? std::getenv("TZ") : "";
    std::string m_savedZone = Settings().timeZone;
};

// POSIX zone texts count hours west of Greenwich as positive, the reverse of a mail offset: "EST5"
// becomes -0500 and "IST-5:30" becomes +0530.
TEST_F(DateZone, OffsetOfTheLocalTimeTakenEachTime) {
    struct Case {
        const char* tz;
        const char* offset;
    } cases[] = {{"UTC0", "+0000"},     {"XST-1", "+0100"},   {"EST5", "-0500"},
                 {"IST-5:30", "+0530"}, {"NST3:30", "-0330"}, {"XST-13", "+1300"}};
    for (const auto& c : cases) {
        SetZone(c.tz);
        std::tm local = LocalNow();
        EXPECT_EQ(ZoneOffset(local), c.offset) << c.tz;
        // With an empty zone text DateValue has to work out the offset from the time itself,
        // giving the same line as with the offset spelled out.
        EXPECT_EQ(DateValue(local, ""), DateValue(local, c.offset));
    }
    // A daylight-saving zone: the offset follows the date, it is not kept from an earlier one.
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The rule in the zone text runs summer time from the last Sunday of March to the last Sunday
    // of October, so these two moments fall on either side of it.
    std::time_t winter = 1700000000; // November 2023
    std::time_t summer = 1690000000; // July 2023
    std::tm w{}, s{};
    ::localtime_r(&winter, &w);
    ::localtime_r(&summer, &s);
    EXPECT_EQ(ZoneOffset(w), "+0100");
    EXPECT_EQ(ZoneOffset(s), "+0200");
}

TEST_F(DateZone, DateValueLayout) {
    std::tm t{};
    // A std::tm counts years from 1900 and months from 0, so 96 and 2 mean March 1996. No call
    // normalises the struct, hence the weekday is set by hand too.
    t.tm_year = 96;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_wday = 2;
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 9;
    EXPECT_EQ(DateValue(t, "+0100"), "Tue, 5 Mar 1996 14:03:09 +0100");
    EXPECT_EQ(DateValue(t, "GMT"), "Tue, 5 Mar 1996 14:03:09 GMT");
}

TEST_F(DateZone, HeaderBlockUsesTheLibraryZoneVerbatim) {
    // Derives from CSmtp to reach its protected members. The inherited constructor takes the three
    // texts that make up the From line: display name, user and domain.
    struct Probe : CSmtp {
        using CSmtp::CSmtp;
        void Fill() {
            // The number picks the list: 0 goes to To and 1 to CC. The recipients added with 2 and
            // 7 must leave no trace in the header.
            AddRecipient("<a@b>", 0);
            AddRecipient("\"B\" <b@c>", 0);
            AddRecipient("<c@d>", 1);
            AddRecipient("<hidden@e>", 2);
            AddRecipient("<ignored@f>", 7);
            m_subject = "Hi";
        }
    } probe("Jane", "jane", "x.org");
    probe.Fill();
    std::tm t{};
    t.tm_year = 124;
    t.tm_mday = 1;
    t.tm_wday = 1;
    Settings().timeZone = "EST";
    EXPECT_EQ(probe.HeaderBlock(t), "From: \"Jane\" <jane@x.org>\r\n"
                                    "To: <a@b>,\r\n    \"B\" <b@c>\r\n"
                                    "CC: <c@d>\r\n"
                                    "Subject: Hi\r\n"
                                    "Date: Mon, 1 Jan 2024 00:00:00 EST\r\n");
    probe.SetDate("whenever");
    probe.ClearMail();
    probe.SetDate("Fri, 13 Oct 2000 10:00:00 +0000");
    // ClearMail drops recipients and subject but keeps the sender. To and Subject stay as empty
    // lines while CC disappears, and the date given by SetDate goes out as it stands, ahead of
    // both the time passed in and the configured zone.
    EXPECT_EQ(probe.HeaderBlock(t), "From: \"Jane\" <jane@x.org>\r\n"
                                    "To: \r\n"
                                    "Subject: \r\n"
                                    "Date: Fri, 13 Oct 2000 10:00:00 +0000\r\n");
}

TEST(AttachmentRecord, TypesLinesAndNames) {
    TempDir dir;
    WriteFile(dir / "REPORT.DOC", "x");
    struct Probe : CSmtp {
        // back() is undefined on an empty list, so read this only after a successful
        // AddAttachFile.
        const CAttachment& Last() const { return *m_attachments.back(); }
        std::size_t Count() const { return m_attachments.size(); }
    } probe;
    const std::string path = (dir / "REPORT.DOC").string();
    struct Case {
        const char* type;
        const char* subtype;
        int16_t encode;
        const char* line;
        const char* transfer;
        // The flag asked for is not always the one kept. Application and image parts turn 0 into
        // 1, a message part turns 1 into 0, and text and unknown types keep the caller's choice.
        // Parts kept at 0 have no transfer line.
        int16_t encodeKept;
    } cases[] = {
        {"application", "octet-stream", 0,
         "content-type: application/octet-stream; name=\"REPORT.DOC\"\r\n",
         "Content-Transfer-Encoding: base64\r\n", 1},
        {"IMAGE", "gif", 0, "content-type: IMAGE/gif; name=\"REPORT.DOC\"\r\n",
         "Content-Transfer-Encoding: base64\r\n", 1},
        {"message", "rfc822", 1, "content-type: message/rfc822\r\n", "", 0},
        {"text", "plain", 0,
         "content-type: text/plain; charset=\"US-ASCII\"; name=\"REPORT.DOC\"\r\n", "", 0},
        {"text", "plain", 1,
         "content-type: text/plain; charset=\"US-ASCII\"; name=\"REPORT.DOC\"\r\n",
         "Content-Transfer-Encoding: base64\r\n", 1},
        {"x-unknown", "", 1, "content-type: x-unknown/octet-stream; name=\"REPORT.DOC\"\r\n",
         "Content-Transfer-Encoding: base64\r\n", 1},
        {"x-unknown", "", 0, "content-type: x-unknown/octet-stream; name=\"REPORT.DOC\"\r\n", "",
         0},
    };
    for (const auto& c : cases) {
        // The blanks and the tab around the path must be trimmed before the file is looked up, and
        // the record must hold the trimmed path.
        ASSERT_EQ(probe.AddAttachFile("  " + path + "\t", c.type, c.subtype, c.encode), 0);
        EXPECT_EQ(probe.Last().contentTypeLine, c.line) << c.type;
        EXPECT_EQ(probe.Last().transferEncoding, c.transfer) << c.type;
        EXPECT_EQ(probe.Last().encode, c.encodeKept) << c.type;
        EXPECT_EQ(probe.Last().path, path);
    }
}

TEST(AttachmentRecord, NameParameterHasNoDirectoryAndIsQuoted) {
    TempDir dir;
    struct Case {
        // Backslash and colon are ordinary characters in a POSIX file name, so these files can be
        // created in dir. The name parameter still cuts at them, and a quote inside the name is
        // escaped with a backslash.
        const char* file; // created in dir under this name
        const char* name;
    } cases[] = {
        {"C:\\DIR\\REPORT.DOC", "REPORT.DOC"},
        {"A:README", "README"},
        {"say \"hi\".txt", "say \\\"hi\\\".txt"},
    };
    struct Probe : CSmtp {
        const CAttachment& Last() const { return *m_attachments.back(); }
    } probe;
    for (const auto& c : cases) {
        WriteFile(dir / c.file, "x");
        ASSERT_EQ(probe.AddAttachFile((dir / c.file).string(), "application", "zip", 1), 0);
        EXPECT_EQ(probe.Last().contentTypeLine,
                  std::string("content-type: application/zip; name=\"") + c.name + "\"\r\n");
    }
}

TEST(AttachmentRecord, MissingOrUnsafePathIsNotAdded) {
    TempDir dir;
    WriteFile(dir / "a.txt", "x");
    struct Probe : CSmtp {
        std::size_t Count() const { return m_attachments.size(); }
    } probe;
    const std::string missing = (dir / "nope.bin").string();
    // The second path begins with the name of a file that exists, so it shows that the line break
    // alone is enough for a refusal.
    for (const std::string& path :
         {missing, (dir / "a.txt").string() + "\r\nX-Evil: 1", std::string()}) {
        MsgLog().ClearLastMsg();
        EXPECT_EQ(probe.AddAttachFile(path, "text", "plain", 0), -1) << path;
        // The fixed text is 26 characters long, so 27 take in the first character of the path. For
        // the empty path both sides stop at 26.
        EXPECT_EQ(LastMsg().substr(0, 27), "E1202 Error opening file: " + path.substr(0, 1))
            << path;
    }
    EXPECT_EQ(probe.Count(), 0u);
    MsgLog().ClearLastMsg();
}

TEST(AttachmentRecord, ListTypesByExtension) {
    TempDir dir;
    WriteFile(dir / "a.TXT", "x");
    WriteFile(dir / "b.bin", "y");
    WriteFile(dir / "README", "z");
    struct Probe : CSmtp {
        std::vector<std::string> Lines() const {
            std::vector<std::string> lines;
            for (const auto& a : m_attachments)
                lines.push_back(a->contentTypeLine + a->transferEncoding);
            return lines;
        }
    } probe;
    // Blanks before and after the commas differ on purpose; each entry has to be trimmed. The
    // upper-case extension must be recognised as text.
    std::string list = (dir / "a.TXT").string() + ", " + (dir / "b.bin").string() + " ,  " +
                       (dir / "README").string();
    ASSERT_EQ(probe.AddAttachList(list), 0);
    EXPECT_EQ(probe.Lines(),
              (std::vector<std::string>{
                  "content-type: text/plain; charset=\"US-ASCII\"; name=\"a.TXT\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n",
                  "content-type: application/octet-stream; name=\"b.bin\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n",
                  "content-type: application/octet-stream; name=\"README\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n"}));
    // The first missing file stops the list.
    EXPECT_EQ(probe.AddAttachList((dir / "b.bin").string() + "," + (dir / "gone").string() + "," +
                                  (dir / "a.TXT").string()),
              -1);
    // Three records from the first list plus b.bin from the second. Entries ahead of the missing
    // file stay attached, and a.TXT behind it is never reached.
    EXPECT_EQ(probe.Lines().size(), 4u);
    MsgLog().ClearLastMsg();
}

TEST(Boundary, LayoutFromTheLocalTime) {
    CSmtp session;
    // The time fields may be padded with a blank instead of a zero, so a boundary can contain
    // spaces and has to be quoted in the Content-Type line.
    std::string b = session.MakeBoundary();
    EXPECT_TRUE(std::regex_match(
        b, std::regex(R"(___boundary__qv_\d{1,2}\d{1,2}\d{4}\.[ \d]\d[ \d]\d[ \d]\d__)")))
        << b;
}
