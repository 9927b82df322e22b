// SPDX-License-Identifier: MIT
// The reading options of a POP3 handle (POP3_SETREADOPTIONS) through the exports: leaf parts at
// any depth, decoded header texts and names, text parts in UTF-8, and how the options belong to
// the handle.
#include "support/library_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vellum {
namespace {

const std::filesystem::path kMail =
    std::filesystem::path(VELLUM_SOURCE_DIR) / "tests" / "fixtures" / "mail";

constexpr int32_t kAll =
    VELLUM16_READ_LEAF_PARTS | VELLUM16_READ_DECODED_TEXTS | VELLUM16_READ_UTF8_TEXT;

class MailfileReadOptions : public ::testing::Test {
  protected:
    void SetUp() override {
        m_handle = POP3_NEWHANDLE();
        ASSERT_GT(m_handle, 0);
    }
    void TearDown() override { POP3_QUIT(m_handle); }

    void OpenText(const std::string& mail) {
        test::WriteFile(m_dir / "mail.eml", mail);
        ASSERT_EQ(POP3_OPENMAILFILE(m_handle, (m_dir / "mail.eml").c_str()), 0);
    }
    std::string Part(int32_t (*query)(int32_t, int32_t, char*, int32_t, int32_t), int32_t part) {
        char buffer[512] = "junk";
        EXPECT_EQ(query(m_handle, part, buffer, sizeof buffer, 0), 0);
        return buffer;
    }
    std::string Mail(int32_t (*query)(int32_t, char*, int32_t, int32_t)) {
        char buffer[512] = "junk";
        EXPECT_EQ(query(m_handle, buffer, sizeof buffer, 0), 0);
        return buffer;
    }
    // Every byte a part reads, in reads of `size`.
    std::string ReadPart(int32_t part, int32_t size) {
        std::string all;
        if (POP3_OPENATTACHED(m_handle, part) != 0) return "(not opened)";
        std::vector<char> buffer(static_cast<std::size_t>(size));
        for (int32_t n; (n = POP3_READATTACHED(m_handle, buffer.data(), size)) > 0;)
            all.append(buffer.data(), static_cast<std::size_t>(n));
        return all;
    }
    std::string Saved(int32_t part) {
        const std::filesystem::path target = m_dir / "saved.bin";
        EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, part, target.c_str(), 1), 0) << test::LastMsg();
        return test::ReadFile(target);
    }

    int32_t m_handle = 0;
    test::TempDir m_dir;
};

// ---- Leaf parts ----

// Three levels (alternative, related), an attached message with parts of its own, a nested
// multipart without delimiter lines, padded delimiter lines and a closing delimiter that ends
// the file without CR LF: the leaves in depth-first order, each body exact.
TEST_F(MailfileReadOptions, LeavesAtEveryDepthInDepthFirstOrder) {
    struct Leaf {
        const char* type;
        const char* name;
        std::string saved;
    } const leaves[] = {
        {"text/plain", "", "Plain words."},
        {"text/html", "", "<p>HTML words.</p>\r\n"},
        {"image/png", "dot.png", "\x89PNG\r\n\x1a\n"},
        // The attached message whole, its own parts unopened.
        {"message/rfc822", "",
         "From: Bob <bob@example.com>\r\nSubject: attached\r\nContent-Type: multipart/mixed; "
         "boundary=\"inner\"\r\n\r\n--inner\r\nContent-Type: text/plain\r\n\r\nInside the "
         "attached message.\r\n--inner--"},
        {"multipart/mixed", "", "No delimiter line in here."},
        {"application/pdf", "r.pdf", "%PDF-1.4"},
    };
    ASSERT_EQ(POP3_SETREADOPTIONS(m_handle, VELLUM16_READ_LEAF_PARTS), 0);
    ASSERT_EQ(POP3_OPENMAILFILE(m_handle, (kMail / "nested.eml").c_str()), 0);
    ASSERT_EQ(POP3_GETATTACHCOUNT(m_handle), 6);
    for (int32_t i = 0; i < 6; ++i) {
        const Leaf& leaf = leaves[i];
        SCOPED_TRACE(leaf.type);
        EXPECT_EQ(Part(POP3_GETATTACHEDTYPE, i + 1), leaf.type);
        EXPECT_EQ(Part(POP3_GETATTACHEDNAME, i + 1), leaf.name);
        EXPECT_TRUE(Saved(i + 1) == leaf.saved);
        EXPECT_TRUE(ReadPart(i + 1, 5) == leaf.saved);
    }
    char headers[256] = {};
    EXPECT_EQ(POP3_GETPARTHEADERS(m_handle, 3, headers, sizeof headers, 0), 0);
    EXPECT_STREQ(
        headers,
        "Content-Type: image/png; name=\"dot.png\"\r\nContent-Transfer-Encoding: base64\r\n");
    EXPECT_EQ(POP3_GETATTACHCOUNT(m_handle), 6);
    EXPECT_EQ(POP3_OPENATTACHED(m_handle, 7), -1);

    // Without the option the same file has its four top-level parts, as always.
    EXPECT_EQ(POP3_SETREADOPTIONS(m_handle, 0), VELLUM16_READ_LEAF_PARTS);
    ASSERT_EQ(POP3_GETATTACHCOUNT(m_handle), 4);
    EXPECT_EQ(Part(POP3_GETATTACHEDTYPE, 1), "multipart/alternative");
    EXPECT_EQ(Part(POP3_GETATTACHEDTYPE, 2), "message/rfc822");
    EXPECT_EQ(Part(POP3_GETATTACHEDTYPE, 4), "application/pdf");
}

