// SPDX-License-Identifier: MIT
// Parts of a stored message through the exports: reading in chunks, decoding (lines longer than
// any read or save included), saving, the replace question, attributes and header queries.
#include "support/library_helpers.h"
#include "support/reference_base64.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vellum {
namespace {

const std::filesystem::path kMail =
    std::filesystem::path(VELLUM_SOURCE_DIR) / "tests" / "fixtures" / "mail";

std::string Bytes100() {
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

class MailfileParts : public ::testing::Test {
  protected:
    void SetUp() override {
        m_handle = POP3_NEWHANDLE();
        ASSERT_GT(m_handle, 0);
    }
    void TearDown() override {
        POP3_QUIT(m_handle);
        SMTP_SETASKHOOK(nullptr, nullptr);
    }
    void Open(const std::filesystem::path& file) {
        ASSERT_EQ(POP3_OPENMAILFILE(m_handle, file.c_str()), 0) << file;
    }
    // The results of successive reads of `size` until `stop` reads in a row gave <= 0.
    std::vector<int32_t> Reads(int32_t part, int32_t size, std::string* all = nullptr) {
        std::vector<int32_t> results;
        if (POP3_OPENATTACHED(m_handle, part) != 0) return {-2};
        std::vector<char> buffer(static_cast<std::size_t>(size) + 1);
        for (int ends = 0; ends < 2 && results.size() < 100;) {
            int32_t rc = POP3_READATTACHED(m_handle, buffer.data(), size);
            results.push_back(rc);
            if (rc > 0 && all != nullptr) all->append(buffer.data(), static_cast<std::size_t>(rc));
            ends += rc <= 0 ? 1 : 0;
        }
        return results;
    }
    std::string Query(int32_t (*query)(int32_t, int32_t, char*, int32_t, int32_t), int32_t part,
                      int32_t* rc = nullptr) {
        char buffer[512] = "junk";
        int32_t result = query(m_handle, part, buffer, sizeof buffer, 0);
        if (rc != nullptr) *rc = result;
        return buffer;
    }
    int32_t m_handle = 0;
    test::TempDir m_dir;
};

TEST_F(MailfileParts, ReadsComeInWholeDecodedLines) {
    Open(kMail / "multipart.eml");
    // Base64, 100 bytes stored as a 76- and a 60-character line.
    std::string decoded;
    EXPECT_EQ(Reads(2, 1024, &decoded), (std::vector<int32_t>{100, 0, 0}));
    EXPECT_EQ(decoded, Bytes100());
    EXPECT_EQ(Reads(2, 57), (std::vector<int32_t>{57, 43, 0, 0}));
    // A line larger than the whole buffer: what fits now, the rest first in the next read.
    decoded.clear();
    EXPECT_EQ(Reads(2, 50, &decoded), (std::vector<int32_t>{50, 50, 0, 0}));
    EXPECT_EQ(decoded, Bytes100());
    // Unencoded: 11 body bytes (the CR LF before the delimiter line is the delimiter's).
    EXPECT_EQ(Reads(1, 4), (std::vector<int32_t>{4, 4, 3, -1, -1}));
    // Quoted-printable: caf=E9, soft=, end (no line break after it: the CR LF that follows is
    // the delimiter's).
    std::string qp;
    EXPECT_EQ(Reads(3, 1024, &qp), (std::vector<int32_t>{13, 0, 0}));
    EXPECT_EQ(qp, "caf\xE9\r\nsoftend");
    // A line whose CR LF does not fit waits for the next read when bytes are stored already.
    qp.clear();
    EXPECT_EQ(Reads(3, 6, &qp), (std::vector<int32_t>{6, 4, 3, 0, 0}));
    EXPECT_EQ(qp, "caf\xE9\r\nsoftend");
    // Lines larger than the whole buffer come in parts, their CR LF too.
    qp.clear();
    EXPECT_EQ(Reads(3, 4, &qp), (std::vector<int32_t>{4, 2, 4, 3, 0, 0}));
    EXPECT_EQ(qp, "caf\xE9\r\nsoftend");
    // The size counts its low 16 bits as an unsigned number.
    EXPECT_EQ(Reads(2, 0x10000 + 57), (std::vector<int32_t>{57, 43, 0, 0}));
    EXPECT_EQ(Reads(2, 0x10000), (std::vector<int32_t>{0, 0}));
    // No open entity, no such part.
    EXPECT_EQ(POP3_OPENATTACHED(m_handle, 5), -1);
    char buffer[16];
    EXPECT_EQ(POP3_READATTACHED(m_handle, buffer, sizeof buffer), -1);
    EXPECT_EQ(POP3_OPENATTACHED(m_handle, 0), -1);
    EXPECT_EQ(POP3_OPENATTACHED(m_handle, 0x10001), 0); // the part number's low 16 bits
    EXPECT_EQ(POP3_READBODYTEXT(m_handle, nullptr, 100), 0);
}

TEST_F(MailfileParts, UnencodedBodyEndsWithMinusOne) {
    test::WriteFile(m_dir / "7bit.eml", "Content-Transfer-Encoding: 7bit\r\n\r\n0123456789");
    Open(m_dir / "7bit.eml");
    std::string body;
    EXPECT_EQ(Reads(1, 4, &body), (std::vector<int32_t>{4, 4, 2, -1, -1}));
    EXPECT_EQ(body, "0123456789");
}

// A body line far longer than the scan holds at once is body text, never a delimiter line,
// whatever it ends with; the delimiter line after it is found.
TEST_F(MailfileParts, VeryLongBodyLines) {
    const std::string longLine(300000, 'x');
    for (const std::string& tail : {std::string(), std::string("--b"), std::string("\r")}) {
        test::WriteFile(m_dir / "long.eml", "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                                            "--b\r\n\r\n" +
                                                longLine + tail +
                                                "\r\n--b\r\n\r\nsecond\r\n--b--\r\n");
        Open(m_dir / "long.eml");
        EXPECT_EQ(POP3_GETATTACHCOUNT(m_handle), 2);
        ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, (m_dir / "1").c_str(), 1), 0);
        EXPECT_EQ(test::ReadFile(m_dir / "1"), longLine + tail);
        ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, 2, (m_dir / "2").c_str(), 1), 0);
        EXPECT_EQ(test::ReadFile(m_dir / "2"), "second");
    }
}

