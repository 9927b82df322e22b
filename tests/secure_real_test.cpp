// SPDX-License-Identifier: MIT
// The secure sessions against real servers with TLS, trusting the private CA of the test
// certificates: aiosmtpd (STARTTLS required, TLS from the first byte, AUTH PLAIN and LOGIN),
// Dovecot (ssl = required, STLS, POP3S, USER / PASS, PLAIN and APOP) and, as root, Postfix with
// TLS and AUTH through Dovecot's authentication. Hosts are named "localhost", so the certificate
// is checked by name and both of its addresses are tried.
#include "support/library_helpers.h"
#include "support/real_servers.h"
#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <regex>

namespace vellum::test {
namespace {

constexpr const char* kHost = "localhost";

std::string TlsOf(int32_t handle, bool pop3) {
    char buffer[256];
    if (pop3)
        POP3_GETTLSINFO(handle, buffer, sizeof buffer);
    else
        SMTP_GETTLSINFO(handle, buffer, sizeof buffer);
    return buffer;
}

std::string Capabilities(int32_t handle) {
    char buffer[1024];
    SMTP_GETCAPABILITIES(handle, buffer, sizeof buffer);
    return buffer;
}

// Logs in with `security`, authenticates with `mechanism` and sends one mail to joe; the
// handle, quit already, or a failure.
void SendSecurely(RealServer& server, uint16_t port, int32_t security, const char* mechanism,
                  const std::string& subject) {
    int32_t h = SMTP_LOGINSECURE(kHost, port, security, "Joe", "joe", "client.example");
    ASSERT_GT(h, 0) << LastMsg() << "\n" << server.LogTail();
    EXPECT_TRUE(std::regex_match(TlsOf(h, false), std::regex("TLSv1\\.[23] [A-Z0-9_-]+")))
        << TlsOf(h, false);
    EXPECT_EQ(Capabilities(h).find("STARTTLS"), std::string::npos);
    EXPECT_NE(Capabilities(h).find("AUTH"), std::string::npos) << Capabilities(h);
    ASSERT_EQ(SMTP_AUTH(h, mechanism, "joe", "secret"), 0) << LastMsg() << "\n" << server.LogTail();
    EXPECT_EQ(SMTP_SENDMAIL(h, "joe@example.com", "", "", subject.c_str(), "sent securely\r\n", "",
                            nullptr),
              0)
        << LastMsg() << "\n"
        << server.LogTail();
    EXPECT_EQ(SMTP_QUIT(h), 0) << LastMsg();
}

class RealSecure : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(Certificates().dir.empty()) << Certificates().error; }
    ScopedTrust trust;
};

TEST_F(RealSecure, AiosmtpdStartTlsAndImplicitTlsWithPlainAndLogin) {
    AiosmtpdServer server(Certificates().dir);
    REAL_SERVER_START_OR_SKIP(server);
    ASSERT_NE(server.TlsPort(), 0);
    SendSecurely(server, server.Port(), 2, "PLAIN", "over STARTTLS");
    SendSecurely(server, server.TlsPort(), 3, "LOGIN", "over TLS");
    auto messages = server.Messages(2);
    ASSERT_EQ(messages.size(), 2u) << server.LogTail();
    EXPECT_NE(messages[0].bytes.find("Subject: over STARTTLS\r\n"), std::string::npos);
    EXPECT_NE(messages[1].bytes.find("Subject: over TLS\r\n"), std::string::npos);
    EXPECT_NE(messages[1].bytes.find("\r\n\r\nsent securely\r\n"), std::string::npos);
}

TEST_F(RealSecure, AiosmtpdRefusesAWrongSecretAndTakesTheRightOneNext) {
    AiosmtpdServer server(Certificates().dir);
    REAL_SERVER_START_OR_SKIP(server);
    int32_t h = SMTP_LOGINSECURE(kHost, server.Port(), 2, "", "joe", "client.example");
    ASSERT_GT(h, 0) << LastMsg() << "\n" << server.LogTail();
    EXPECT_EQ(SMTP_AUTH(h, "", "joe", "wrong"), -1);
    EXPECT_EQ(LastMsg().substr(0, 35), "E2112 Authentication failed. 535 5.") << LastMsg();
    EXPECT_EQ(SMTP_AUTH(h, "", "joe", "secret"), 0) << LastMsg();
    EXPECT_EQ(SMTP_QUIT(h), 0);
}

