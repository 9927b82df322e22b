// SPDX-License-Identifier: MIT
// Scanning a stored message: header block, header fields, multipart bodies and their offsets,
// bare-LF files, the quick scan and the field exports, and the memory a scan takes.
#include "mailfile/stored_message.h"
#include "support/library_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <malloc.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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
        const CEntityHeader e = reader.FindPart(static_cast<int64_t>(i)).value();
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

// A header line longer than a field keeps: the field has its start, the header queries, which read
// the stored message, give it whole.
TEST(MailfileScan, LongHeaderLinesStayWholeThroughTheHeaderQueries) {
    test::TempDir dir;
    std::string subject;
    while (subject.size() < 300000)
        subject += "word" + std::to_string(subject.size()) + " ";
    const std::string header = "From: a\r\nSubject: " + subject +
                               "\r\nContent-Type: multipart/mixed; boundary=b\r\nTo: t\r\n";
    const std::string partHeader = "X-Long: " + subject + "\r\nContent-Type: text/plain\r\n";
    test::WriteFile(dir / "long.eml",
                    header + "\r\n--b\r\n" + partHeader + "\r\nbody\r\n--b--\r\n");
    const int32_t handle = POP3_NEWHANDLE();
    ASSERT_EQ(POP3_OPENMAILFILE(handle, (dir / "long.eml").c_str()), 0);
    std::string buffer(400000, '\0');
    const int32_t size = static_cast<int32_t>(buffer.size());
    EXPECT_EQ(POP3_GETMAILSUBJECT(handle, buffer.data(), size, 0), 0);
    const std::string field = buffer.c_str();
    EXPECT_GT(field.size(), 1000u);
    EXPECT_LT(field.size(), subject.size());
    EXPECT_EQ(subject.compare(0, field.size(), field), 0);
    EXPECT_EQ(POP3_GETMAILTO(handle, buffer.data(), size, 0), 0);
    EXPECT_STREQ(buffer.c_str(), "t");
    EXPECT_EQ(POP3_GETMAILHEADER(handle, buffer.data(), size, 0), 0);
    EXPECT_TRUE(buffer.c_str() == header);
    EXPECT_EQ(POP3_GETATTACHCOUNT(handle), 1);
    EXPECT_EQ(POP3_GETPARTHEADERS(handle, 1, buffer.data(), size, 0), 0);
    EXPECT_TRUE(buffer.c_str() == partHeader);
    EXPECT_EQ(POP3_GETHEADERFIELD(handle, 1, "x-long", buffer.data(), size, 0), 0);
    EXPECT_TRUE(buffer.c_str() == "X-Long: " + subject);
    EXPECT_EQ(POP3_GETATTACHEDTYPE(handle, 1, buffer.data(), size, 0), 0);
    EXPECT_STREQ(buffer.c_str(), "text/plain");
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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// Resident memory of this process in KiB.
long ResidentKiB() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct ChildRun {
    bool ok = false;
    long addedKiB = 0; // peak resident memory beyond what the child started with
};

// Runs `work` in a child process, which answers whether it went right. A middle process forks
// the child and takes its peak from getrusage(RUSAGE_CHILDREN), so each run is measured alone.
ChildRun RunInChild(const std::function<bool()>& work) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const pid_t middle = fork();
    if (middle == 0) {
        close(pipeFds[0]);
        const long before = ResidentKiB();
        const pid_t child = fork();
        if (child == 0) {
            // Free memory of the test process's heap would take the child's first allocations
            // unseen: it goes back first.
            malloc_trim(0);
            _exit(work() ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        const long result[2] = {WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1L : 0L,
                                usage.ru_maxrss - before};
        const bool written = write(pipeFds[1], result, sizeof result) == sizeof result;
        _exit(written ? 0 : 1);
    }
    close(pipeFds[1]);
    long result[2] = {0, 0};
    const bool got = middle > 0 && read(pipeFds[0], result, sizeof result) == sizeof result;
    close(pipeFds[0]);
    if (middle > 0) waitpid(middle, nullptr, 0);
    return got ? ChildRun{result[0] == 1, result[1]} : ChildRun{};
}

// Writes head, `count` copies of `unit`, then tail, without holding the whole file.
bool WriteRepeated(const std::filesystem::path& file, const std::string& head,
                   const std::string& unit, std::size_t count, const std::string& tail) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return false;
    std::string block;
    for (std::size_t i = 0; i < 4096 && i < count; ++i)
        block += unit;
    bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size();
    for (std::size_t done = 0; ok && done < count;) {
        const std::size_t units = std::min<std::size_t>(4096, count - done);
        ok = std::fwrite(block.data(), 1, units * unit.size(), out) == units * unit.size();
        done += units;
    }
    ok = ok && std::fwrite(tail.data(), 1, tail.size(), out) == tail.size();
    return std::fclose(out) == 0 && ok;
}

// The scan holds neither a header line nor the header whole, and a part is a small record: a
// 20 MB Subject line, a 20 MB part header line and 300,000 parts each scan in a few MB, their
// fields read right (a field keeps the start of a longer value).
TEST(MailfileScan, ScanMemoryStaysBoundedByLinesAndParts) {
    test::TempDir dir;
    const std::filesystem::path file = dir / "big.eml";
    const std::size_t kLongLine = 20u << 20;
    struct Case {
        const char* what;
        std::function<bool()> work;
        long boundKiB;
    } cases[] = {
        {"20 MB Subject line",
         [&] {
             if (!WriteRepeated(file, "From: a\r\nSubject: ", "x", kLongLine,
                                "\r\nTo: b\r\n\r\nbody\r\n"))
                 return false;
             CStoredMessage reader;
             if (reader.OpenMailFile(file.string()) != 0) return false;
             const CEntityHeader& mail = reader.MailHeader();
             char body[16] = {};
             return mail.m_subjectField.size() >= 1000 &&
                    mail.m_subjectField.find_first_not_of('x') == std::string::npos &&
                    mail.m_toField == "b" && mail.m_fromField == "a" &&
                    mail.m_headerLength == static_cast<int64_t>(kLongLine + 27) &&
                    reader.OpenMailBody() == 0 && reader.ReadAttached(body, sizeof body) == 6 &&
                    std::string(body, 6) == "body\r\n";
         },
         16 * 1024},
        {"20 MB part header line",
         [&] {
             if (!WriteRepeated(
                     file, "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nX-Long: ", "y",
                     kLongLine,
                     "\r\nContent-Type: text/plain; name=\"a.txt\"\r\n\r\nhello\r\n--b--\r\n"))
                 return false;
             CStoredMessage reader;
             if (reader.OpenMailFile(file.string()) != 0 || reader.PartCount() != 1) return false;
             const CEntityHeader part = reader.FindPart(0).value();
             char body[16] = {};
             return part.m_contentType == "text" && part.m_contentName == "a.txt" &&
                    reader.OpenAttached(0) == 0 && reader.ReadAttached(body, sizeof body) == 5 &&
                    std::string(body, 5) == "hello";
         },
         16 * 1024},
        {"300,000 parts",
         [&] {
             if (!WriteRepeated(file, "Content-Type: multipart/mixed; boundary=b\r\n\r\n",
                                "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n", 300000,
                                "--b--\r\n"))
                 return false;
             CStoredMessage reader;
             if (reader.OpenMailFile(file.string()) != 0 || reader.PartCount() != 300000)
                 return false;
             const CEntityHeader last = reader.FindPart(299999).value();
             return last.m_contentSubtype == "plain" && last.m_bodyLength == 1;
         },
         48 * 1024},
    };
    for (const Case& c : cases) {
        const ChildRun run = RunInChild(c.work);
        EXPECT_TRUE(run.ok) << c.what;
        // Under the address sanitizer its shadow memory and its quarantine of freed blocks are
        // no measure of what the scan holds.
        if (!kAddressSanitizer) {
            EXPECT_LT(run.addedKiB, c.boundKiB) << c.what;
        }
        std::filesystem::remove(file);
    }
}

// A part is kept in under 200 bytes: 30,000 named attachments inside a nested multipart, read
// as leaves with decoded names, scan within 30,000 x 200 bytes (the stdio buffers included), and
// every part keeps its attributes and names.
TEST(MailfileScan, PartRecordsTakeUnder200BytesEach) {
    test::TempDir dir;
    const std::filesystem::path file = dir / "parts.eml";
    constexpr std::size_t kParts = 30000;
    const std::string unit =
        "--i\r\nContent-Type: application/pdf; name=\"=?UTF-8?Q?r=C3=A9sum=C3="
        "A9?=.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf"
        "\r\n\r\nJVBERi0xLjQK\r\n";
    ASSERT_TRUE(WriteRepeated(
        file,
        "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: text/plain\r\n"
        "\r\nfirst\r\n--o\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n",
        unit, kParts, "--i--\r\n--o--\r\n"));
    const ChildRun run = RunInChild([&] {
        CStoredMessage reader;
        reader.SetReadOptions(CStoredMessage::kLeafParts | CStoredMessage::kDecodedTexts);
        if (reader.OpenMailFile(file.string()) != 0 || reader.PartCount() != kParts + 1)
            return false;
        const CEntityHeader last = reader.FindPart(kParts).value();
        return last.m_contentSubtype == "pdf" && last.m_transferEncoding == "base64" &&
               last.m_contentName == "r\xC3\xA9sum\xC3\xA9.pdf" &&
               last.m_dispositionFilename == "r\xC3\xA9sum\xC3\xA9.pdf" && last.m_bodyLength == 12;
    });
    EXPECT_TRUE(run.ok);
    if (!kAddressSanitizer) {
        EXPECT_LT(run.addedKiB * 1024, static_cast<long>(kParts * 200));
        std::cout << "30,000 parts: " << run.addedKiB << " KiB added, "
                  << run.addedKiB * 1024 / static_cast<long>(kParts) << " bytes a part\n";
    }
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
