// SPDX-License-Identifier: MIT
// The POP3 client against a real server (Dovecot on loopback): log-in, STAT, LIST, RETR of
// messages made with Python's email package, TOP, DELE + QUIT.
#include "support/library_helpers.h"
#include "support/real_servers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace vellum::test {
namespace {

// Writes the test messages (CR LF form) and the original bytes of their parts into a folder.
constexpr const char* kMakeMessages = R"PY(
import os, random, sys
from email import policy
from email.message import EmailMessage
out = sys.argv[1]
random.seed(4)

text = EmailMessage()
text["From"] = "Ann Example <ann@example.org>"
text["To"] = "joe@example.com"
text["Subject"] = "plain text with dots"
text.set_content("First line.\n.\n..two dots\n.leading dot\n" + "x" * 900 + "\nlast line\n")

notes = "Gr\u00fc\u00dfe = greetings; a long line " + "abc " * 40 + "\nsecond line\n\nafter a blank\n"
binary = random.randbytes(300000)
multi = EmailMessage()
multi["From"] = "ann@example.org"
multi["To"] = "joe@example.com"
multi["Subject"] = "multipart with base64 and quoted-printable"
multi.set_content(notes, cte="quoted-printable")
multi.add_attachment(binary, maintype="application", subtype="octet-stream",
                     filename="data.bin")
multi.add_attachment(notes.encode("utf-8"), maintype="text", subtype="plain",
                     cte="quoted-printable", filename="notes.txt")

small = EmailMessage()
small["From"] = "ann@example.org"
small["To"] = "joe@example.com"
small["Subject"] = "to be deleted"
small.set_content("bye\n")

for name, message in (("1.eml", text), ("2.eml", multi), ("3.eml", small)):
    with open(os.path.join(out, name), "wb") as f:
        f.write(message.as_bytes(policy=policy.SMTP))
with open(os.path.join(out, "data.bin"), "wb") as f:
    f.write(binary)
with open(os.path.join(out, "notes.txt"), "wb") as f:
    f.write(notes.encode("utf-8"))
)PY";

std::string Pop3LastMsg() {
    char buffer[512];
    POP3_LASTMSG(buffer, sizeof buffer);
    return buffer;
}

std::string ListingText(int32_t handle) {
    std::vector<char> buffer(static_cast<std::size_t>(POP3_RESULTSSIZE(handle)) + 1);
    POP3_GETRESULTS(handle, buffer.data(), static_cast<int32_t>(buffer.size()));
    return buffer.data();
}

std::string StoredHeader(int32_t handle) {
    std::string header;
    char buffer[100];
    for (int32_t offset = 0;; offset += sizeof buffer - 1) {
        int32_t left = POP3_GETMAILHEADER(handle, buffer, sizeof buffer, offset);
        header += buffer;
        if (left <= 0) break;
    }
    return header;
}

class RealPop3 : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string script = (m_dir / "make.py").string();
        WriteFile(script, kMakeMessages);
        std::string command = "python3 " + script + " " + m_dir.Path().string();
        ASSERT_EQ(std::system(command.c_str()), 0) << "python3 could not make the messages";
        for (int i = 1; i <= 3; ++i)
            m_messages.push_back(ReadFile(m_dir / (std::to_string(i) + ".eml")));
    }

    int32_t LogIn() {
        int32_t handle = POP3_NEWHANDLE();
        if (POP3_LOGINPORT(handle, m_server.Host().c_str(), m_server.Port(),
                           RealServer::User().c_str(), RealServer::Password().c_str()) != 0) {
            ADD_FAILURE() << Pop3LastMsg() << "\n" << m_server.LogTail();
            POP3_QUIT(handle);
            return -1;
        }
        return handle;
    }

    TempDir m_dir;
    DovecotServer m_server;
    std::vector<std::string> m_messages;
};