TEST_F(MailfileParts, QuotedPrintableAndBase64LineRules) {
    test::WriteFile(m_dir / "qp.eml", "Content-Transfer-Encoding: quoted-printable \r\n\r\n"
                                      "one\r\n\r\n=\r\ntwo=3D=\r\n\r\nlast");
    Open(m_dir / "qp.eml");
    std::string text;
    Reads(1, 1024, &text);
    // Empty lines are line breaks, a lone "=" joins nothing, the last line counts too (without a
    // line break: none follows it in the file).
    EXPECT_EQ(text, "one\r\n\r\ntwo=\r\nlast");
    ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, (m_dir / "qp.txt").c_str(), 1), 0);
    EXPECT_EQ(test::ReadFile(m_dir / "qp.txt"), text);

    test::WriteFile(m_dir / "b64.eml", "Content-Transfer-Encoding: BASE64\r\n\r\n"
                                       "QUJD\r\n\r\nREVG\r\nR0g=");
    Open(m_dir / "b64.eml");
    text.clear();
    EXPECT_EQ(Reads(1, 1024, &text), (std::vector<int32_t>{8, 0, 0}));
    EXPECT_EQ(text, "ABCDEFGH");
    ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, (m_dir / "b64.bin").c_str(), 1), 0);
    EXPECT_EQ(test::ReadFile(m_dir / "b64.bin"), "ABCDEFGH");
}

// Quoted-printable lines are found whatever read they end in: a CR LF cut between two reads of
// the window, and a line far longer than one read, decode as when read whole.
TEST_F(MailfileParts, QuotedPrintableLinesAcrossReads) {
    std::string body;
    std::string decoded;
    for (std::size_t length = 505; length <= 515; ++length) {
        body += std::string(length, 'a') + "\r\n";
        decoded += std::string(length, 'a') + "\r\n";
    }
    std::string longLine;
    for (int i = 0; i < 30000; ++i)
        longLine += "abcdefg=3D";
    body += longLine + "\r\nend\r\n";
    for (int i = 0; i < 30000; ++i)
        decoded += "abcdefg=";
    decoded += "\r\nend\r\n";
    test::WriteFile(m_dir / "qp.eml", "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + body);
    ASSERT_EQ(POP3_OPENMAILFILE(m_handle, (m_dir / "qp.eml").c_str()), 0);
    ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, (m_dir / "qp.txt").c_str(), 1), 0);
    EXPECT_EQ(test::ReadFile(m_dir / "qp.txt"), decoded);
    ASSERT_EQ(POP3_OPENREADBODYTEXT(m_handle), 0);
    std::string read;
    std::string buffer(0xFFFF, '\0');
    for (int32_t n; (n = POP3_READBODYTEXT(m_handle, buffer.data(), 0xFFFF)) > 0;)
        read.append(buffer.data(), static_cast<std::size_t>(n));
    // The long line (240000 bytes) is larger than any read: it comes in parts that fill the reads.
    EXPECT_TRUE(read == decoded);
}