TEST_F(RealSecure, AiosmtpdWithoutTheCaIsNotTrusted) {
    AiosmtpdServer server(Certificates().dir);
    REAL_SERVER_START_OR_SKIP(server);
    SMTP_SETCAFILE("");
    EXPECT_EQ(SMTP_LOGINSECURE(kHost, server.TlsPort(), 3, "", "joe", "client.example"), -1);
    EXPECT_EQ(LastMsg(), "E2110 Secure connection failed: certificate verify failed: unable to "
                         "get local issuer certificate");
}

// Every POP3 mechanism over STLS and over POP3S: logged in, the message is there, CAPA lists
// what Dovecot offers after TLS.
TEST_F(RealSecure, DovecotStlsAndPop3sWithEveryMechanism) {
    DovecotServer server({}, Certificates().dir);
    REAL_SERVER_START_OR_SKIP(server);
    ASSERT_FALSE(server.DropMessage("Subject: waiting\r\n\r\nfor a secure reader\r\n").empty());
    struct Row {
        int32_t security;
        bool implicit;
        const char* mechanism;
    };
    const Row rows[] = {
        {2, false, ""},    {2, false, "PLAIN"}, {2, false, "APOP"},
        {3, true, "USER"}, {3, true, "PLAIN"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mechanism);
        int32_t h = POP3_NEWHANDLE();
        ASSERT_EQ(POP3_LOGINSECURE(h, kHost, row.implicit ? server.TlsPort() : server.Port(),
                                   row.security, row.mechanism, "joe", "secret"),
                  0)
            << LastMsg() << "\n"
            << server.LogTail();
        EXPECT_TRUE(std::regex_match(TlsOf(h, true), std::regex("TLSv1\\.[23] [A-Z0-9_-]+")));
        EXPECT_EQ(POP3_MAILSTATUS(h), 1) << LastMsg();
        char capabilities[1024];
        EXPECT_EQ(POP3_GETCAPABILITIES(h, capabilities, sizeof capabilities), 0) << LastMsg();
        EXPECT_NE(std::string(capabilities).find("UIDL\r\n"), std::string::npos) << capabilities;
        EXPECT_EQ(std::string(capabilities).find("STLS"), std::string::npos) << capabilities;
        ASSERT_GT(POP3_RETRIEVEMAIL(h, 1), 0) << LastMsg();
        char subject[64];
        POP3_GETMAILSUBJECT(h, subject, sizeof subject, 0);
        EXPECT_STREQ(subject, "waiting");
        EXPECT_EQ(POP3_QUIT(h), 0);
    }
}

TEST_F(RealSecure, DovecotRefusalsCarryItsReply) {
    DovecotServer server({}, Certificates().dir);
    REAL_SERVER_START_OR_SKIP(server);
    for (const char* mechanism : {"USER", "PLAIN", "APOP"}) {
        int32_t h = POP3_NEWHANDLE();
        EXPECT_EQ(POP3_LOGINSECURE(h, kHost, server.Port(), 2, mechanism, "joe", "wrong"), -1);
        EXPECT_EQ(LastMsg().substr(0, 33), "E2112 Authentication failed. -ERR") << LastMsg();
        // The handle is unconnected and can log in again.
        EXPECT_EQ(POP3_LOGINSECURE(h, kHost, server.Port(), 2, mechanism, "joe", "secret"), 0)
            << LastMsg();
        POP3_QUIT(h);
    }
}

// Postfix with STARTTLS required (and TLS from the first byte) and AUTH through Dovecot's
// authentication socket: mail goes only from a client logged in.
TEST_F(RealSecure, PostfixWithTlsAndAuthThroughDovecot) {
    DovecotServer auth({}, Certificates().dir);
    REAL_SERVER_START_OR_SKIP(auth);
    PostfixServer server(Certificates().dir, auth.Setting("AUTH_SOCKET"));
    REAL_SERVER_START_OR_SKIP(server);
    // Without AUTH Postfix takes nothing.
    int32_t h = SMTP_LOGINSECURE(kHost, server.Port(), 2, "", "joe", "client.example");
    ASSERT_GT(h, 0) << LastMsg() << "\n" << server.LogTail();
    EXPECT_EQ(SMTP_SENDMAIL(h, "joe@example.com", "", "", "anonymous", "no\r\n", "", nullptr), -1);
    EXPECT_NE(LastMsg().find("\r\n554 5.7.1"), std::string::npos) << LastMsg();
    SMTP_QUIT(h);
    SendSecurely(server, server.Port(), 2, "PLAIN", "through Postfix over STARTTLS");
    SendSecurely(server, server.TlsPort(), 3, "LOGIN", "through Postfix over TLS");
    auto messages = server.Messages(2, std::chrono::milliseconds(10000));
    ASSERT_EQ(messages.size(), 2u) << server.LogTail();
}

} // namespace
} // namespace vellum::test