TEST_F(RealPop3, StatListRetrieveTopDelete) {
    REAL_SERVER_START_OR_SKIP(m_server);
    for (const std::string& message : m_messages)
        ASSERT_FALSE(m_server.DropMessage(message).empty());

    int32_t h = LogIn();
    ASSERT_GT(h, 0);
    EXPECT_EQ(Pop3LastMsg().substr(0, 10), "I2105 +OK ");

    EXPECT_EQ(POP3_MAILSTATUS(h), 3);
    ASSERT_EQ(POP3_LISTMAILS(h), 3);
    std::string listing;
    for (std::size_t i = 0; i < m_messages.size(); ++i)
        listing += std::to_string(i + 1) + " " + std::to_string(m_messages[i].size()) + "\r\n";
    EXPECT_EQ(ListingText(h), listing);
    EXPECT_EQ(POP3_GETMAILSIZE(h, 2), static_cast<int32_t>(m_messages[1].size()));

    // Into a named file: exactly the bytes served, dot-stuffing undone.
    for (int32_t n = 1; n <= 3; ++n) {
        std::string file = (m_dir / ("retrieved-" + std::to_string(n))).string();
        const std::string& message = m_messages[static_cast<std::size_t>(n) - 1];
        EXPECT_EQ(POP3_RETRIEVEINTOFILE(h, n, file.c_str(), 1),
                  static_cast<int32_t>(message.size()))
            << n << ": " << Pop3LastMsg();
        EXPECT_TRUE(ReadFile(file) == message) << n;
    }

    // Into the stored message: its size, its header; the parts come out decoded.
    const std::string& multi = m_messages[1];
    const std::string header = multi.substr(0, multi.find("\r\n\r\n") + 2);
    EXPECT_EQ(POP3_RETRIEVEMAIL(h, 2), static_cast<int32_t>(multi.size())) << Pop3LastMsg();
    EXPECT_EQ(StoredHeader(h), header);
    EXPECT_EQ(POP3_GETATTACHCOUNT(h), 3);
    struct Part {
        int32_t number;
        const char* original;
    } parts[] = {{1, "notes.txt"}, {2, "data.bin"}, {3, "notes.txt"}};
    for (const auto& part : parts) {
        std::string saved = (m_dir / ("part-" + std::to_string(part.number))).string();
        EXPECT_EQ(POP3_SAVEATTACHEDTO(h, part.number, saved.c_str(), 1), 0)
            << part.number << ": " << Pop3LastMsg();
        std::string original = ReadFile(m_dir / part.original);
        std::string got = ReadFile(saved);
        if (part.number == 2) {
            EXPECT_TRUE(got == original); // Base64: exactly the attached bytes
            continue;
        }
        // Quoted-printable: the text part's line ends come out as CR LF, the attachment's
        // encoded "=0A" as they were. A part's body reaches up to its delimiter line, so the
        // line end before that line may follow as one more CR LF.
        if (part.number == 1) {
            std::string crlf;
            for (char c : original) {
                if (c == '\n') crlf += '\r';
                crlf += c;
            }
            original = crlf;
        }
        EXPECT_TRUE(got == original || got == original + "\r\n") << part.number << ": " << got;
    }

    // TOP n 0: the header and the blank line after it.
    const std::string& text = m_messages[0];
    const std::string textHeader = text.substr(0, text.find("\r\n\r\n") + 2);
    EXPECT_EQ(POP3_QUICKSCANMAIL(h, 1), static_cast<int32_t>(textHeader.size()) + 2);
    EXPECT_EQ(StoredHeader(h), textHeader);

    // Dovecot has no LAST.
    EXPECT_EQ(POP3_LASTMAILREAD(h), -1);
    EXPECT_EQ(Pop3LastMsg().substr(0, 10), "E2100 -ERR");

    // A deletion undone by RSET, then one carried out by QUIT.
    EXPECT_EQ(POP3_DELETEMAIL(h, 1), 0);
    EXPECT_EQ(POP3_RESETMAIL(h), 0);
    EXPECT_EQ(POP3_DELETEMAIL(h, 3), 0);
    EXPECT_EQ(POP3_NOOP(h), 0);
    EXPECT_EQ(POP3_QUIT(h), 0);
    EXPECT_EQ(Pop3LastMsg().substr(0, 10), "I2105 +OK ");

    std::vector<std::string> files;
    for (int i = 0; i < 100; ++i) {
        files = m_server.MessageFiles();
        if (files.size() == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(files.size(), 2u);
    h = LogIn();
    ASSERT_GT(h, 0);
    EXPECT_EQ(POP3_MAILSTATUS(h), 2);
    EXPECT_EQ(POP3_GETMAILSIZE(h, 2), static_cast<int32_t>(m_messages[1].size()));
    EXPECT_EQ(POP3_QUIT(h), 0);
}

// An empty mailbox's listing ends with its terminating line like any other; the commands after
// it get their own answers.
TEST_F(RealPop3, EmptyMailboxListing) {
    REAL_SERVER_START_OR_SKIP(m_server);
    int32_t h = LogIn();
    ASSERT_GT(h, 0);
    EXPECT_EQ(POP3_LISTMAILS(h), 0) << Pop3LastMsg();
    EXPECT_EQ(POP3_RESULTSSIZE(h), 0);
    EXPECT_EQ(POP3_NOOP(h), 0) << Pop3LastMsg();
    EXPECT_EQ(POP3_MAILSTATUS(h), 0) << Pop3LastMsg();
    EXPECT_EQ(POP3_QUIT(h), 0) << Pop3LastMsg();
}

TEST_F(RealPop3, WrongPasswordAndMissingMessage) {
    REAL_SERVER_START_OR_SKIP(m_server);
    ASSERT_FALSE(m_server.DropMessage(m_messages[2]).empty());
    int32_t h = POP3_NEWHANDLE();
    EXPECT_EQ(POP3_LOGINPORT(h, m_server.Host().c_str(), m_server.Port(),
                             RealServer::User().c_str(), "wrong"),
              -1);
    EXPECT_EQ(Pop3LastMsg().substr(0, 6), "E2100 ");
    EXPECT_NE(Pop3LastMsg().find("\r\n-ERR"), std::string::npos) << Pop3LastMsg();
    // The same session logs in again with the right password.
    ASSERT_EQ(POP3_LOGINPORT(h, m_server.Host().c_str(), m_server.Port(),
                             RealServer::User().c_str(), RealServer::Password().c_str()),
              0)
        << Pop3LastMsg();
    char subject[64];
    EXPECT_EQ(POP3_RETRIEVEMAIL(h, 1), static_cast<int32_t>(m_messages[2].size()));
    EXPECT_EQ(POP3_GETMAILSUBJECT(h, subject, sizeof subject, 0), 0);
    EXPECT_STREQ(subject, "to be deleted");
    EXPECT_EQ(POP3_RETRIEVEMAIL(h, 9), -1);
    EXPECT_EQ(Pop3LastMsg().substr(0, 10), "E2100 -ERR");
    // The failed retrieval forgot the message retrieved before it.
    EXPECT_EQ(POP3_GETMAILSUBJECT(h, subject, sizeof subject, 0), 0);
    EXPECT_STREQ(subject, "");
    EXPECT_EQ(POP3_GETMAILHEADER(h, subject, sizeof subject, 0), -1);
    EXPECT_EQ(POP3_GETMAILSIZE(h, 1), static_cast<int32_t>(m_messages[2].size()));
    EXPECT_EQ(POP3_QUIT(h), 0);
}

} // namespace
} // namespace vellum::test