// A quoted-printable line far longer than what a save holds at once is saved in pieces; an
// escape that falls on the border of two pieces still gives its byte, and no line break is added
// inside the line.
TEST_F(MailfileParts, VeryLongQuotedPrintableLineSavesWhole) {
    for (const std::string& lead : {std::string(), std::string("x"), std::string("xy")}) {
        std::string line = lead;
        std::string decoded = lead;
        while (line.size() < 300000) {
            line += "=41b=3D";
            decoded += "Ab=";
        }
        test::WriteFile(m_dir / "qp.eml", "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                                              line + "=\r\n" + line + "\r\nend\r\n");
        ASSERT_EQ(POP3_OPENMAILFILE(m_handle, (m_dir / "qp.eml").c_str()), 0);
        ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, (m_dir / "qp.txt").c_str(), 1), 0);
        EXPECT_TRUE(test::ReadFile(m_dir / "qp.txt") == decoded + decoded + "\r\nend\r\n") << lead;
    }
}

// A Base64 body written as one line of megabytes is larger than any read: every read is filled
// from it until its end, and a save gives the same bytes.
TEST_F(MailfileParts, OneLineBase64BodyReadsAndSavesWhole) {
    std::string bytes;
    for (int i = 0; i < 1500000; ++i)
        bytes += static_cast<char>(i * 7);
    const std::string line = test::Base64(bytes);
    test::WriteFile(m_dir / "b.eml", "Content-Transfer-Encoding: base64\r\n\r\n" + line + "\r\n");
    ASSERT_EQ(POP3_OPENMAILFILE(m_handle, (m_dir / "b.eml").c_str()), 0);
    ASSERT_EQ(POP3_OPENREADBODYTEXT(m_handle), 0);
    std::string buffer(0xFFFF, '\0');
    std::string read;
    for (int32_t n; (n = POP3_READBODYTEXT(m_handle, buffer.data(), 0xFFFF)) > 0;) {
        EXPECT_TRUE(n == 0xFFFF || read.size() + static_cast<std::size_t>(n) == bytes.size());
        read.append(buffer.data(), static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(read == bytes);
    EXPECT_EQ(POP3_READBODYTEXT(m_handle, buffer.data(), 0xFFFF), 0);
    ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, (m_dir / "b.bin").c_str(), 1), 0);
    EXPECT_TRUE(test::ReadFile(m_dir / "b.bin") == bytes);
}

// An "=" without two hex digits after it stays as it stands, in reads and saves alike; also where a
// save takes a very long line in pieces and a piece border falls next to it.
TEST_F(MailfileParts, QuotedPrintableEqualsSignWithoutHexDigits) {
    test::WriteFile(m_dir / "qp.eml", "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                                      "=ZZ and =4\r\na==41=\r\n=G=\r\nend=4");
    Open(m_dir / "qp.eml");
    const std::string expected = "=ZZ and =4\r\na=A=Gend=4"; // no CR LF ends the file
    for (int32_t size : {1024, 14}) {
        std::string text;
        Reads(1, size, &text);
        EXPECT_EQ(text, expected) << size;
    }
    ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, (m_dir / "qp.txt").c_str(), 1), 0);
    EXPECT_EQ(test::ReadFile(m_dir / "qp.txt"), expected);

    for (std::size_t lead = 0; lead < 11; ++lead) {
        std::string line(lead, 'x');
        std::string decoded(lead, 'x');
        while (line.size() < 200000) {
            line += "a==41=ZZ=3D";
            decoded += "a=A=ZZ=";
        }
        test::WriteFile(m_dir / "long.eml",
                        "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + line + "=4\r\n");
        Open(m_dir / "long.eml");
        ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, (m_dir / "long.txt").c_str(), 1), 0);
        EXPECT_TRUE(test::ReadFile(m_dir / "long.txt") == decoded + "=4\r\n") << lead;
    }
}

