// Scanning a stored message: header block, header fields, multipart bodies and their offsets,
// bare-LF files, the quick scan and the field exports.
#include "mailfile/stored_message.h"
#include "support/library_helpers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vellum {
namespace {

const std::filesystem::path kMail =
    std::filesystem::path(VELLUM_SOURCE_DIR) / "tests" / "fixtures" / "mail";

// One line per entity: its four offsets and attributes.
std::string Dump(CStoredMessage& reader) {
    std::ostringstream out;
    const CEntityHeader& mail = reader.MailHeader();
    out << "message header=" << mail.m_headerLength << " body=" << mail.m_bodyStart
        << " parts=" << reader.PartCount() << "\n";
    const std::size_t count = reader.PartCount() == 0 ? 1 : reader.PartCount();
    for (std::size_t i = 0; i < count; ++i) {
        const CEntityHeader& e = *reader.FindPart(static_cast<int64_t>(i));
        out << i + 1 << " entity=" << e.m_entityStart << " header=" << e.m_headerLength
            << " body=" << e.m_bodyStart << " length=" << e.m_bodyLength
            << " type=" << e.m_contentType << "/" << e.m_contentSubtype
            << " cte=" << e.m_transferEncoding << " name=" << e.m_contentName
            << " disposition=" << e.m_dispositionType << " filename=" << e.m_dispositionFilename
            << "\n";
    }
    return out.str();
}

std::string DumpOf(const std::filesystem::path& file) {
    CStoredMessage reader;
    EXPECT_EQ(reader.OpenMailFile(file.c_str()), 0);
    return Dump(reader);
}

TEST(MailfileScan, EntityOffsetsMatchTheReferenceDumps) {
    for (const char* name : {"simple", "multipart", "noclose", "nofirst", "padding"}) {
        const std::filesystem::path eml = kMail / (std::string(name) + ".eml");
        EXPECT_EQ(DumpOf(eml), test::ReadFile(kMail / (std::string(name) + ".ref"))) << name;
    }
}

// Bare-LF files read as their CR LF form: same offsets, same parts.
TEST(MailfileScan, BareLfFileReadsAsItsCrLfForm) {
    test::TempDir dir;
    for (const char* name : {"simple", "multipart", "noclose", "padding"}) {
        std::string crlf = test::ReadFile(kMail / (std::string(name) + ".eml"));
        std::string lf;
        for (std::size_t i = 0; i < crlf.size(); ++i)
            if (!(crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n')) lf += crlf[i];
        test::WriteFile(dir / "lf.eml", lf);
        CStoredMessage reader;
        ASSERT_EQ(reader.OpenMailFile((dir / "lf.eml").c_str()), 0);
        EXPECT_EQ(reader.StoredSize(), static_cast<int64_t>(crlf.size())) << name;
        EXPECT_EQ(Dump(reader), test::ReadFile(kMail / (std::string(name) + ".ref"))) << name;
        // The quick scan copies only the header block.
        const int64_t headerLength = reader.MailHeader().m_headerLength;
        EXPECT_EQ(reader.QuickScanFile((dir / "lf.eml").c_str()), headerLength) << name;
        EXPECT_EQ(reader.MailHeader().m_headerLength, headerLength);
    }
    // A file whose first line ends in CR LF is read byte for byte, bare LFs inside included.
    test::WriteFile(dir / "mixed.eml", "Subject: s\r\nTo: a\nX: b\r\n\r\nbody\n");
    CStoredMessage reader;
    ASSERT_EQ(reader.OpenMailFile((dir / "mixed.eml").c_str()), 0);
    EXPECT_EQ(reader.StoredSize(), 31);
    EXPECT_EQ(reader.MailHeader().m_toField, "a\nX: b");
}

// The CR LF in front of a delimiter line is the delimiter's: no body (nor the preamble) ends in
// it, and a body that is empty stays empty.
TEST(MailfileScan, BodiesEndBeforeTheCrLfOfTheDelimiterLine) {
    struct Case {
        std::string body;
        std::string preamble;
        std::vector<std::string> parts;
    } cases[] = {
        {"--b\r\n\r\nRAW\r\n--b--\r\n", "", {"RAW"}},
        {"pre\r\n--b\r\n\r\none\r\n\r\n--b\r\n\r\ntwo\r\n--b--\r\n", "pre", {"one\r\n", "two"}},
        {"\r\n--b\r\n\r\n--b\r\n\r\n\r\n--b\r\n\r\n\r\n\r\n--b--\r\n", "", {"", "", "\r\n"}},
        // Closing delimiter as the file's last text; padding after a delimiter line.
        {"--b \t\r\n\r\nx\r\n--b--", "", {"x"}},
        // No closing delimiter: the last part runs to the end of the file.
        {"--b\r\n\r\nrest\r\n", "", {"rest\r\n"}},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        test::WriteFile(dir / "m.eml",
                        "Content-Type: multipart/mixed; boundary=b\r\n\r\n" + c.body);
        CStoredMessage reader;
        ASSERT_EQ(reader.OpenMailFile((dir / "m.eml").c_str()), 0);
        EXPECT_EQ(reader.MailHeader().m_bodyLength, static_cast<int64_t>(c.preamble.size()));
        ASSERT_EQ(reader.PartCount(), c.parts.size());
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(reader.FindPart(static_cast<int64_t>(i))->m_bodyLength,
                      static_cast<int64_t>(c.parts[i].size()))
                << i;
            ASSERT_EQ(reader.SaveAttached(static_cast<int64_t>(i), (dir / "part").string(), true),
                      0);
            EXPECT_EQ(test::ReadFile(dir / "part"), c.parts[i]) << i;
        }
    }
}

// The header's blank line at every position around the 1024-byte read boundaries.
TEST(MailfileScan, HeaderEndAcrossReadBoundaries) {
    test::TempDir dir;
    for (std::size_t fill : {1000u, 1015u, 1018u, 1019u, 1020u, 1021u, 1022u, 1023u, 1024u, 1530u,
                             1534u, 1535u, 1536u, 2045u, 2046u, 2047u}) {
        std::string header = "Subject: s\r\nX-Fill: " + std::string(fill - 22, 'f') + "\r\n";
        ASSERT_EQ(header.size(), fill);
        test::WriteFile(dir / "m.eml", header + "\r\nbody\r\n");
        CStoredMessage reader;
        ASSERT_EQ(reader.OpenMailFile((dir / "m.eml").c_str()), 0);
        EXPECT_EQ(reader.MailHeader().m_headerLength, static_cast<int64_t>(fill)) << fill;
        EXPECT_EQ(reader.MailHeader().m_bodyStart, static_cast<int64_t>(fill + 2)) << fill;
        EXPECT_EQ(reader.MailHeader().m_bodyLength, 6) << fill;
        EXPECT_EQ(reader.MailHeader().m_subjectField, "s");
    }
}

TEST(MailfileScan, HeaderEndsAtEndOfDataLineOrFileEnd) {
    test::TempDir dir;
    test::WriteFile(dir / "dot.eml", "Subject: top\r\nTo: a\r\n.\r\n");
    CStoredMessage reader;
    ASSERT_EQ(reader.OpenMailFile((dir / "dot.eml").c_str()), 0);
    EXPECT_EQ(reader.MailHeader().m_headerLength, 21);
    EXPECT_EQ(reader.MailHeader().m_toField, "a");

    test::WriteFile(dir / "open.eml", "Subject: never ends\r\nTo: b\r\n");
    ASSERT_EQ(reader.OpenMailFile((dir / "open.eml").c_str()), 0);
    EXPECT_EQ(reader.MailHeader().m_headerLength, 28);
    EXPECT_EQ(reader.MailHeader().m_bodyStart, 28); // no body: it starts at the end of the file
    EXPECT_EQ(reader.MailHeader().m_bodyLength, 0);

    test::WriteFile(dir / "empty.eml", "");
    ASSERT_EQ(reader.OpenMailFile((dir / "empty.eml").c_str()), 0);
    EXPECT_EQ(reader.FindPart(0)->m_subjectField, "");
    EXPECT_EQ(reader.PartCount(), 0u);
}

TEST(MailfileScan, HeaderOver32KScansWhole) {
    test::TempDir dir;
    std::string header = "Subject: big\r\n";
    while (header.size() < 100000)
        header += "Received: from somewhere by elsewhere\r\n";
    header += "To: last@example.org\r\n";
    test::WriteFile(dir / "big.eml", header + "\r\nbody\r\n");
    const int32_t handle = POP3_NEWHANDLE();
    EXPECT_EQ(POP3_QUICKSCANFILE(handle, (dir / "big.eml").c_str()),
              static_cast<int32_t>(header.size()));
    char buffer[64];
    EXPECT_EQ(POP3_GETMAILTO(handle, buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "last@example.org");
    EXPECT_EQ(POP3_OPENMAILFILE(handle, (dir / "big.eml").c_str()), 0);
    ASSERT_EQ(POP3_OPENREADBODYTEXT(handle), 0);
    EXPECT_EQ(POP3_READBODYTEXT(handle, buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "body\r\n");
    POP3_QUIT(handle);
}

TEST(MailfileScan, FieldExportsAndQuickScan) {
    const int32_t handle = POP3_NEWHANDLE();
    const std::string simple = (kMail / "simple.eml").string();
    ASSERT_EQ(POP3_OPENMAILFILE(handle, simple.c_str()), 0);
    EXPECT_EQ(POP3_GETATTACHCOUNT(handle), 1);
    char buffer[128];
    EXPECT_EQ(POP3_GETMAILTO(handle, buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "bob@example.org, carol@example.org");
    EXPECT_EQ(POP3_GETMAILSUBJECT(handle, buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "hello  ");
    EXPECT_EQ(POP3_GETMAILDATE(handle, buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "Mon, 21 Dec 2026 10:00:00 +0000");
    EXPECT_EQ(POP3_GETMAILCC(handle, buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "");
    // From is 33 characters: read in pieces of 9.
    EXPECT_EQ(POP3_GETMAILFROM(handle, buffer, 10, 0), 24);
    EXPECT_STREQ(buffer, "Alice Exa");
    EXPECT_EQ(POP3_GETMAILFROM(handle, buffer, 10, 9), 15);
    EXPECT_STREQ(buffer, "mple <ali");
    EXPECT_EQ(POP3_GETMAILFROM(handle, buffer, 10, 30), 0);
    EXPECT_STREQ(buffer, "rg>");
    EXPECT_EQ(POP3_GETMAILFROM(handle, buffer, 10, 33), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(POP3_GETMAILFROM(handle, buffer, 10, 4000000), 0);
    EXPECT_EQ(POP3_GETMAILFROM(handle, nullptr, 0, 0), 33);

    // A quick scan reads the header only; a second one does not repeat the To text.
    const std::string multipart = (kMail / "multipart.eml").string();
    EXPECT_EQ(POP3_QUICKSCANFILE(handle, multipart.c_str()), 140);
    EXPECT_EQ(POP3_QUICKSCANFILE(handle, multipart.c_str()), 140);
    EXPECT_EQ(POP3_GETATTACHCOUNT(handle), 1);
    EXPECT_EQ(POP3_GETMAILTO(handle, buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "rcpt@example.org");
    ASSERT_EQ(POP3_OPENMAILFILE(handle, multipart.c_str()), 0);
    EXPECT_EQ(POP3_GETATTACHCOUNT(handle), 4);

    // A file that cannot be opened: E1202, the previous message is closed, its fields stay.
    EXPECT_EQ(POP3_OPENMAILFILE(handle, "/nonexistent/mail.eml"), -1);
    EXPECT_EQ(test::LastMsg(), "E1202 Error opening file: /nonexistent/mail.eml");
    EXPECT_EQ(POP3_GETATTACHCOUNT(handle), 1);
    EXPECT_EQ(POP3_GETMAILTO(handle, buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "rcpt@example.org");
    EXPECT_EQ(POP3_QUICKSCANFILE(handle, "/nonexistent/mail.eml"), -1);
    EXPECT_EQ(test::LastMsg(), "");
    EXPECT_EQ(POP3_OPENMAILFILE(handle, VELLUM_SOURCE_DIR), -1); // a directory is no mail file
    EXPECT_EQ(POP3_OPENMAILFILE(handle, nullptr), -1);
    POP3_QUIT(handle);
    EXPECT_EQ(POP3_GETATTACHCOUNT(handle), -1);
}

// Only a regular file is a stored message: a device or a FIFO is refused before anything is read
// from it (nothing spins on /dev/zero, copies /dev/urandom without end or waits for a FIFO's
// writer), with E1202 naming it, by the open and the quick scan alike.
TEST(MailfileScan, OnlyRegularFilesAreOpened) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::vector<std::string> names = {(dir / "fifo").string(), dir.Path().string()};
    for (const char* device : {"/dev/zero", "/dev/urandom", "/dev/null"})
        if (std::filesystem::exists(device)) names.push_back(device);
    const std::string simple = (kMail / "simple.eml").string();
    const int32_t handle = POP3_NEWHANDLE();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(POP3_OPENMAILFILE(handle, simple.c_str()), 0);
        EXPECT_EQ(POP3_OPENMAILFILE(handle, name.c_str()), -1);
        EXPECT_EQ(test::LastMsg(), "E1202 Error opening file: " + name);
        EXPECT_EQ(POP3_OPENREADBODYTEXT(handle), -1); // the previous message was closed
        EXPECT_EQ(POP3_QUICKSCANFILE(handle, name.c_str()), -1);
        EXPECT_EQ(test::LastMsg(), "E1202 Error opening file: " + name);
    }
    POP3_QUIT(handle);
}

TEST(MailfileScan, TraceNamesTheSteps) {
    test::TempDir dir;
    test::ScopedTrace trace(dir / "trace.log");
    CStoredMessage reader;
    ASSERT_EQ(reader.OpenMailFile((kMail / "noclose.eml").c_str()), 0);
    const std::string log = trace.Close();
    for (const char* line :
         {"CPop3::OpenMailFile ", "CPop3::ScanMail\n", "CPop3::ScanHeader\n", "CPop3::GetHeader\n",
          "CPop3::ResetFilePointer\n", "CPop3::ScanBody\n", "CPop3::Parse Content\n",
          "CSmtp::ReadNextLine\n", "Subject: unfinished\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

} // namespace
} // namespace vellum
