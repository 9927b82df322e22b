// SPDX-License-Identifier: MIT
// A mail composed by the library, stored as a receiving server stores it, and read back part by
// part by the library's own reader: every attachment saves as the file that was sent.
#include "support/fake_server.h"
#include "support/library_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellum::test {
namespace {

const std::string kEnd = "\r\n.\r\n";

// The message as a server stores it: the DATA text up to the end-of-data mark, each line's
// leading stuffed dot taken away again.
std::string Delivered(const std::string& wire) {
    const std::string data = "DATA\r\n";
    std::size_t start = wire.find(data);
    std::size_t end = wire.rfind(kEnd);
    if (start == std::string::npos || end == std::string::npos) return {};
    start += data.size();
    std::string stored;
    for (std::size_t line = start; line < end + 2;) {
        std::size_t next = wire.find("\r\n", line) + 2;
        if (wire[line] == '.') ++line;
        stored.append(wire, line, next - line);
        line = next;
    }
    return stored;
}

TEST(MailRoundTrip, AttachmentsSaveAsTheFilesThatWereSent) {
    const std::string binary = RandomBytes(3000, 7);
    // Unencoded text parts whose lines end in CR LF go out as they are; the sender ends each
    // with the CR LF that belongs to the delimiter line after it.
    struct Case {
        const char* name;
        std::string bytes;
        int32_t type; // 0 text, unencoded; 1 application, Base64
    } cases[] = {
        {"lines.txt", "first line\r\nsecond line\r\n", 0},
        {"open.txt", "no line end at the end", 0},
        {"blank.txt", "ends in an empty line\r\n\r\n", 0},
        {"dots.txt", ".\r\n..two dots\r\n.", 0},
        {"8bit.txt", std::string("caf\xE9 \0 \xFF\r\n\xA0", 11), 0},
        {"empty.txt", "", 0},
        {"crlf.txt", "\r\n", 0},
        {"data.bin", binary + "\r\n", 1},
    };
    TempDir dir;
    FakeServer server;
    server.Send("220 fake\r\n").Reply("250 hello\r\n").Reply("250 ok\r\n").Reply("250 ok\r\n");
    server.Reply("354 go ahead\r\n").ReadUntil(kEnd).Send("250 queued\r\n");
    const int32_t h =
        SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), "Jane Doe", "jane", "client.example");
    ASSERT_GT(h, 0) << LastMsg();
    for (const Case& c : cases) {
        WriteFile(dir / c.name, c.bytes);
        ASSERT_EQ(SMTP_ADDATTACHFILE(h, (dir / c.name).c_str(), c.type, "", 0), 0) << c.name;
    }
    ASSERT_EQ(SMTP_INITMAIL(h), 0);
    ASSERT_EQ(SMTP_TO(h, "bob@x.org"), 0);
    ASSERT_EQ(SMTP_MAILBODYTEXT(h, "The body.\r\n"), 0) << LastMsg();
    QuickQuit(h);
    WriteFile(dir / "stored.eml", Delivered(server.Received()));

    const int32_t reader = POP3_NEWHANDLE();
    ASSERT_EQ(POP3_OPENMAILFILE(reader, (dir / "stored.eml").c_str()), 0);
    ASSERT_EQ(POP3_GETATTACHCOUNT(reader), static_cast<int32_t>(std::size(cases)) + 1);
    ASSERT_EQ(POP3_SAVEATTACHEDTO(reader, 1, (dir / "body").c_str(), 1), 0);
    EXPECT_EQ(ReadFile(dir / "body"), "The body.\r\n");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const int32_t part = static_cast<int32_t>(i) + 2;
        const std::string saved = (dir / (std::string("saved-") + cases[i].name)).string();
        ASSERT_EQ(POP3_SAVEATTACHEDTO(reader, part, saved.c_str(), 1), 0) << cases[i].name;
        EXPECT_TRUE(ReadFile(saved) == cases[i].bytes) << cases[i].name;
        // Reading gives the same bytes as saving.
        std::string read;
        ASSERT_EQ(POP3_OPENATTACHED(reader, part), 0);
        char buffer[1024];
        for (int32_t n; (n = POP3_READATTACHED(reader, buffer, sizeof buffer)) > 0;)
            read.append(buffer, static_cast<std::size_t>(n));
        EXPECT_TRUE(read == cases[i].bytes) << cases[i].name;
    }
    POP3_QUIT(reader);
}

// Texts with bytes above 127 go out as encoded words and an extended file name; the reader,
// asked for decoded texts, gives back exactly what the caller wrote, long names included.
TEST(MailRoundTrip, NonAsciiNamesAndSubjectReadBackDecoded) {
    std::string longName = "Pr\xC3\xA4sentation \xE6\x97\xA5\xE6\x9C\xAC";
    for (int i = 0; i < 6; ++i)
        longName += " und noch mehr \xC3\xA9t\xC3\xA9";
    longName += ".bin";
    struct Case {
        std::string fullName, subject, fileName;
    } cases[] = {
        {"J\xC3\xB6rg M\xC3\xBCller",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "r\xC3\xA9sum\xC3\xA9.pdf"},
        {"\xE5\xB1\xB1\xE7\x94\xB0 \"Taro\"",
         std::string(100, 'x') + " \xE2\x82\xAC " + std::string(100, 'y'), longName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        TempDir dir;
        WriteFile(dir / c.fileName, "PDF");
        FakeServer server;
        server.Send("220 fake\r\n").Reply("250 hello\r\n").Reply("250 ok\r\n").Reply("250 ok\r\n");
        server.Reply("354 go ahead\r\n").ReadUntil(kEnd).Send("250 queued\r\n");
        const int32_t h = SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), c.fullName.c_str(), "jm",
                                             "client.example");
        ASSERT_GT(h, 0) << LastMsg();
        ASSERT_EQ(SMTP_SENDMAIL(h, "bob@x.org", "", "", c.subject.c_str(), "Hi.",
                                (dir / c.fileName).c_str(), nullptr),
                  0)
            << LastMsg();
        QuickQuit(h);
        WriteFile(dir / "stored.eml", Delivered(server.Received()));

        const int32_t reader = POP3_NEWHANDLE();
        POP3_SETREADOPTIONS(reader, VELLUM16_READ_DECODED_TEXTS);
        ASSERT_EQ(POP3_OPENMAILFILE(reader, (dir / "stored.eml").c_str()), 0);
        char text[1024];
        ASSERT_EQ(POP3_GETMAILSUBJECT(reader, text, sizeof text, 0), 0);
        EXPECT_EQ(std::string(text), c.subject);
        ASSERT_EQ(POP3_GETMAILFROM(reader, text, sizeof text, 0), 0);
        EXPECT_NE(std::string(text).find(c.fullName), std::string::npos) << text;
        ASSERT_EQ(POP3_GETATTACHEDNAME(reader, 2, text, sizeof text, 0), 0);
        EXPECT_EQ(std::string(text), c.fileName);
        ASSERT_EQ(POP3_GETDISPOSITIONFNAME(reader, 2, text, sizeof text, 0), 0);
        EXPECT_EQ(std::string(text), c.fileName);
        POP3_QUIT(reader);
    }
}

} // namespace
} // namespace vellum::test