// Base64 lines of any length are valid: a group cut between lines, or by the end of a read, is
// completed by what follows it. Every read size gives the bytes the save gives.
TEST_F(MailfileParts, Base64GroupsCutBetweenLinesAndReads) {
    struct Case {
        std::string body;
        std::string bytes;
    } cases[] = {
        {"QUJ\r\nDREVG\r\n", "ABCDEF"},
        {"QU\r\nJD\r\n", "ABC"},
        {"Q\r\nU\r\n\r\nJ\r\nD", "ABC"},
        {"QUJDR\r\nE\r\nVG\r\nR0g=\r\n", "ABCDEFGH"},
        {"QQ\r\n==\r\nQUJ\r\nD\r\n", "AABC"},
        {"QUJDQ\r\n", "ABC"}, // a group left unfinished at the end yields nothing
        {"Q U\tJ\r\n D", "ABC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        test::WriteFile(m_dir / "b.eml", "Content-Transfer-Encoding: base64\r\n\r\n" + c.body);
        Open(m_dir / "b.eml");
        ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, (m_dir / "b.bin").c_str(), 1), 0);
        EXPECT_EQ(test::ReadFile(m_dir / "b.bin"), c.bytes);
        for (int32_t size : {1024, 1, 2, 3, 4, 5}) {
            std::string read;
            std::vector<int32_t> results = Reads(1, size, &read);
            EXPECT_EQ(read, c.bytes) << size;
            EXPECT_EQ(results.back(), 0) << size;
            // 0 is the end only: every read before it stored bytes.
            for (std::size_t i = 0; i + 2 < results.size(); ++i)
                EXPECT_GT(results[i], 0) << size;
        }
    }
    Open(kMail / "multipart.eml");
    EXPECT_EQ(Reads(2, 1024), (std::vector<int32_t>{100, 0, 0}));
}

// Reads of every size give what a save gives: Base64 in lines of many lengths, quoted-printable
// with soft line breaks, escapes, a long line and a last line without CR LF.
TEST_F(MailfileParts, DecodedReadsOfEverySizeGiveTheSavedBytes) {
    std::string bytes;
    for (int i = 0; i < 700; ++i)
        bytes += static_cast<char>((i * 7919) >> 2);
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
        b64 += kAlphabet[v >> 18];
        b64 += kAlphabet[(v >> 12) & 63];
        b64 += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        b64 += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    }
    std::vector<std::pair<std::string, std::string>> bodies; // encoding, body
    for (std::size_t width : {1u, 3u, 5u, 57u, 76u, 77u, 935u}) {
        std::string body;
        for (std::size_t i = 0; i < b64.size(); i += width)
            body += b64.substr(i, width) + "\r\n";
        bodies.emplace_back("base64", body);
    }
    bodies.emplace_back("quoted-printable", "caf=E9 =3D=\r\n\r\n" + std::string(300, 'q') +
                                                "=\r\n=41=ZZ=4\r\n=\r\nsoft=\r\nlast line");
    for (const auto& [encoding, body] : bodies) {
        test::WriteFile(m_dir / "r.eml",
                        "Content-Transfer-Encoding: " + encoding + "\r\n\r\n" + body);
        Open(m_dir / "r.eml");
        ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, (m_dir / "r.bin").c_str(), 1), 0);
        const std::string saved = test::ReadFile(m_dir / "r.bin");
        if (encoding == "base64") {
            EXPECT_TRUE(saved == bytes);
        }
        for (int32_t size : {1, 2, 3, 7, 50, 57, 100, 1000, 0xFFFF}) {
            ASSERT_EQ(POP3_OPENATTACHED(m_handle, 1), 0);
            std::string read;
            std::vector<char> buffer(static_cast<std::size_t>(size));
            int32_t n = 0;
            while ((n = POP3_READATTACHED(m_handle, buffer.data(), size)) > 0)
                read.append(buffer.data(), static_cast<std::size_t>(n));
            EXPECT_EQ(n, 0);
            EXPECT_TRUE(read == saved) << encoding << " " << body.size() << " read size " << size;
        }
    }
}

TEST_F(MailfileParts, SavesProduceTheDecodedBytes) {
    Open(kMail / "multipart.eml");
    const std::filesystem::path target = m_dir / "out.bin";
    struct Case {
        int32_t part;
        std::string bytes;
    } cases[] = {
        {1, "Hello world"},
        {2, Bytes100()},
        {3, "caf\xE9\r\nsoftend"},
        {4, "no header in this part"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, c.part, target.c_str(), 1), 0) << c.part;
        EXPECT_EQ(test::ReadFile(target), c.bytes) << c.part;
    }
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 5, target.c_str(), 1), -1);
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 0, target.c_str(), 1), -1);

    // Base64 text in lines of any length, and cut anywhere, saves the same bytes.
    std::string big;
    for (int i = 0; i < 5000; ++i)
        big += static_cast<char>((i * 7919) >> 3);
    const std::string b64 = test::Base64(big);
    for (std::size_t width : {4u, 60u, 76u, 77u, 1000u, 7000u}) {
        std::string body;
        for (std::size_t i = 0; i < b64.size(); i += width)
            body += b64.substr(i, width) + "\r\n";
        test::WriteFile(m_dir / "wide.eml", "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                                            "--b\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                                                body + "--b--\r\n");
        Open(m_dir / "wide.eml");
        ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, target.c_str(), 1), 0);
        EXPECT_EQ(test::ReadFile(target), big) << width;
    }
}