// The delimiter rules of the top level hold inside: the CR LF before a delimiter line belongs to
// it, a closing delimiter line may end the file without CR LF, an outer delimiter line ends an
// inner multipart that never closed.
TEST_F(MailfileReadOptions, DelimiterRulesHoldAtEveryDepth) {
    struct Case {
        const char* what;
        std::string body; // of a multipart/mixed with boundary "o"
        std::vector<std::string> leaves;
    } const cases[] = {
        {"binary bytes end before the CR LF of the next delimiter",
         "--o\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n\r\nA\r\n\r\n--i\r\n"
         "\r\nB\r\n--i--\r\n--o--\r\n",
         {"A\r\n", "B"}},
        {"an inner closing delimiter at the end of the file, no CR LF",
         "--o\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n\r\nA\r\n--i--",
         {"A"}},
        {"an outer delimiter ends an inner multipart that never closed",
         "--o\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n\r\nA\r\n--o\r\n\r\nB"
         "\r\n--o--\r\n",
         {"A", "B"}},
        {"the inner epilogue belongs to no part",
         "--o\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n\r\nA\r\n--i--\r\n"
         "epilogue\r\n--o\r\n\r\nB\r\n--o--\r\n",
         {"A", "B"}},
        {"a nested multipart with its parent's boundary is one leaf",
         "--o\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\nA\r\n--o\r\n\r\nB\r\n--o--\r\n",
         {"A", "B"}},
    };
    ASSERT_EQ(POP3_SETREADOPTIONS(m_handle, VELLUM16_READ_LEAF_PARTS), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenText("Content-Type: multipart/mixed; boundary=o\r\n\r\n" + c.body);
        ASSERT_EQ(POP3_GETATTACHCOUNT(m_handle), static_cast<int32_t>(c.leaves.size()));
        for (std::size_t i = 0; i < c.leaves.size(); ++i)
            EXPECT_EQ(Saved(static_cast<int32_t>(i + 1)), c.leaves[i]) << i + 1;
    }
}

// ---- Decoded texts ----

