// SPDX-License-Identifier: MIT
// The library against a real SMTP server (aiosmtpd on loopback), and checks that the real-server
// fixtures themselves keep their promises (exact bytes, POP3 serving of dropped mail), since
// other tests rely on them.
#include "support/real_servers.h"
#include "vellum16.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace vellum::test {
namespace {

std::string LastSmtpMsg() {
    char buffer[512];
    SMTP_LASTMSG(buffer, sizeof buffer);
    return buffer;
}

TEST(RealSmtp, LoginNoopQuitAgainstAiosmtpd) {
    AiosmtpdServer server;
    REAL_SERVER_START_OR_SKIP(server);

    int32_t handle = SMTP_LOGINMAILPORT(server.Host().c_str(), server.Port(), "Joe Tester", "joe",
                                        "client.example");
    std::string login = LastSmtpMsg();
    ASSERT_GT(handle, 0) << login << "\n" << server.LogTail();
    // The greeting and the answer to HELO, each with its line end.
    EXPECT_TRUE(std::regex_match(login, std::regex("I2105 220 [^\r\n]*\r\n250 [^\r\n]*\r\n")))
        << login;

    EXPECT_EQ(SMTP_NOOP(handle), 0);
    EXPECT_EQ(LastSmtpMsg(), "I2105 250 OK\r\n");

    EXPECT_EQ(SMTP_QUIT(handle), 0);
    EXPECT_EQ(LastSmtpMsg(), "I2105 221 Bye\r\n");
    // The handle is gone with the session.
    EXPECT_EQ(SMTP_NOOP(handle), -1);
    EXPECT_TRUE(server.Messages(0, std::chrono::milliseconds(0)).empty());
}

// With data open, NOOP and VRFY are refused instead of being sent into the message: what is
// delivered is exactly what the caller wrote.
TEST(RealSmtp, SmallCommandsWithDataOpenNeverReachTheMessage) {
    AiosmtpdServer server;
    REAL_SERVER_START_OR_SKIP(server);
    int32_t handle =
        SMTP_LOGINMAILPORT(server.Host().c_str(), server.Port(), "", "joe", "client.example");
    ASSERT_GT(handle, 0) << LastSmtpMsg() << "\n" << server.LogTail();
    ASSERT_EQ(SMTP_INITMAIL(handle), 0) << LastSmtpMsg();
    ASSERT_EQ(SMTP_TO(handle, "joe@example.com"), 0) << LastSmtpMsg();
    ASSERT_EQ(SMTP_OPENDATA(handle), 0) << LastSmtpMsg();
    EXPECT_EQ(SMTP_NOOP(handle), -1);
    char buffer[64];
    EXPECT_EQ(SMTP_VERIFY(handle, "x", buffer, sizeof buffer), -1);
    EXPECT_EQ(LastSmtpMsg(), "E2103 Command out of sync.");
    ASSERT_EQ(SMTP_WRITERAWDATA(handle, "Subject: data only\r\n"), 0) << LastSmtpMsg();
    ASSERT_EQ(SMTP_WRITEDATA(handle, "body"), 0) << LastSmtpMsg();
    EXPECT_EQ(SMTP_CLOSEDATA(handle), 0) << LastSmtpMsg();
    EXPECT_EQ(SMTP_QUIT(handle), 0);
    auto messages = server.Messages(1);
    ASSERT_EQ(messages.size(), 1u) << server.LogTail();
    EXPECT_EQ(messages[0].bytes, "Subject: data only\r\n\r\nbody\r\n");
}

// DATA without any recipient is refused by every server: E2101 names that refusal, and the reply
// and code still show it after the library's own RSET; the session stays in step for the next
// mail, which is delivered.
void RefusedDataNamesItsReply(RealServer& server) {
    int32_t handle =
        SMTP_LOGINMAILPORT(server.Host().c_str(), server.Port(), "", "joe", "client.example");
    ASSERT_GT(handle, 0) << LastSmtpMsg() << "\n" << server.LogTail();
    EXPECT_EQ(SMTP_SENDMAIL(handle, "", "", "", "s", "b", "", nullptr), -1);
    const std::string message = LastSmtpMsg();
    char buffer[512];
    SMTP_GETREPLY(handle, buffer, sizeof buffer);
    const std::string reply = buffer;
    // The answer to MAIL FROM, then the refusal of DATA; nothing of the RSET after it.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(reply, m, std::regex("250 [^\r\n]*\r\n((5\\d\\d) [^\r\n]*\r\n)")))
        << reply;
    EXPECT_EQ(message, ("E2101 Error opening DATA channel. " + m[1].str()).substr(0, 114));
    EXPECT_EQ(SMTP_REPLYCODE(handle), std::stoi(m[2].str()));
    EXPECT_EQ(
        SMTP_SENDMAIL(handle, RealServer::Address().c_str(), "", "", "s", "delivered", "", nullptr),
        0)
        << LastSmtpMsg() << "\n"
        << server.LogTail();
    EXPECT_EQ(SMTP_QUIT(handle), 0);
    EXPECT_EQ(server.Messages(1, std::chrono::milliseconds(15000)).size(), 1u) << server.LogTail();
}

TEST(RealSmtp, RefusedDataNamesItsReplyAiosmtpd) {
    AiosmtpdServer server;
    REAL_SERVER_START_OR_SKIP(server);
    RefusedDataNamesItsReply(server);
}

TEST(RealSmtp, RefusedDataNamesItsReplyPostfix) {
    PostfixServer server;
    REAL_SERVER_START_OR_SKIP(server);
    RefusedDataNamesItsReply(server);
}

// A minimal line-based client for the fixture checks, independent of the library under test.
class RawClient {
  public:
    explicit RawClient(uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Connected() const { return m_fd >= 0; }
    void Send(const std::string& bytes) {
        if (m_fd >= 0) (void)::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // One line without its CR LF (empty on time-out or close).
    std::string Line() {
        while (m_buffer.find("\r\n") == std::string::npos) {
            char chunk[4096];
            ssize_t got = m_fd >= 0 ? ::recv(m_fd, chunk, sizeof chunk, 0) : -1;
            if (got <= 0) return std::exchange(m_buffer, {});
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
        std::size_t end = m_buffer.find("\r\n");
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 2);
        return line;
    }
    std::string Command(const std::string& line) {
        Send(line + "\r\n");
        return Line();
    }

  private:
    int m_fd = -1;
    std::string m_buffer;
};

TEST(RealServerFixture, AiosmtpdKeepsTheExactBytesAndTheEnvelope) {
    AiosmtpdServer server;
    REAL_SERVER_START_OR_SKIP(server);
    RawClient client(server.Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Line().substr(0, 4), "220 ");
    EXPECT_EQ(client.Command("HELO client.example").substr(0, 4), "250 ");
    EXPECT_EQ(client.Command("MAIL FROM: <sender@client.example>"), "250 OK");
    EXPECT_EQ(client.Command("RCPT TO: <joe@example.com>"), "250 OK");
    EXPECT_EQ(client.Command("DATA ").substr(0, 4), "354 ");
    // A stuffed dot, a bare LF inside a line and trailing blanks must all come through as sent.
    client.Send("Subject: exact\r\n\r\n..leading dot\r\nbare\nLF  \r\n\r\n.\r\n");
    EXPECT_EQ(client.Line(), "250 OK");
    EXPECT_EQ(client.Command("QUIT").substr(0, 4), "221 ");

    auto messages = server.Messages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].bytes, "Subject: exact\r\n\r\n.leading dot\r\nbare\nLF  \r\n\r\n");
    EXPECT_NE(messages[0].envelope.find("\"helo\": \"client.example\""), std::string::npos)
        << messages[0].envelope;
    EXPECT_NE(messages[0].envelope.find("\"mail_from\": \"sender@client.example\""),
              std::string::npos)
        << messages[0].envelope;
    EXPECT_NE(messages[0].envelope.find("\"rcpt_tos\": [\"joe@example.com\"]"), std::string::npos)
        << messages[0].envelope;
}

TEST(RealServerFixture, DovecotServesDroppedMessagesInOrder) {
    DovecotServer server;
    REAL_SERVER_START_OR_SKIP(server);
    ASSERT_FALSE(server.DropMessage("Subject: one\r\n\r\nfirst\r\n").empty());
    ASSERT_FALSE(server.DropMessage("Subject: two\n\nsecond\n").empty());

    RawClient client(server.Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Line().substr(0, 3), "+OK");
    EXPECT_EQ(client.Command("USER " + server.User()).substr(0, 3), "+OK");
    EXPECT_EQ(client.Command("PASS " + server.Password()).substr(0, 3), "+OK") << server.LogTail();
    EXPECT_EQ(client.Command("STAT"), "+OK 2 47");
    EXPECT_EQ(client.Command("RETR 2").substr(0, 3), "+OK");
    std::string second;
    for (std::string line; (line = client.Line()) != ".";)
        second += line + "\n";
    EXPECT_EQ(second, "Subject: two\n\nsecond\n");
    EXPECT_EQ(client.Command("DELE 1").substr(0, 3), "+OK");
    EXPECT_EQ(client.Command("QUIT").substr(0, 3), "+OK");

    // DELE + QUIT removes the file; the retrieved one stays, moved to cur/.
    std::vector<std::string> files;
    for (int i = 0; i < 100; ++i) {
        files = server.MessageFiles();
        if (files.size() == 1) break;
        usleep(20000);
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(0, 4), "cur/");
}

TEST(RealServerFixture, PostfixDeliversToTheVirtualMailbox) {
    PostfixServer server;
    REAL_SERVER_START_OR_SKIP(server);
    RawClient client(server.Port());
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Line().substr(0, 4), "220 ");
    EXPECT_EQ(client.Command("HELO client.example").substr(0, 4), "250 ");
    EXPECT_EQ(client.Command("MAIL FROM: <sender@client.example>").substr(0, 4), "250 ");
    EXPECT_EQ(client.Command("RCPT TO: <x@other.example>").substr(0, 4), "554 ");
    EXPECT_EQ(client.Command("RCPT TO: <joe@example.com>").substr(0, 4), "250 ");
    EXPECT_EQ(client.Command("DATA ").substr(0, 4), "354 ");
    client.Send("Subject: via postfix\r\n\r\nhello\r\n.\r\n");
    EXPECT_EQ(client.Line().substr(0, 4), "250 ");
    EXPECT_EQ(client.Command("QUIT").substr(0, 4), "221 ");

    auto messages = server.Messages(1);
    ASSERT_EQ(messages.size(), 1u) << server.LogTail();
    EXPECT_NE(messages[0].bytes.find("Delivered-To: joe@example.com\n"), std::string::npos);
    // Postfix stores LF line ends and adds its own header lines.
    EXPECT_NE(messages[0].bytes.find("\nSubject: via postfix\n"), std::string::npos);
    EXPECT_EQ(messages[0].bytes.substr(messages[0].bytes.size() - 8), "\n\nhello\n")
        << messages[0].bytes;
}

} // namespace
} // namespace vellum::test