// The closing delimiter as the file's last text without CR LF is recognised with trailing blanks
// as any delimiter line is, but not with blanks in front: that is still body text.
TEST_F(MailfileParts, ClosingDelimiterAtTheFileEndStartsTheLine) {
    for (const auto& [tail, body] : std::vector<std::pair<std::string, std::string>>{
             {"--b-- \t", "text"}, {"--b--", "text"}, {" --b--", "text\r\n --b--"}}) {
        test::WriteFile(m_dir / "m.eml", "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                                         "--b\r\n\r\ntext\r\n" +
                                             tail);
        ASSERT_EQ(POP3_OPENMAILFILE(m_handle, (m_dir / "m.eml").c_str()), 0);
        ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, (m_dir / "1").c_str(), 1), 0);
        EXPECT_EQ(test::ReadFile(m_dir / "1"), body) << tail;
    }
}

TEST_F(MailfileParts, SaveUnderTheNameFromTheMessage) {
    Open(kMail / "multipart.eml");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.Path());
    // name="..\dir\data.bin": the last path component, in the current directory.
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 2, "", 0), 0);
    EXPECT_EQ(test::ReadFile(m_dir / "data.bin"), Bytes100());
    // Neither name nor filename: as a file that cannot be created.
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, "", 1), -1);
    EXPECT_EQ(test::LastMsg(), "E1202 Error opening file: ");
    // The disposition filename stands in for a missing name, reduced the same way.
    test::WriteFile(m_dir / "fn.eml",
                    "Content-Disposition: attachment; filename=\"C:\\\\x/y:z.txt\""
                    "\r\n\r\nplain\r\n");
    Open(m_dir / "fn.eml");
    char name[32] = "junk";
    EXPECT_EQ(POP3_GETATTACHEDNAME(m_handle, 1, name, sizeof name, 0), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, nullptr, 0), 0);
    EXPECT_EQ(test::ReadFile(m_dir / "z.txt"), "plain\r\n");
    std::filesystem::current_path(previous);
}

TEST_F(MailfileParts, TraceNamesTheSteps) {
    test::ScopedTrace trace(m_dir / "trace.log");
    Open(kMail / "multipart.eml");
    char buffer[256];
    ASSERT_EQ(POP3_OPENATTACHED(m_handle, 2), 0);
    ASSERT_EQ(POP3_READATTACHED(m_handle, buffer, sizeof buffer), 100);
    const std::string target = (m_dir / "t.bin").string();
    ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, 2, target.c_str(), 1), 0);
    POP3_GETATTACHEDTYPE(m_handle, 2, buffer, sizeof buffer, 0);
    POP3_GETDISPOSITIONTYPE(m_handle, 2, buffer, sizeof buffer, 0);
    POP3_GETPARMVALUE(m_handle, 2, "content-type", "name", buffer, sizeof buffer, 0);
    const std::string log = trace.Close();
    for (const std::string& line :
         {std::string("CPop3::Open Attached # 1\n"), std::string("Set Read Parms(469, 140, 0)\n"),
          std::string("CPop3::Open Attached rc = 0\n"), std::string("CPop3::Read Attached\n"),
          std::string("CPop3::Read Attached, bytes = 100\n"),
          "CPop3::Save Attached (1) to " + target + "\n",
          std::string("CPop3::Save Attached. rc = 0\n"), std::string("CPop3::Get Attached type\n"),
          std::string("CPop3::Get Attached type. rc = 0\n"),
          std::string("CPop3::Get Disposition-Content type, number = 1\n"),
          std::string("CPop3::Load Entity Headers\n"),
          std::string("CPop3::Load Entity Headers - exit\n"),
          std::string("CPop3::Get Entity Parameters, n = 1, eName = content-type, parm=name\n"),
          std::string("CPop3::Get Entity Parameters rc = 0\n")})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

struct Asked {
    int answer = 0;
    std::vector<std::string> questions;
};

int32_t AskHook(const char* caption, const char* text, void* context) {
    Asked& asked = *static_cast<Asked*>(context);
    asked.questions.push_back(std::string(caption) + "|" + text);
    return asked.answer;
}

