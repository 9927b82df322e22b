// POP3 session and stored-message corner cases found in review: the trace of a session's end,
// and what the reader gives back around it.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/pop3_fake.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace vellum::test;

namespace {

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// A session forgets its stored message once, before it says it is destroyed; nothing of the
// object runs after that line but the connection engine's own end.
TEST(Pop3Review, SessionEndForgetsTheStoredMessageOnce) {
    TempDir dir;
    WriteFile(dir / "m.eml", "From: a\r\n\r\nbody\r\n");
    ScopedTrace trace(dir / "t.log");
    int32_t h = POP3_NEWHANDLE();
    ASSERT_EQ(POP3_OPENMAILFILE(h, (dir / "m.eml").c_str()), 0);
    const std::string close = "CPop3::Close Reset internal buffers and attached files\n";
    ASSERT_EQ(POP3_QUIT(h), 0);
    const std::string log = trace.Close();
    const std::size_t destroyed = log.find("CPop3: Destroyed\n");
    ASSERT_NE(destroyed, std::string::npos);
    EXPECT_EQ(log.find(close, destroyed), std::string::npos) << log;
    EXPECT_EQ(Count(log.substr(log.find("CSmtp::Quit\n")), close), 1u) << log;
}

// Quoted-printable lines are found whatever read they end in: a CR LF cut between two reads of
// the window, and a line far longer than one read, decode as when read whole.
TEST(Pop3Review, QuotedPrintableLinesAcrossReads) {
    TempDir dir;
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
    WriteFile(dir / "qp.eml", "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + body);
    int32_t h = POP3_NEWHANDLE();
    ASSERT_EQ(POP3_OPENMAILFILE(h, (dir / "qp.eml").c_str()), 0);
    ASSERT_EQ(POP3_SAVEATTACHEDTO(h, 1, (dir / "qp.txt").c_str(), 1), 0);
    EXPECT_EQ(ReadFile(dir / "qp.txt"), decoded);
    ASSERT_EQ(POP3_OPENREADBODYTEXT(h), 0);
    std::string read;
    std::string buffer(0xFFFF, '\0');
    for (int32_t n; (n = POP3_READBODYTEXT(h, buffer.data(), 0xFFFF)) > 0;)
        read.append(buffer.data(), static_cast<std::size_t>(n));
    // The long line (240000 bytes) is larger than any read: it comes in parts that fill the reads.
    EXPECT_TRUE(read == decoded);
    POP3_QUIT(h);
}

// A quoted-printable line far longer than what a save holds at once is saved in pieces; an
// escape that falls on the border of two pieces still gives its byte, and no line break is added
// inside the line.
TEST(Pop3Review, VeryLongQuotedPrintableLineSavesWhole) {
    TempDir dir;
    for (const std::string& lead : {std::string(), std::string("x"), std::string("xy")}) {
        std::string line = lead;
        std::string decoded = lead;
        while (line.size() < 300000) {
            line += "=41b=3D";
            decoded += "Ab=";
        }
        WriteFile(dir / "qp.eml", "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + line +
                                      "=\r\n" + line + "\r\nend\r\n");
        int32_t h = POP3_NEWHANDLE();
        ASSERT_EQ(POP3_OPENMAILFILE(h, (dir / "qp.eml").c_str()), 0);
        ASSERT_EQ(POP3_SAVEATTACHEDTO(h, 1, (dir / "qp.txt").c_str(), 1), 0);
        EXPECT_TRUE(ReadFile(dir / "qp.txt") == decoded + decoded + "\r\nend\r\n") << lead;
        POP3_QUIT(h);
    }
}

// A Base64 body written as one line of megabytes is larger than any read: every read is filled
// from it until its end, and a save gives the same bytes.
TEST(Pop3Review, OneLineBase64BodyReadsAndSavesWhole) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; i < 1500000; ++i)
        bytes += static_cast<char>(i * 7);
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 |
                     static_cast<uint8_t>(bytes[i + 1]) << 8 | static_cast<uint8_t>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            line += kAlphabet[(v >> shift) & 63];
    }
    WriteFile(dir / "b.eml", "Content-Transfer-Encoding: base64\r\n\r\n" + line + "\r\n");
    int32_t h = POP3_NEWHANDLE();
    ASSERT_EQ(POP3_OPENMAILFILE(h, (dir / "b.eml").c_str()), 0);
    ASSERT_EQ(POP3_OPENREADBODYTEXT(h), 0);
    std::string buffer(0xFFFF, '\0');
    std::string read;
    for (int32_t n; (n = POP3_READBODYTEXT(h, buffer.data(), 0xFFFF)) > 0;) {
        EXPECT_TRUE(n == 0xFFFF || read.size() + static_cast<std::size_t>(n) == bytes.size());
        read.append(buffer.data(), static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(read == bytes);
    EXPECT_EQ(POP3_READBODYTEXT(h, buffer.data(), 0xFFFF), 0);
    ASSERT_EQ(POP3_SAVEATTACHEDTO(h, 1, (dir / "b.bin").c_str(), 1), 0);
    EXPECT_TRUE(ReadFile(dir / "b.bin") == bytes);
    POP3_QUIT(h);
}

namespace {

int32_t AnswerNo(const char*, const char* text, void* asked) {
    static_cast<std::string*>(asked)->append(text);
    return 0;
}

} // namespace

// A name that exists only as a link to nothing is a name that exists: saving a part over it with
// the overwrite flag 0 asks first, as retrieving into it does, and No writes nothing through it.
TEST(Pop3Review, SaveOverADanglingLinkAsksFirst) {
    TempDir dir;
    WriteFile(dir / "m.eml", "From: a\r\n\r\nbody\r\n");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "saved.txt");
    std::string asked;
    SMTP_SETASKHOOK(AnswerNo, &asked);
    int32_t h = POP3_NEWHANDLE();
    ASSERT_EQ(POP3_OPENMAILFILE(h, (dir / "m.eml").c_str()), 0);
    EXPECT_EQ(POP3_SAVEATTACHEDTO(h, 1, (dir / "saved.txt").c_str(), 0), -1);
    EXPECT_EQ(asked, "Replace " + (dir / "saved.txt").string());
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    POP3_QUIT(h);
    SMTP_SETASKHOOK(nullptr, nullptr);
}

// The closing delimiter as the file's last text without CR LF is recognised with trailing blanks
// as any delimiter line is, but not with blanks in front: that is still body text.
TEST(Pop3Review, ClosingDelimiterAtTheFileEndStartsTheLine) {
    TempDir dir;
    int32_t h = POP3_NEWHANDLE();
    for (const auto& [tail, body] : std::vector<std::pair<std::string, std::string>>{
             {"--b-- \t", "text\r\n"}, {"--b--", "text\r\n"}, {" --b--", "text\r\n --b--"}}) {
        WriteFile(dir / "m.eml", "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                                 "--b\r\n\r\ntext\r\n" +
                                     tail);
        ASSERT_EQ(POP3_OPENMAILFILE(h, (dir / "m.eml").c_str()), 0);
        ASSERT_EQ(POP3_SAVEATTACHEDTO(h, 1, (dir / "1").c_str(), 1), 0);
        EXPECT_EQ(ReadFile(dir / "1"), body) << tail;
    }
    POP3_QUIT(h);
}
