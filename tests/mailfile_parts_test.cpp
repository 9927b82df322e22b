// Parts of a stored message through the exports: reading in chunks, decoding, saving, the replace
// question, attributes and header queries.
#include "support/library_helpers.h"

#include <gtest/gtest.h>

#include <string>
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
    // Unencoded: 13 body bytes (the CR LF before the delimiter line included).
    EXPECT_EQ(Reads(1, 4), (std::vector<int32_t>{4, 4, 4, 1, -1, -1}));
    // Quoted-printable: caf=E9, soft=, end.
    std::string qp;
    EXPECT_EQ(Reads(3, 1024, &qp), (std::vector<int32_t>{15, 0, 0}));
    EXPECT_EQ(qp, "caf\xE9\r\nsoftend\r\n");
    // A line whose CR LF does not fit waits for the next read when bytes are stored already.
    qp.clear();
    EXPECT_EQ(Reads(3, 6, &qp), (std::vector<int32_t>{6, 4, 5, 0, 0}));
    EXPECT_EQ(qp, "caf\xE9\r\nsoftend\r\n");
    // Lines larger than the whole buffer come in parts, their CR LF too.
    qp.clear();
    EXPECT_EQ(Reads(3, 4, &qp), (std::vector<int32_t>{4, 2, 4, 4, 1, 0, 0}));
    EXPECT_EQ(qp, "caf\xE9\r\nsoftend\r\n");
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
        EXPECT_EQ(test::ReadFile(m_dir / "1"), longLine + tail + "\r\n");
        ASSERT_EQ(POP3_SAVEATTACHEDTO(m_handle, 2, (m_dir / "2").c_str(), 1), 0);
        EXPECT_EQ(test::ReadFile(m_dir / "2"), "second\r\n");
    }
}

TEST_F(MailfileParts, QuotedPrintableAndBase64LineRules) {
    test::WriteFile(m_dir / "qp.eml", "Content-Transfer-Encoding: quoted-printable \r\n\r\n"
                                      "one\r\n\r\n=\r\ntwo=3D=\r\n\r\nlast");
    Open(m_dir / "qp.eml");
    std::string text;
    Reads(1, 1024, &text);
    // Empty lines are line breaks, a lone "=" joins nothing, the last line counts too.
    EXPECT_EQ(text, "one\r\n\r\ntwo=\r\nlast\r\n");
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

// An "=" without two hex digits after it stays as it stands, in reads and saves alike; also where a
// save takes a very long line in pieces and a piece border falls next to it.
TEST_F(MailfileParts, QuotedPrintableEqualsSignWithoutHexDigits) {
    test::WriteFile(m_dir / "qp.eml", "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                                      "=ZZ and =4\r\na==41=\r\n=G=\r\nend=4");
    Open(m_dir / "qp.eml");
    const std::string expected = "=ZZ and =4\r\na=A=Gend=4\r\n";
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
        {1, "Hello world\r\n"},
        {2, Bytes100()},
        {3, "caf\xE9\r\nsoftend\r\n"},
        {4, "no header in this part\r\n"},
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
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    for (std::size_t i = 0; i < big.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(big[i]) << 16;
        if (i + 1 < big.size()) v |= static_cast<uint8_t>(big[i + 1]) << 8;
        if (i + 2 < big.size()) v |= static_cast<uint8_t>(big[i + 2]);
        b64 += kAlphabet[v >> 18];
        b64 += kAlphabet[(v >> 12) & 63];
        b64 += i + 1 < big.size() ? kAlphabet[(v >> 6) & 63] : '=';
        b64 += i + 2 < big.size() ? kAlphabet[v & 63] : '=';
    }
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
         {std::string("CPop3::Open Attached # 1\n"), std::string("Set Read Parms(469, 142, 0)\n"),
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
    EXPECT_EQ(test::ReadFile(target), "Hello world\r\n");
    EXPECT_EQ(asked.questions, (std::vector<std::string>{"File Exists|Replace " + target,
                                                         "File Exists|Replace " + target}));
    test::WriteFile(target, "old");
    EXPECT_EQ(POP3_SAVEATTACHEDTO(m_handle, 1, target.c_str(), 2), 0);
    EXPECT_EQ(asked.questions.size(), 2u);
    EXPECT_EQ(test::ReadFile(target), "Hello world\r\n");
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

} // namespace
} // namespace vellum