TEST_F(MailfileParts, ReplaceQuestionOnlyForAnExistingFile) {
    Open(kMail / "multipart.eml");
    Asked asked;
    SMTP_SETASKHOOK(AskHook, &asked);
    const std::string target = (m_dir / "part.txt").string();
    // A new file is written without a question.
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, target.c_str(), 0), 0);
    EXPECT_TRUE(asked.questions.empty());
    // No keeps the file; Yes replaces it; any non-zero flag replaces without asking.
    test::WriteFile(target, "old");
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, target.c_str(), 0), -1);
    EXPECT_EQ(test::LastMsg(), "");
    EXPECT_EQ(test::ReadFile(target), "old");
    asked.answer = 1;
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, target.c_str(), 0x10000), 0);
    EXPECT_EQ(test::ReadFile(target), "Hello world");
    EXPECT_EQ(asked.questions, (std::vector<std::string>{"File Exists|Replace " + target,
                                                         "File Exists|Replace " + target}));
    test::WriteFile(target, "old");
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, target.c_str(), 2), 0);
    EXPECT_EQ(asked.questions.size(), 2u);
    EXPECT_EQ(test::ReadFile(target), "Hello world");
}

// A name that exists only as a link to nothing is a name that exists: saving a part over it with
// the overwrite flag 0 asks first, as retrieving into it does, and No writes nothing through it.
TEST_F(MailfileParts, SaveOverADanglingLinkAsksFirst) {
    test::WriteFile(m_dir / "m.eml", "From: a\r\n\r\nbody\r\n");
    std::filesystem::create_symlink(m_dir / "elsewhere", m_dir / "saved.txt");
    Asked asked;
    SMTP_SETASKHOOK(AskHook, &asked);
    ASSERT_EQ(POP3_OPENMAILFILE(m_handle, (m_dir / "m.eml").c_str()), 0);
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, (m_dir / "saved.txt").c_str(), 0), -1);
    EXPECT_EQ(asked.questions,
              std::vector<std::string>{"File Exists|Replace " + (m_dir / "saved.txt").string()});
    EXPECT_FALSE(std::filesystem::exists(m_dir / "elsewhere"));
}

TEST_F(MailfileParts, TargetThatCannotBeCreated) {
    Open(kMail / "multipart.eml");
    const std::string target = (m_dir / "missing" / "x").string();
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, target.c_str(), 1), -1);
    EXPECT_EQ(test::LastMsg(), "E1202 Error opening file: " + target);
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 3, target.c_str(), 1), -1);
    EXPECT_EQ(test::LastMsg(), "E1202 Error opening file: " + target);
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 2, target.c_str(), 1), -1);
    EXPECT_EQ(test::LastMsg().rfind("E2307 Error opening file " + target + ": ", 0), 0u);
}