// Encoded words and RFC 2231 parameters as mail writes them; with the option off the same
// headers read as they stand.
TEST_F(MailfileReadOptions, EncodedWordsAndParametersDecode) {
    struct Case {
        const char* what;
        const char* header; // header lines of a single-part message
        const char* subject;
        const char* name;     // POP3_GETATTACHEDNAME
        const char* filename; // POP3_GETDISPOSITIONFNAME
    } const cases[] = {
        {"encoded words split across folded lines, joined",
         "Subject: =?UTF-8?Q?Gr=C3=BC?=\r\n =?UTF-8?Q?=C3=9Fe?=\r\n",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "", ""},
        {"encoded and plain words mixed, white space beside plain words kept",
         "Subject: Hello =?ISO-8859-1?Q?J=F6rg_und?= =?UTF-8?B?w6k=?= end\r\n",
         "Hello J\xC3\xB6rg und\xC3\xA9 end", "", ""},
        {"a character whose bytes two words share",
         "Subject: =?UTF-8?B?w6E=?= =?utf-8?B?w6k=?= =?UTF-8?B?ww==?= =?UTF-8?B?qQ==?=\r\n",
         "\xC3\xA1\xC3\xA9\xC3\xA9", "", ""},
        {"invalid Base64 and an unknown charset stay as they stand",
         "Subject: =?UTF-8?B?w6k*?= and =?x-unknown?Q?abc?=\r\n",
         "=?UTF-8?B?w6k*?= and =?x-unknown?Q?abc?=", "", ""},
        {"an encoded word in a quoted name, as old writers put it",
         "Content-Type: application/pdf; name=\"=?UTF-8?Q?r=C3=A9sum=C3=A9.pdf?=\"\r\n"
         "Content-Disposition: attachment; filename=\"=?UTF-8?B?csOpc3Vtw6kucGRm?=\"\r\n",
         "", "r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
        {"RFC 2231 with charset and language",
         "Content-Type: text/plain; name*=iso-8859-1'fr'caf%E9.txt\r\n"
         "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf\r\n",
         "", "caf\xC3\xA9.txt", "r\xC3\xA9sum\xC3\xA9.pdf"},
        {"RFC 2231 continuations with a charset, out of order",
         "Content-Disposition: attachment; filename*1*=sum%C3%A9; filename*2=.pdf;\r\n"
         " filename*0*=UTF-8''r%C3%A9\r\n",
         "", "", "r\xC3\xA9sum\xC3\xA9.pdf"},
        {"RFC 2231 continuations without charset; only * pieces are percent-decoded",
         "Content-Disposition: attachment; filename*0=\"long %41 \"; filename*1*=na%6De.txt\r\n",
         "", "", "long %41 name.txt"},
        {"the RFC 2231 form before the plain one",
         "Content-Disposition: attachment; filename=\"plain.txt\"; filename*=UTF-8''%C3%A9.txt\r\n",
         "", "", "\xC3\xA9.txt"},
        {"an unquoted encoded-word name folded into two words, beside its RFC 2231 form",
         "Content-Type: application/pdf;\r\n name==?UTF-8?Q?r=C3=A9sum?=\r\n "
         "=?utf-8?q?=C3=A9.pdf?=\r\n"
         "Content-Disposition: attachment;\r\n filename*=UTF-8''r%C3%A9sum%C3%A9.pdf\r\n",
         "", "r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
        {"a quoted value holding a \";\"",
         "Content-Type: text/plain; name=\"a;b.txt\"; charset=us-ascii\r\n", "", "a;b.txt", ""},
    };
    ASSERT_EQ(POP3_SETREADOPTIONS(m_handle, VELLUM16_READ_DECODED_TEXTS), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenText(std::string(c.header) + "\r\nbody\r\n");
        EXPECT_EQ(Mail(POP3_GETMAILSUBJECT), c.subject);
        EXPECT_EQ(Part(POP3_GETATTACHEDNAME, 1), c.name);
        EXPECT_EQ(Part(POP3_GETDISPOSITIONFNAME, 1), c.filename);
    }
    // Without the option, as they stand.
    POP3_SETREADOPTIONS(m_handle, 0);
    OpenText(std::string(cases[0].header) + std::string(cases[4].header) + "\r\nbody\r\n");
    EXPECT_EQ(Mail(POP3_GETMAILSUBJECT), "=?UTF-8?Q?Gr=C3=BC?= =?UTF-8?Q?=C3=9Fe?=");
    EXPECT_EQ(Part(POP3_GETATTACHEDNAME, 1), "=?UTF-8?Q?r=C3=A9sum=C3=A9.pdf?=");
}

// The header queries decode too, but the part's header text stays raw; the From, To and Cc
// fields decode their display names.
TEST_F(MailfileReadOptions, HeaderQueriesDecodeThePartHeadersStayRaw) {
    const std::string header =
        "From: =?UTF-8?Q?Ren=C3=A9?= <rene@example.com>\r\n"
        "To: =?ISO-8859-1?Q?J=F6rg?= <j@example.com>, ann@example.com\r\n"
        "Cc: =?UTF-8?B?w4VzYQ==?= <asa@example.com>\r\n"
        "X-Note: =?UTF-8?Q?caf=C3=A9?= ; kind=\"=?UTF-8?Q?=C3=A9t=C3=A9?=\"\r\n"
        "Content-Type: text/plain; title*0*=UTF-8''%C3%A9; title*1=t%C3\r\n";
    POP3_SETREADOPTIONS(m_handle, VELLUM16_READ_DECODED_TEXTS);
    OpenText(header + "\r\nbody\r\n");
    EXPECT_EQ(Mail(POP3_GETMAILFROM), "Ren\xC3\xA9 <rene@example.com>");
    EXPECT_EQ(Mail(POP3_GETMAILTO), "J\xC3\xB6rg <j@example.com>, ann@example.com");
    EXPECT_EQ(Mail(POP3_GETMAILCC), "\xC3\x85sa <asa@example.com>");
    char buffer[512] = {};
    EXPECT_EQ(POP3_GETHEADERTYPE(m_handle, 1, "x-note", buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "caf\xC3\xA9 ");
    EXPECT_EQ(POP3_GETHEADERFIELD(m_handle, 1, "X-Note", buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "X-Note: caf\xC3\xA9 ; kind=\"\xC3\xA9t\xC3\xA9\"");
    EXPECT_EQ(POP3_GETPARMVALUE(m_handle, 1, "x-note", "kind", buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(POP3_GETPARMVALUE(m_handle, 1, "Content-Type", "title", buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "\xC3\xA9t%C3");
    EXPECT_EQ(POP3_GETPARTHEADERS(m_handle, 1, buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(buffer, header);
}

// A name from the mail saves under its last component, whatever its decoded form holds:
// never "/", NUL or a control character, never a dot-file.
TEST_F(MailfileReadOptions, SaveNamesFromDecodedNamesStayInTheFolder) {
    struct Case {
        const char* parameter;
        const char* shown;
        const char* saved;
    } const cases[] = {
        {"name=\"=?UTF-8?Q?..=2F..=2Fetc=2Fpasswd?=\"", "../../etc/passwd", "passwd"},
        {"name*=UTF-8''dir%2Fa%01b%7F.txt",
         "dir/a\x01"
         "b\x7F.txt",
         "a_b_.txt"},
        {"name*=UTF-8''x%00.sh.txt", "x", "x"},
        {"name=\"=?UTF-8?Q?=2Ebashrc?=\"", ".bashrc", "_.bashrc"},
        {"name=\"=?UTF-8?Q?C:=5Ctemp=5Cr=C3=A9.doc?=\"", "C:\\temp\\r\xC3\xA9.doc",
         "r\xC3\xA9.doc"},
    };
    POP3_SETREADOPTIONS(m_handle, VELLUM16_READ_DECODED_TEXTS);
    const std::filesystem::path previous = std::filesystem::current_path();
    const test::TempDir target;
    std::filesystem::current_path(target.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        OpenText(std::string("Content-Type: application/octet-stream; ") + c.parameter +
                 "\r\n\r\nbytes");
        EXPECT_EQ(Part(POP3_GETATTACHEDNAME, 1), c.shown);
        EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, "", 1), 0) << test::LastMsg();
        EXPECT_EQ(test::ReadFile(target / c.saved), "bytes");
        std::filesystem::remove(target / c.saved);
        EXPECT_TRUE(std::filesystem::is_empty(target.Path()));
    }
    std::filesystem::current_path(previous);
}

// ---- Text in UTF-8 ----

// Text parts in their charsets read as UTF-8 in reads of every size; a stateful charset keeps
// its state across the blocks a long text is converted in; saving gives the bytes as they were.
TEST_F(MailfileReadOptions, TextPartsReadInUtf8AndSaveAsTheyWere) {
    // 2000 characters in one shift of ISO-2022-JP: longer than one block of the conversion.
    std::string longJis = "\x1b$B";
    std::string longUtf8;
    for (int i = 0; i < 2000; ++i) {
        longJis += "F|"; // 日
        longUtf8 += "\xE6\x97\xA5";
    }
    longJis += "\x1b(B\r\n";
    longUtf8 += "\r\n";
    struct Case {
        const char* what;
        std::string headers;
        std::string body;
        std::string read; // with the option
        std::string saved;
    } const cases[] = {
        {"ISO-2022-JP", "Content-Type: text/plain; charset=ISO-2022-JP\r\n",
         "\x1b$B$3$s$K$A$O\x1b(B\r\n" + longJis,
         "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\r\n" + longUtf8,
         "\x1b$B$3$s$K$A$O\x1b(B\r\n" + longJis},
        {"Windows-1252, quoted-printable",
         "Content-Type: text/plain; charset=\"windows-1252\"\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n",
         "caf=E9 =80 =93q=94=\r\n end\r\n",
         "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D end\r\n",
         "caf\xE9 \x80 \x93q\x94 end\r\n"},
        {"Shift_JIS, Base64",
         "Content-Type: text/plain; charset=Shift_JIS\r\n"
         "Content-Transfer-Encoding: base64\r\n",
         "g2WDWINn\r\n", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "\x83\x65\x83X\x83g"},
        {"an unknown charset passes the bytes through",
         "Content-Type: text/plain; charset=x-unknown\r\n", "\xE9t\xE9\r\n", "\xE9t\xE9\r\n",
         "\xE9t\xE9\r\n"},
        {"invalid UTF-8 becomes U+FFFD", "Content-Type: text/plain; charset=utf-8\r\n",
         "a\xFF"
         "b\xE2\x82\r\n\xF0\x9F\x98\x80",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\r\n\xF0\x9F\x98\x80",
         "a\xFF"
         "b\xE2\x82\r\n\xF0\x9F\x98\x80"},
        {"no charset is US-ASCII", "Content-Type: text/plain\r\n", "na\xEFve\r\n",
         "na\xEF\xBF\xBDve\r\n", "na\xEFve\r\n"},
        {"no text, no conversion", "Content-Type: application/octet-stream; charset=latin1\r\n",
         "\xE9\r\n", "\xE9\r\n", "\xE9\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        POP3_SETREADOPTIONS(m_handle, kAll);
        OpenText(c.headers + "\r\n" + c.body);
        for (int32_t size : {1, 2, 3, 7, 4096, 65535})
            EXPECT_TRUE(ReadPart(1, size) == c.read) << size;
        EXPECT_TRUE(Saved(1) == c.saved);
        POP3_SETREADOPTIONS(m_handle, 0);
        EXPECT_TRUE(ReadPart(1, 4096) == c.saved);
    }
}

// The end of a converted read is the end of its part: 0 for an encoded one, -1 otherwise, as
// without the option.
TEST_F(MailfileReadOptions, ConvertedReadsEndAsTheirParts) {
    POP3_SETREADOPTIONS(m_handle, VELLUM16_READ_UTF8_TEXT);
    char buffer[64];
    OpenText("Content-Type: text/plain; charset=latin1\r\n\r\n\xE9\r\n");
    ASSERT_EQ(POP3_OPENREADBODYTEXT(m_handle), 0);
    EXPECT_EQ(POP3_READBODYTEXT(m_handle, buffer, sizeof buffer), 4);
    EXPECT_EQ(POP3_READBODYTEXT(m_handle, buffer, sizeof buffer), -1);
    OpenText("Content-Type: text/plain; charset=latin1\r\nContent-Transfer-Encoding: base64\r\n"
             "\r\n6Q==\r\n");
    ASSERT_EQ(POP3_OPENREADBODYTEXT(m_handle), 0);
    EXPECT_EQ(POP3_READBODYTEXT(m_handle, buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "\xC3\xA9");
    EXPECT_EQ(POP3_READBODYTEXT(m_handle, buffer, sizeof buffer), 0);
}

// ---- The options of a handle ----

// The options apply to the message stored now and to every later one; each call gives the
// options before; a bad handle fails as for every POP3 export.
TEST_F(MailfileReadOptions, OptionsBelongToTheHandle) {
    EXPECT_EQ(POP3_SETREADOPTIONS(m_handle, kAll), 0);
    EXPECT_EQ(POP3_SETREADOPTIONS(m_handle, VELLUM16_READ_LEAF_PARTS | 8 | 256), kAll);
    EXPECT_EQ(POP3_SETREADOPTIONS(m_handle, 0), VELLUM16_READ_LEAF_PARTS);
    ASSERT_EQ(POP3_OPENMAILFILE(m_handle, (kMail / "nested.eml").c_str()), 0);
    EXPECT_EQ(POP3_GETATTACHCOUNT(m_handle), 4);
    // The part open for reading is closed when the parts are numbered anew.
    ASSERT_EQ(POP3_OPENATTACHED(m_handle, 4), 0);
    EXPECT_EQ(POP3_SETREADOPTIONS(m_handle, VELLUM16_READ_LEAF_PARTS), 0);
    char buffer[16];
    EXPECT_EQ(POP3_READATTACHED(m_handle, buffer, sizeof buffer), -1);
    EXPECT_EQ(POP3_GETATTACHCOUNT(m_handle), 6);
    ASSERT_EQ(POP3_OPENMAILFILE(m_handle, (kMail / "multipart.eml").c_str()), 0);
    EXPECT_EQ(POP3_SETREADOPTIONS(m_handle, VELLUM16_READ_LEAF_PARTS), VELLUM16_READ_LEAF_PARTS);
    ASSERT_EQ(POP3_OPENMAILFILE(m_handle, (kMail / "nested.eml").c_str()), 0);
    EXPECT_EQ(POP3_GETATTACHCOUNT(m_handle), 6);

    EXPECT_EQ(POP3_SETREADOPTIONS(m_handle + 1000, 1), -1);
    EXPECT_EQ(test::LastMsg(), "E1200 Invalid handle");
    EXPECT_EQ(POP3_QUIT(m_handle), 0);
    EXPECT_EQ(POP3_SETREADOPTIONS(m_handle, 1), -1);
    EXPECT_EQ(test::LastMsg(), "E2000 There is no opened handle");
    m_handle = 0;
}

} // namespace
} // namespace vellum