TEST_F(MailfileParts, AttributesAndHeaderQueries) {
    Open(kMail / "multipart.eml");
    int32_t rc = 0;
    EXPECT_EQ(Query(POP3_GETATTACHEDTYPE, 2, &rc), "application/octet-stream");
    EXPECT_EQ(Query(POP3_GETATTACHEDTYPE, 4, &rc), "/");
    EXPECT_EQ(Query(POP3_GETATTACHEDNAME, 2), "..\\dir\\data.bin");
    EXPECT_EQ(Query(POP3_GETDISPOSITIONTYPE, 2), "attachment");
    EXPECT_EQ(Query(POP3_GETDISPOSITIONFNAME, 2), "data.bin");
    EXPECT_EQ(Query(POP3_GETATTACHEDTYPE, 5, &rc), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Query(POP3_GETPARTHEADERS, 1, &rc),
              "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Query(POP3_GETPARTHEADERS, 4, &rc), "");
    EXPECT_EQ(rc, 0);

    char buffer[128] = "junk";
    EXPECT_EQ(POP3_GETHEADERTYPE(m_handle, 2, "CONTENT-TYPE", buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "application/octet-stream");
    EXPECT_EQ(POP3_GETPARMVALUE(m_handle, 2, "content-type", "NAME", buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "..\\dir\\data.bin");
    EXPECT_EQ(POP3_GETHEADERFIELD(m_handle, 2, "content-type", buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "Content-Type: application/octet-stream; name=\"..\\dir\\data.bin\"");
    EXPECT_EQ(POP3_GETHEADERFIELD(m_handle, 2, "content-type", buffer, 10, 14), 39);
    EXPECT_STREQ(buffer, "applicati");
    EXPECT_EQ(POP3_GETHEADERFIELD(m_handle, 2, "x-missing", buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(POP3_GETHEADERFIELD(m_handle, 0, "content-type", buffer, sizeof buffer, 0), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(POP3_GETHEADERFIELD(m_handle, 5, nullptr, buffer, sizeof buffer, 0), -1);

    // A query moves the shared read position: reading goes on correctly after reopening.
    std::string decoded;
    ASSERT_EQ(POP3_OPENATTACHED(m_handle, 2), 0);
    EXPECT_EQ(POP3_READATTACHED(m_handle, buffer, 57), 57);
    decoded.append(buffer, 57);
    Query(POP3_GETPARTHEADERS, 1);
    decoded.clear();
    EXPECT_EQ(Reads(2, 1024, &decoded), (std::vector<int32_t>{100, 0, 0}));
    EXPECT_EQ(decoded, Bytes100());

    // The message itself is part 1 of a single-part message; its header block without the
    // blank line.
    Open(kMail / "simple.eml");
    const std::string file = test::ReadFile(kMail / "simple.eml");
    EXPECT_EQ(Query(POP3_GETPARTHEADERS, 1), file.substr(0, file.find("\r\n\r\n") + 2));
    EXPECT_EQ(POP3_GETHEADERFIELD(m_handle, 1, "subject", buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "Subject:    hello  ");
    std::string body;
    ASSERT_EQ(POP3_OPENREADBODYTEXT(m_handle), 0);
    for (int32_t n; (n = POP3_READBODYTEXT(m_handle, buffer, sizeof buffer)) > 0;)
        body.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(body, "First line of the body.\r\nSecond line.\r\n");

    // Without a stored message: part 1 is still the header record, the header queries are empty.
    POP3_OPENMAILFILE(m_handle, "/nonexistent");
    EXPECT_EQ(Query(POP3_GETATTACHEDTYPE, 1, &rc), "/");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Query(POP3_GETPARTHEADERS, 1, &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(POP3_OPENREADBODYTEXT(m_handle), -1);
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, (m_dir / "x").c_str(), 1), -1);
}

// A link planted at the target is replaced by the saved file, whatever the encoding and however
// the replacement was allowed; the file it pointed to is left alone.
TEST_F(MailfileParts, SavingReplacesALinkAtTheTargetNeverWritesThroughIt) {
    Open(kMail / "multipart.eml");
    Asked asked{1, {}};
    SMTP_SETASKHOOK(AskHook, &asked);
    std::filesystem::create_directory(m_dir / "elsewhere");
    const std::filesystem::path outside = m_dir / "elsewhere" / "precious";
    struct Case {
        int32_t part;
        int32_t overwrite; // 0: the question is answered Yes
        std::string bytes;
    } cases[] = {
        {1, 1, "Hello world"}, {1, 0, "Hello world"},        {2, 1, Bytes100()},
        {2, 0, Bytes100()},    {3, 1, "caf\xE9\r\nsoftend"}, {3, 0, "caf\xE9\r\nsoftend"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("part " + std::to_string(c.part) + " flag " + std::to_string(c.overwrite));
        test::WriteFile(outside, "keep me");
        const std::filesystem::path target = m_dir / "saved";
        std::filesystem::remove(target);
        std::filesystem::create_symlink(outside, target);
        ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, c.part, target.c_str(), c.overwrite), 0);
        EXPECT_FALSE(std::filesystem::is_symlink(target));
        EXPECT_EQ(test::ReadFile(target), c.bytes);
        EXPECT_EQ(test::ReadFile(outside), "keep me");
    }
    EXPECT_EQ(asked.questions.size(), 3u);

    // The same for the part's own name in the current folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.Path());
    std::filesystem::create_symlink(outside, m_dir / "data.bin");
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 2, "", 1), 0);
    std::filesystem::current_path(previous);
    EXPECT_FALSE(std::filesystem::is_symlink(m_dir / "data.bin"));
    EXPECT_EQ(test::ReadFile(m_dir / "data.bin"), Bytes100());
    EXPECT_EQ(test::ReadFile(outside), "keep me");
}

// A name taken from the message never makes a dot-file in the current folder; a name the caller
// gives is used as given.
TEST_F(MailfileParts, NameFromTheMessageNeverMakesADotFile) {
    struct Case {
        std::string header;
        std::string saved;
    } cases[] = {
        {"Content-Type: text/plain; name=\".bashrc\"", "_.bashrc"},
        {"Content-Disposition: attachment; filename=\"..\\\\.profile\"", "_.profile"},
        {"Content-Type: text/plain; name=\"..\"", "_.."},
        {"Content-Type: text/plain; name=\"dir/.x.txt\"", "_.x.txt"},
        {"Content-Type: text/plain; name=\"a.b\"", "a.b"},
    };
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        test::TempDir folder;
        std::filesystem::current_path(folder.Path());
        test::WriteFile(folder / ".bashrc", "mine");
        test::WriteFile(folder / ".profile", "mine");
        test::WriteFile(m_dir / "m.eml", c.header + "\r\n\r\nplain\r\n");
        Open(m_dir / "m.eml");
        EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, "", 1), 0) << test::LastMsg();
        EXPECT_EQ(test::ReadFile(folder / c.saved), "plain\r\n");
        EXPECT_EQ(test::ReadFile(folder / ".bashrc"), "mine");
        EXPECT_EQ(test::ReadFile(folder / ".profile"), "mine");
        std::filesystem::current_path(m_dir.Path());
    }
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, ".given", 1), 0);
    EXPECT_EQ(test::ReadFile(m_dir / ".given"), "plain\r\n");
    std::filesystem::current_path(previous);
}

// The name shown and the name saved under are the same: both end at a NUL in the parameter.
TEST_F(MailfileParts, PartNameEndsAtANul) {
    using namespace std::string_literals;
    test::WriteFile(m_dir / "m.eml",
                    "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                    "--b\r\nContent-Type: text/plain; name=\"a\0/../../b\"\r\n"
                    "\r\none\r\n"
                    "--b\r\nContent-Disposition: attachment; filename=\"c\0/d\"\r\n"
                    "\r\ntwo\r\n--b--\r\n"s);
    Open(m_dir / "m.eml");
    int32_t rc = -1;
    EXPECT_EQ(Query(POP3_GETATTACHEDNAME, 1, &rc), "a");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Query(POP3_GETDISPOSITIONFNAME, 2, &rc), "c");
    EXPECT_EQ(rc, 0);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.Path());
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, "", 1), 0);
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 2, "", 1), 0);
    std::filesystem::current_path(previous);
    EXPECT_EQ(test::ReadFile(m_dir / "a"), "one");
    EXPECT_EQ(test::ReadFile(m_dir / "c"), "two");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "b"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "d"));
}

std::string Base64Of(const std::string& bytes) {
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
        if (out.size() % 78 == 76) out += "\r\n";
    }
    return out + "\r\n";
}

// One message with a part of each encoding that decodes to `size` bytes of text lines.
std::string PartsOfSize(std::size_t size) {
    std::string text;
    while (text.size() < size)
        text += "a line of text that fills the part\r\n";
    text.resize(size);
    std::string qp;
    for (std::size_t i = 0; i < text.size(); i += 60)
        qp += text.substr(i, 60) + "=\r\n";
    return "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n" + text +
           "\r\n--b\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Of(text) +
           "--b\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + qp + "--b--\r\n";
}

// A write that fails while a part is saved (a full disk, a file size limit) is an error naming
// the file and the system's reason, for every encoding.
TEST_F(MailfileParts, WriteErrorsWhileSavingAreReported) {
    test::WriteFile(m_dir / "m.eml", PartsOfSize(10000));
    Open(m_dir / "m.eml");
    if (std::filesystem::exists("/dev/full")) {
        for (int32_t part = 1; part <= 3; ++part) {
            EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, part, "/dev/full", 1), -1) << part;
            EXPECT_EQ(test::LastMsg(),
                      "E2307 Error opening file /dev/full: " + std::string(std::strerror(ENOSPC)))
                << part;
        }
    }

    // A file size limit in a child process: parts that fit save, larger ones fail, whether the
    // write fails while copying or only when the last bytes are flushed at closing.
    test::WriteFile(m_dir / "small.eml", PartsOfSize(3000));
    test::WriteFile(m_dir / "large.eml", PartsOfSize(200000));
    const std::string target = (m_dir / "out").string();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string report;
        for (const char* message : {"small.eml", "m.eml", "large.eml"}) {
            const int32_t h = POP3_NEWHANDLE();
            POP3_OPENMAILFILE(h, (m_dir / message).c_str());
            for (int32_t part = 1; part <= 3; ++part) {
                const int32_t rc = POP3_SAVEATTACHEDTO(h, part, target.c_str(), 1);
                report += std::to_string(rc) + " " + test::LastMsg() + "\n";
            }
            POP3_QUIT(h);
        }
        [[maybe_unused]] ssize_t ignored = ::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char chunk[512];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
        report.append(chunk, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string failed =
        "-1 E2307 Error opening file " + target + ": " + std::string(std::strerror(EFBIG)) + "\n";
    std::string expected = "0 \n0 \n0 \n";
    for (int i = 0; i < 6; ++i)
        expected += failed;
    EXPECT_EQ(report, expected);
}

} // namespace
} // namespace vellum
