// SPDX-License-Identifier: MIT
// The secure sessions against the scripted fake server, which decrypts what comes over TLS and
// records the client's plain text: EHLO and its capabilities, STARTTLS / STLS and TLS from the
// first byte, the exact bytes of AUTH PLAIN, LOGIN, XOAUTH2 and APOP and their masking, the
// mail's BODY and SIZE, every address of a host, and the table of TLS faults.
#include "support/fake_server.h"
#include "support/library_helpers.h"
#include "support/pop3_fake.h"
#include "support/reference_base64.h"
#include "support/test_certs.h"

#include "net/winsock.h"

#include <arpa/inet.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

using namespace vellum::test;
using namespace std::chrono_literals;

namespace {

// Drives the library's exported SMTP_ and POP3_ calls against a scripted server on a loopback
// address and compares three things: what the server received, the last message and the state of
// the session afterwards. A test first queues the server's steps in the order the client will meet
// them, then logs in, makes its calls and quits. The script helpers below supply the common
// openings, so a test adds just the replies to its own commands. Trust and the default time-out
// are set outside any handle, so they must be in place before the log-in. The failures of TLS
// itself are rows of one table, which a parameterized test runs by index.
constexpr const char* kGreeting = "220 fake.test ESMTP\r\n";
// Before STARTTLS: STARTTLS offered, no AUTH; after it: AUTH, no STARTTLS.
constexpr const char* kEhloClear = "250-fake.test greets d\r\n250-STARTTLS\r\n250 8BITMIME\r\n";
// Differs from the clear-text reply on purpose: SIZE and AUTH appear only here and STARTTLS only
// there, so a session that merged the two lists, or kept the first, would show it in its
// capabilities.
constexpr const char* kEhloSecure =
    "250-fake.test greets d\r\n250-AUTH LOGIN PLAIN XOAUTH2\r\n250-SIZE 100000\r\n250 8BITMIME\r\n";
// What the library hands out for the reply above: the greeting line is dropped, the "250-" and
// "250 " prefixes are cut off, and each remaining line ends in CRLF.
constexpr const char* kSecureLines = "AUTH LOGIN PLAIN XOAUTH2\r\nSIZE 100000\r\n8BITMIME\r\n";

std::string Capabilities(int32_t handle) {
    char buffer[1024];
    SMTP_GETCAPABILITIES(handle, buffer, sizeof buffer);
    return buffer;
}

std::string SmtpTls(int32_t handle) {
    char buffer[256];
    SMTP_GETTLSINFO(handle, buffer, sizeof buffer);
    return buffer;
}

std::string Pop3Tls(int32_t handle) {
    char buffer[256];
    POP3_GETTLSINFO(handle, buffer, sizeof buffer);
    return buffer;
}

// Greeting, EHLO, STARTTLS, the handshake and the second EHLO.
FakeServer& StartTlsScript(FakeServer& server, const char* certificate = "server") {
    // The steps must stand in wire order, because the handshake may start only after the 220 has
    // gone out in the clear. With a certificate the client rejects, the last reply is never
    // reached, since the second EHLO is not sent. The server is returned so that a test can append
    // its own replies.
    return server.Send(kGreeting)
        .Reply(kEhloClear)
        .Reply("220 2.0.0 go ahead\r\n")
        .StartTls(Certificates().Side(certificate))
        .Reply(kEhloSecure);
}

// The handshake, the greeting and EHLO.
FakeServer& ImplicitScript(FakeServer& server, const char* certificate = "server") {
    return server.StartTls(Certificates().Side(certificate)).Send(kGreeting).Reply(kEhloSecure);
}

// Returns a handle above 0, or -1 with the reason in the last message. As the tests show, mode 0
// says HELO, 1 says EHLO and falls back to HELO, 2 demands STARTTLS, and 3 starts with the
// handshake. The last two arguments show up on the wire: "d" in EHLO d, and both in the sender
// <u@d>.
int32_t SecureLogin(const FakeServer& server, int32_t security, const char* host = "127.0.0.1") {
    return SMTP_LOGINSECURE(host, server.Port(), security, "Jane", "u", "d");
}

// Binding is the real question here: a machine can know the address family and still have no ::1
// configured. The port stays 0 from the zeroed struct, so the system picks a free one and a busy
// port cannot spoil the answer.
bool HasIpv6Loopback() {
    int s = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return bound;
}

// The members are built before SetUp and destroyed after the test body, so each test runs with the
// private CA trusted and a default time-out of 5, and a failing test does not leave them behind
// for the next one.
class Secure : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so missing certificates are
    // reported once with their cause and not as a string of failed handshakes.
    void SetUp() override { ASSERT_FALSE(Certificates().dir.empty()) << Certificates().error; }
    ScopedTrust trust;
    ScopedDefaultTimeout timeout{5};
};

} // namespace

// ---- log-in modes ------------------------------------------------------------------------

TEST_F(Secure, StartTlsSendsEhloAgainOverTlsAndTakesItsCapabilities) {
    FakeServer server;
    // The extra reply answers SMTP_QUIT, whose result this test checks; the tests that are done
    // with a session use QuickQuit and script no such reply.
    StartTlsScript(server).Reply("221 bye\r\n");
    int32_t h = SecureLogin(server, 2, "localhost");
    ASSERT_GT(h, 0) << LastMsg();
    EXPECT_TRUE(server.TlsAccepted());
    EXPECT_EQ(server.TlsServerName(), "localhost");
    EXPECT_EQ(server.Received(), "EHLO d\r\nSTARTTLS\r\nEHLO d\r\n");
    EXPECT_EQ(Capabilities(h), kSecureLines); // STARTTLS gone, AUTH there
    // Protocol and cipher are matched by pattern, because which TLS 1.3 suite is agreed on depends
    // on the OpenSSL build and its settings.
    EXPECT_TRUE(std::regex_match(SmtpTls(h), std::regex("TLSv1\\.3 TLS_[A-Z0-9_]+"))) << SmtpTls(h);
    EXPECT_EQ(SMTP_QUIT(h), 0);
    EXPECT_EQ(server.Received(), "EHLO d\r\nSTARTTLS\r\nEHLO d\r\nQUIT\r\n");
}

TEST_F(Secure, ImplicitTlsGreetsAfterTheHandshakeAndSendsNoNameForAnAddress) {
    FakeServer server;
    ImplicitScript(server);
    int32_t h = SecureLogin(server, 3);
    ASSERT_GT(h, 0) << LastMsg();
    EXPECT_EQ(server.TlsServerName(), ""); // no SNI for 127.0.0.1; its IP entry matched
    EXPECT_EQ(server.Received(), "EHLO d\r\n");
    // The log-in's message joins every reply of the opening, greeting first, behind a single I2105
    // code.
    EXPECT_EQ(LastMsg(), std::string("I2105 ") + kGreeting + kEhloSecure);
    QuickQuit(h);
}

TEST_F(Secure, Tls12NamesItsProtocolAndCipher) {
    FakeServer server;
    // Capping the server at TLS 1.2 forces the older protocol, whose cipher names are built
    // differently: key exchange and signature come first, so the pattern can pin ECDHE-ECDSA.
    server.StartTls(Certificates().Side("server", 0, TLS1_2_VERSION))
        .Send(kGreeting)
        .Reply(kEhloSecure);
    int32_t h = SecureLogin(server, 3);
    ASSERT_GT(h, 0) << LastMsg();
    EXPECT_TRUE(std::regex_match(SmtpTls(h), std::regex("TLSv1\\.2 ECDHE-ECDSA-[A-Z0-9-]+")))
        << SmtpTls(h);
    QuickQuit(h);
}

// The rows cover the three openings without TLS. In the last one the 502 to EHLO makes mode 1 try
// HELO on the same connection, and since a HELO reply lists no keywords, the capabilities are
// empty, as in mode 0.
TEST_F(Secure, PlainModesKeepTheirWireAndHaveNoTls) {
    struct Row {
        int32_t security;
        std::vector<std::string> replies; // to EHLO / HELO in turn
        std::string sent;
        std::string capabilities;
    };
    const Row rows[] = {
        {0, {"250 hello\r\n"}, "HELO d\r\n", ""},
        {1,
         {"250-hi\r\n250-SIZE 10\r\n250 PIPELINING\r\n"},
         "EHLO d\r\n",
         "SIZE 10\r\nPIPELINING\r\n"},
        {1, {"502 5.5.1 no EHLO here\r\n", "250 hello\r\n"}, "EHLO d\r\nHELO d\r\n", ""},
    };
    for (const Row& row : rows) {
        FakeServer server;
        server.Send(kGreeting);
        for (const auto& reply : row.replies)
            server.Reply(reply);
        int32_t h = SecureLogin(server, row.security);
        ASSERT_GT(h, 0) << row.sent << LastMsg();
        EXPECT_EQ(server.Received(), row.sent);
        EXPECT_EQ(Capabilities(h), row.capabilities) << row.sent;
        EXPECT_EQ(SmtpTls(h), "");
        QuickQuit(h);
    }
}

// Mode 1 would go on with HELO here. The secure modes must not: a HELO reply cannot announce
// STARTTLS, so in mode 2 going on would mean a session without TLS. Both end the connection, and
// the received bytes prove that neither HELO nor QUIT followed.
TEST_F(Secure, RefusedEhloFailsTheSecureModesWithoutHelo) {
    for (int32_t security : {2, 3}) {
        FakeServer server;
        // In mode 3 the handshake has to be the server's first step, before the greeting; in mode
        // 2 the refusal comes before STARTTLS, so no TLS step is scripted at all.
        if (security == 3) server.StartTls(Certificates().Side("server"));
        server.Send(kGreeting).Reply("554 5.7.1 go away\r\n");
        EXPECT_EQ(SecureLogin(server, security), -1);
        EXPECT_EQ(LastMsg(), std::string("E2100 ") + kGreeting + "554 5.7.1 go away\r\n");
        EXPECT_TRUE(server.WaitClosed());
        EXPECT_EQ(server.Received(), "EHLO d\r\n") << security;
    }
}

TEST_F(Secure, LoginArgumentsAreCheckedBeforeConnecting) {
    FakeServer server;
    EXPECT_EQ(SecureLogin(server, 4), -1);
    EXPECT_EQ(LastMsg(), "S2002 security 4: unknown mode");
    // The domain goes into the HELO or EHLO line as it is, so a CRLF in it would smuggle in a
    // second command, here RSET. The call must fail on the argument alone, which the connection
    // count of 0 confirms.
    EXPECT_EQ(SMTP_LOGINSECURE("127.0.0.1", server.Port(), 2, "", "u", "d\r\nRSET"), -1);
    EXPECT_EQ(LastMsg(), "E2108 Line break not allowed in HELO");
    EXPECT_EQ(server.Connections(), 0u);
}

// Two ways to fail: a file that cannot be opened and one that opens but holds no certificate.
// Neither may replace the trust already set, or a mistyped path would silently break, or loosen,
// the checks of later log-ins.
TEST_F(Secure, TrustFileMustHoldCertificates) {
    TempDir dir;
    WriteFile(dir / "empty.pem", "no certificate here\n");
    EXPECT_EQ(SMTP_SETCAFILE((dir / "missing.pem").c_str()), -1);
    EXPECT_EQ(LastMsg(), "E1202 Error opening file: " + (dir / "missing.pem").string());
    EXPECT_EQ(SMTP_SETCAFILE((dir / "empty.pem").c_str()), -1);
    // The trust stays as it was: the private CA still verifies.
    FakeServer server;
    ImplicitScript(server);
    int32_t h = SecureLogin(server, 3);
    EXPECT_GT(h, 0) << LastMsg();
    QuickQuit(h);
}

// ---- AUTH --------------------------------------------------------------------------------

TEST_F(Secure, AuthSendsExactlyTheMechanismsBytesAndTheTraceMasksThem) {
    struct Row {
        const char* mechanism;
        std::vector<std::string> replies; // to each line after the second EHLO
        std::string sent;                 // what follows "EHLO d\r\nSTARTTLS\r\nEHLO d\r\n"
        std::string masked;               // in the trace instead
    };
    // The length is given because the string holds NUL bytes, at which the plain constructor would
    // stop: 1 + 3 + 1 + 7 = 12 for NUL, "joe", NUL, "s3cr3t!". The same holds for the other PLAIN
    // strings in this file, with lengths 10, 11 and 15.
    const std::string plain = Base64(std::string("\0joe\0s3cr3t!", 12));
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows;
    // unsplit, the "a" of "auth" would become part of the escape.
    const std::string token = Base64("user=joe\x01"
                                     "auth=Bearer s3cr3t!\x01\x01");
    // The empty mechanism must give the same bytes as PLAIN although the server lists LOGIN first:
    // the library's preference decides, not the order of the offer. The lower-case "login" shows
    // that case does not matter in the argument while the wire gets capitals. LOGIN sends its
    // secrets on lines of their own, with no verb to keep, so the trace masks the whole line.
    const Row rows[] = {
        {"PLAIN", {"235 2.7.0 ok\r\n"}, "AUTH PLAIN " + plain + "\r\n", "AUTH PLAIN xxxx"},
        {"", {"235 2.7.0 ok\r\n"}, "AUTH PLAIN " + plain + "\r\n", "AUTH PLAIN xxxx"},
        {"login",
         {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 2.7.0 ok\r\n"},
         "AUTH LOGIN\r\n" + Base64("joe") + "\r\n" + Base64("s3cr3t!") + "\r\n",
         "cmd = xxxx"},
        {"XOAUTH2", {"235 2.7.0 ok\r\n"}, "AUTH XOAUTH2 " + token + "\r\n", "AUTH XOAUTH2 xxxx"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        ScopedTrace trace(dir / "t.log", 2);
        FakeServer server;
        StartTlsScript(server);
        for (const auto& reply : row.replies)
            server.Reply(reply);
        int32_t h = SecureLogin(server, 2);
        ASSERT_GT(h, 0) << LastMsg();
        EXPECT_EQ(SMTP_AUTH(h, row.mechanism, "joe", "s3cr3t!"), 0) << LastMsg();
        EXPECT_EQ(server.Received(), "EHLO d\r\nSTARTTLS\r\nEHLO d\r\n" + row.sent);
        // A row has either one reply or three, so reading the elements at 1 and 2 is in range
        // whenever there is more than one. The message collects the challenges as well as the
        // final 235.
        EXPECT_EQ(LastMsg(), "I2105 " + row.replies.front() +
                                 (row.replies.size() > 1 ? row.replies[1] + row.replies[2] : ""));
        QuickQuit(h);
        // Read only after the quit, so that the search covers the trace of the whole session.
        std::string log = trace.Close();
        EXPECT_NE(log.find(row.masked), std::string::npos) << row.mechanism;
        // The socket lines show the plain text exchanged over TLS, the secret left out.
        EXPECT_NE(log.find("Xsoc:tls: TLSv1.3 "), std::string::npos);
        EXPECT_NE(log.find("Xsoc:recv: end"), std::string::npos);
        EXPECT_NE(log.find(" 235 2.7.0 ok\r\n"), std::string::npos) << log;
        // The secret is looked for in each form it can take: as typed, in Base64 alone as LOGIN
        // sends it, and inside the PLAIN and XOAUTH2 strings. All four searches run for every row,
        // so a leak by another route would show too.
        EXPECT_EQ(log.find("s3cr3t!"), std::string::npos) << row.mechanism;
        EXPECT_EQ(log.find(Base64("s3cr3t!")), std::string::npos) << row.mechanism;
        EXPECT_EQ(log.find(plain), std::string::npos) << row.mechanism;
        EXPECT_EQ(log.find(token), std::string::npos) << row.mechanism;
    }
}

TEST_F(Secure, EmptyMechanismTakesLoginWhenPlainIsNotOffered) {
    FakeServer server;
    // The offer uses the older spelling with an equals sign, "AUTH=LOGIN", which must count like
    // "AUTH LOGIN". PLAIN is missing, so the empty mechanism falls through to LOGIN.
    server.Send(kGreeting)
        .Reply("250-hi\r\n250 AUTH=LOGIN\r\n")
        .Reply("334 VXNlcm5hbWU6\r\n")
        .Reply("334 UGFzc3dvcmQ6\r\n")
        .Reply("235 ok\r\n");
    int32_t h = SecureLogin(server, 1); // a plain link the caller chose: AUTH is allowed
    ASSERT_GT(h, 0) << LastMsg();
    EXPECT_EQ(SMTP_AUTH(h, "", "joe", "pw"), 0) << LastMsg();
    EXPECT_EQ(server.Received(),
              "EHLO d\r\nAUTH LOGIN\r\n" + Base64("joe") + "\r\n" + Base64("pw") + "\r\n");
    QuickQuit(h);
}

// Unlike a refused POP3 log-in, a refused SMTP_AUTH leaves the connection open, so the same handle
// can try other credentials. Three attempts and a NOOP run over one connection, and the full byte
// string at the end shows that nothing else was sent between them.
TEST_F(Secure, RefusedAuthNamesTheReplyKeepsTheSessionAndARetryWorks) {
    FakeServer server;
    StartTlsScript(server)
        .Reply("334 eyJzdGF0dXMiOiI0MDEifQ==\r\n") // XOAUTH2's error challenge
        .Reply("535 5.7.8 token expired\r\n")
        .Reply("535 5.7.8 bad credentials\r\n")
        .Reply("235 2.7.0 ok\r\n")
        .Reply("250 ok\r\n");
    int32_t h = SecureLogin(server, 2);
    ASSERT_GT(h, 0) << LastMsg();
    EXPECT_EQ(SMTP_AUTH(h, "XOAUTH2", "joe", "old-token"), -1);
    // The 334 is not the verdict but a challenge with error details. The client has to answer it
    // with an empty line, the bare CRLF after the token in the bytes expected below, and only then
    // gets the 535 that the message must name.
    EXPECT_EQ(LastMsg(), "E2112 Authentication failed. 535 5.7.8 token expired\r\n");
    EXPECT_EQ(SMTP_AUTH(h, "PLAIN", "joe", "wrong"), -1);
    EXPECT_EQ(LastMsg(), "E2112 Authentication failed. 535 5.7.8 bad credentials\r\n");
    EXPECT_EQ(SmtpReply(h), "535 5.7.8 bad credentials\r\n");
    EXPECT_EQ(SMTP_AUTH(h, "PLAIN", "joe", "right"), 0) << LastMsg();
    EXPECT_EQ(SMTP_NOOP(h), 0);
    EXPECT_EQ(server.Received(), std::string("EHLO d\r\nSTARTTLS\r\nEHLO d\r\n") + "AUTH XOAUTH2 " +
                                     Base64("user=joe\x01"
                                            "auth=Bearer old-token\x01\x01") +
                                     "\r\n\r\nAUTH PLAIN " +
                                     Base64(std::string("\0joe\0wrong", 10)) + "\r\nAUTH PLAIN " +
                                     Base64(std::string("\0joe\0right", 10)) + "\r\nNOOP\r\n");
    QuickQuit(h);
}

// The check runs against the stored EHLO lines before anything is written. Had AUTH sent even one
// line, it would have used up the scripted "250 ok" and appeared between the log-in's bytes and
// the NOOP.
TEST_F(Secure, AuthThatCannotBeOfferedSendsNothing) {
    struct Row {
        int32_t security;
        const char* ehlo; // nullptr: HELO session
        const char* mechanism;
        const char* message;
    };
    // With an empty mechanism just PLAIN and LOGIN are considered. An offer of XOAUTH2 alone
    // therefore fails, and the message names LOGIN, the last one tried. CRAM-MD5 fails differently
    // although the server offers it: the library does not know it, so the argument is at fault and
    // not the server.
    const Row rows[] = {
        {0, nullptr, "PLAIN", "E2111 Server does not offer AUTH"},
        {1, "250-hi\r\n250 8BITMIME\r\n", "PLAIN", "E2111 Server does not offer AUTH"},
        {1, "250-hi\r\n250 AUTH PLAIN LOGIN\r\n", "XOAUTH2", "E2111 Server does not offer XOAUTH2"},
        {1, "250-hi\r\n250 AUTH XOAUTH2\r\n", "", "E2111 Server does not offer LOGIN"},
        {1, "250-hi\r\n250 AUTH CRAM-MD5\r\n", "CRAM-MD5", "S2002 CRAM-MD5: unknown mode"},
    };
    for (const Row& row : rows) {
        FakeServer server;
        server.Send(kGreeting).Reply(row.ehlo ? row.ehlo : "250 hello\r\n").Reply("250 ok\r\n");
        int32_t h = SecureLogin(server, row.security);
        ASSERT_GT(h, 0) << LastMsg();
        const std::string before = server.Received();
        EXPECT_EQ(SMTP_AUTH(h, row.mechanism, "joe", "pw"), -1);
        EXPECT_EQ(LastMsg(), row.message);
        EXPECT_EQ(SMTP_NOOP(h), 0) << LastMsg();
        EXPECT_EQ(server.Received(), before + "NOOP\r\n");
        QuickQuit(h);
    }
}

// ---- what the keywords change in a mail ------------------------------------------------

TEST_F(Secure, EightBitMailCarriesBodyWhereTheServerOffersIt) {
    struct Row {
        const char* ehlo;
        const char* body;
        const char* mailFrom;
    };
    // BODY=8BITMIME needs both conditions: the server offers it and the body holds bytes above
    // 127. Row two lacks the second, row three the first; there the mail is still sent, just
    // without the keyword. SIZE without a number, as in row three, sets no limit.
    const Row rows[] = {
        {"250-hi\r\n250 8BITMIME\r\n",
         "Gr\xc3\xbc\xc3\x9f"
         "e\r\n",
         "MAIL FROM: <u@d> BODY=8BITMIME\r\n"},
        {"250-hi\r\n250 8BITMIME\r\n", "plain text\r\n", "MAIL FROM: <u@d>\r\n"},
        {"250-hi\r\n250 SIZE\r\n",
         "Gr\xc3\xbc\xc3\x9f"
         "e\r\n",
         "MAIL FROM: <u@d>\r\n"},
    };
    for (const Row& row : rows) {
        FakeServer server;
        server.Send(kGreeting)
            .Reply(row.ehlo)
            .Reply("250 ok\r\n")
            .Reply("250 ok\r\n")
            .Reply("354 go\r\n")
            .ReadUntil("\r\n.\r\n")
            .Send("250 queued\r\n");
        int32_t h = SecureLogin(server, 1);
        ASSERT_GT(h, 0) << LastMsg();
        ASSERT_EQ(SMTP_SENDMAIL(h, "bob@example.net", "", "", "s", row.body, "", nullptr), 0)
            << LastMsg();
        const std::string sent = server.Received();
        // Comparing up to RCPT pins the whole MAIL FROM line, so an unexpected extra parameter
        // would fail the test as well.
        EXPECT_EQ(sent.substr(0, sent.find("RCPT")), std::string("EHLO d\r\n") + row.mailFrom);
        QuickQuit(h);
    }
}

// The body alone has 2000 bytes against a limit of 1000. The library finds this out itself after
// MAIL and RCPT were accepted, never sends DATA, and clears the open transaction with RSET;
// without that, the server would still hold the old sender when the next mail begins.
TEST_F(Secure, MailLargerThanTheServersSizeFailsBeforeData) {
    FakeServer server;
    server.Send(kGreeting)
        .Reply("250-hi\r\n250 SIZE 1000\r\n")
        .Reply("250 ok\r\n")
        .Reply("250 ok\r\n")
        .Reply("250 reset\r\n")
        .Reply("250 ok\r\n");
    int32_t h = SecureLogin(server, 1);
    ASSERT_GT(h, 0) << LastMsg();
    EXPECT_EQ(SMTP_SENDMAIL(h, "bob@example.net", "", "", "s", std::string(2000, 'x').c_str(), "",
                            nullptr),
              -1);
    // Only the start of the message and the server's limit are compared, so the test does not
    // depend on the exact size the library works out for the mail.
    EXPECT_EQ(LastMsg().substr(0, 30), "E2100 Message too large: at le");
    EXPECT_NE(LastMsg().find("the server takes 1000 (SIZE)"), std::string::npos) << LastMsg();
    EXPECT_EQ(SMTP_NOOP(h), 0); // the session is ready for the next mail
    EXPECT_EQ(server.Received(),
              "EHLO d\r\nMAIL FROM: <u@d>\r\nRCPT TO: <bob@example.net>\r\nRSET\r\nNOOP\r\n");
    QuickQuit(h);
}

// ---- every address of a host -------------------------------------------------------------

TEST_F(Secure, Ipv6LoopbackAndEveryAddressOfAName) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
    // One server with two scripted connections serves both spellings of the address, bare and in
    // brackets; each log-in uses up one of them.
    FakeServer six("::1");
    six.Send("220 six\r\n")
        .Reply("250 hello\r\n")
        .NextConnection()
        .Send("220 six\r\n")
        .Reply("250 hello\r\n");
    for (const char* host : {"::1", "[::1]"}) {
        int32_t h = SMTP_LOGINMAILPORT(host, six.Port(), "", "u", "d");
        ASSERT_GT(h, 0) << host << ": " << LastMsg();
        QuickQuit(h);
    }
    // "localhost" has both families: a server on one of them is found either way.
    FakeServer four;
    four.Send("220 four\r\n").Reply("250 hello\r\n");
    int32_t h = SMTP_LOGINMAILPORT("localhost", four.Port(), "", "u", "d");
    ASSERT_GT(h, 0) << LastMsg();
    EXPECT_EQ(four.Received(), "HELO d\r\n");
    QuickQuit(h);
}

TEST_F(Secure, TlsOverIpv6MatchesTheAddressEntry) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
    FakeServer server("::1");
    ImplicitScript(server);
    int32_t h = SecureLogin(server, 3, "::1");
    ASSERT_GT(h, 0) << LastMsg();
    EXPECT_EQ(server.TlsServerName(), "");
    QuickQuit(h);
}

// However many addresses were tried, the message names the host as the caller gave it and the
// system's reason. The top-level domain .invalid is reserved and never resolves, so the last case
// does not depend on the network.
TEST_F(Secure, RefusedOnEveryAddressKeepsItsMessage) {
    const uint16_t port = ClosedPort();
    EXPECT_EQ(SMTP_LOGINMAILPORT("127.0.0.1", port, "", "u", "d"), -1);
    EXPECT_EQ(LastMsg(), "E2402 Error connecting to 127.0.0.1: Connection refused");
    EXPECT_EQ(SMTP_LOGINSECURE("localhost", port, 3, "", "u", "d"), -1);
    EXPECT_EQ(LastMsg(), "E2402 Error connecting to localhost: Connection refused");
    EXPECT_EQ(SMTP_LOGINSECURE("nosuch.invalid", port, 2, "", "u", "d"), -1);
    EXPECT_EQ(LastMsg(), "E2414 Error unknown host: nosuch.invalid");
}

// ---- over TLS, the session's waits work as over a plain link -------------------------------

TEST_F(Secure, SilenceOverTlsTimesOutAndTheSessionStays) {
    FakeServer server;
    // The numbers are chosen around the pause: the first NOOP waits 1 second and gives up before
    // the 2.5 seconds are over, the second waits up to 10 and outlasts them.
    ImplicitScript(server).ReadLine().Pause(2500ms).Send("250 late\r\n").Reply("250 ok\r\n");
    int32_t h = SecureLogin(server, 3);
    ASSERT_GT(h, 0) << LastMsg();
    SMTP_SETTIMEOUT(h, 1);
    EXPECT_EQ(SMTP_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), "E2308 Error reading reply. Reply buffer is Empty.");
    SMTP_SETTIMEOUT(h, 10);
    EXPECT_EQ(SMTP_NOOP(h), 0) << LastMsg(); // a time-out is no end of the connection
    QuickQuit(h);
}

TEST_F(Secure, QuitFromTheHookDuringATlsWaitCancelsIt) {
    FakeServer server;
    ImplicitScript(server).Silence();
    int32_t h = SecureLogin(server, 3);
    ASSERT_GT(h, 0) << LastMsg();
    SMTP_SETTIMEOUT(h, 0);
    {
        // The hook is set after the log-in, so that it fires while NOOP waits and not during the
        // handshake. The server stays silent, which leaves the quit as the one thing that can end
        // the call.
        TestHook hook;
        hook.QuitOnce(h, SMTP_QUIT);
        EXPECT_EQ(SMTP_NOOP(h), -1);
    }
    // Read before any other library call, as the next one could overwrite the error code. WSAEINTR
    // tells a cancelled wait from a time-out.
    EXPECT_EQ(vellum::net::WSAGetLastError(), vellum::net::WSAEINTR);
    EXPECT_EQ(SMTP_NOOP(h), -1);
    EXPECT_EQ(LastMsg(), "E2000 There is no opened handle");
    EXPECT_TRUE(server.WaitClosed());
}

TEST_F(Secure, QuitFromTheHookDuringAStalledHandshakeSendsNothingInTheClear) {
    FakeServer server;
    // The server agrees to TLS but never takes part in the handshake, so the client is stuck after
    // its first handshake message. Here the hook must be set before the log-in, because the log-in
    // itself is the call that waits.
    server.Send("+OK ready\r\n").Reply("+OK begin TLS\r\n").Silence();
    int32_t h = POP3_NEWHANDLE();
    POP3_SETTIMEOUT(h, 0);
    {
        TestHook hook;
        hook.QuitOnce(h, POP3_QUIT);
        EXPECT_EQ(POP3_LOGINSECURE(h, "127.0.0.1", server.Port(), 2, "", "joe", "secret"), -1);
        EXPECT_TRUE(hook.QuitMade()); // the hook ran during the handshake and quit the session
    }
    EXPECT_TRUE(server.WaitClosed());
    // The QUIT asked for in the hook did not go out: the link was neither plain nor secure yet.
    const std::string sent = server.Received();
    // Only the first 6 bytes are compared: the client's opening handshake message follows them,
    // and its content differs from run to run.
    EXPECT_EQ(sent.substr(0, 6), "STLS\r\n");
    EXPECT_EQ(sent.find("QUIT"), std::string::npos);
    EXPECT_EQ(POP3_NOOP(h), -1);
}

// ---- POP3 --------------------------------------------------------------------------------

namespace {

int32_t Pop3Secure(const FakeServer& server, int32_t security, const char* mechanism,
                   const char* user = "joe", const char* secret = "secret") {
    int32_t h = POP3_NEWHANDLE();
    // A failed log-in keeps the handle (unconnected) and its message for the test's output.
    return POP3_LOGINSECURE(h, "127.0.0.1", server.Port(), security, mechanism, user, secret) == 0
               ? h
               : -1;
}

} // namespace

TEST_F(Secure, Pop3MechanismsSendExactlyTheirBytesAndTheTraceMasksThem) {
    struct Row {
        int32_t security;
        const char* greeting;
        const char* mechanism;
        std::string sent; // after STLS, when there is one
        std::string masked;
    };
    // The example of RFC 1939: its digest is c4c9334bac560ecc979e58001b3e22fb.
    const char* stamped = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n";
    // An empty mechanism means USER and PASS, two commands and so two replies; the other
    // mechanisms need one. The APOP digest is the MD5 of the greeting's time stamp, angle brackets
    // included, followed by the password.
    const Row rows[] = {
        {2, "+OK ready\r\n", "", "USER mrose\r\nPASS tanstaaf\r\n", "PASS xxxx"},
        {3, stamped, "APOP", "APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n", "APOP mrose xxxx"},
        {2, "+OK ready\r\n", "PLAIN",
         "AUTH PLAIN " + Base64(std::string("\0mrose\0tanstaaf", 15)) + "\r\n", "AUTH PLAIN xxxx"},
        {3, "+OK ready\r\n", "xoauth2",
         "AUTH XOAUTH2 " +
             Base64("user=mrose\x01"
                    "auth=Bearer tanstaaf\x01\x01") +
             "\r\n",
         "AUTH XOAUTH2 xxxx"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        ScopedTrace trace(dir / "t.log", 2);
        FakeServer server;
        if (row.security == 3) server.StartTls(Certificates().Side("server"));
        server.Send(row.greeting);
        // The TLS step sits on either side of the greeting: before it in mode 3, and after the +OK
        // to STLS in mode 2.
        if (row.security == 2)
            server.Reply("+OK begin TLS\r\n").StartTls(Certificates().Side("server"));
        server.Reply("+OK\r\n");
        if (row.sent.starts_with("USER")) server.Reply("+OK logged in\r\n");
        server.Reply("+OK bye\r\n");
        int32_t h = Pop3Secure(server, row.security, row.mechanism, "mrose", "tanstaaf");
        ASSERT_GT(h, 0) << row.mechanism << ": " << LastMsg();
        EXPECT_TRUE(server.TlsAccepted());
        EXPECT_FALSE(Pop3Tls(h).empty());
        EXPECT_EQ(server.Received(), (row.security == 2 ? "STLS\r\n" : "") + row.sent);
        EXPECT_EQ(POP3_QUIT(h), 0);
        std::string log = trace.Close();
        EXPECT_NE(log.find(row.masked), std::string::npos) << row.mechanism;
        EXPECT_EQ(log.find("tanstaaf"), std::string::npos) << row.mechanism;
        // The digest must stay out of the trace too, since together with the logged time stamp it
        // would let passwords be tried offline.
        EXPECT_EQ(log.find("c4c9334bac560ecc979e58001b3e22fb"), std::string::npos);
        EXPECT_EQ(log.find(Base64(std::string("\0mrose\0tanstaaf", 15))), std::string::npos);
    }
}

TEST_F(Secure, Pop3RefusalsAndMissingOffers) {
    struct Row {
        const char* name;
        int32_t security;
        const char* greeting;
        std::vector<std::string> replies;
        const char* mechanism;
        std::string sent;
        const char* message;
    };
    // Modes 0 and 1 both go straight to the log-in, with no command before it. A missing offer
    // (STLS, or APOP without a time stamp to hash) gives E2111 without the server's text; refused
    // credentials give E2112 with the final reply. XOAUTH2's challenge is again answered by an
    // empty line before the -ERR arrives, hence the doubled CRLF.
    const Row rows[] = {
        {"STLS refused",
         2,
         "+OK ready <1.2@x>\r\n",
         {"-ERR no TLS here\r\n"},
         "",
         "STLS\r\n",
         "E2111 Server does not offer STLS"},
        {"APOP without a time stamp",
         0,
         "+OK ready\r\n",
         {},
         "APOP",
         "",
         "E2111 Server does not offer APOP"},
        {"PASS refused",
         0,
         "+OK ready\r\n",
         {"+OK\r\n", "-ERR [AUTH] wrong password\r\n"},
         "USER",
         "USER joe\r\nPASS secret\r\n",
         "E2112 Authentication failed. -ERR [AUTH] wrong password\r\n"},
        {"APOP refused",
         1,
         "+OK ready <1.2@x>\r\n",
         {"-ERR [AUTH] no\r\n"},
         "APOP",
         "APOP joe 128d2ad8f578fa9de63b08648575e532\r\n",
         "E2112 Authentication failed. -ERR [AUTH] no\r\n"},
        {"PLAIN refused",
         0,
         "+OK ready\r\n",
         {"-ERR [AUTH] Authentication failed.\r\n"},
         "PLAIN",
         "AUTH PLAIN " + Base64(std::string("\0joe\0secret", 11)) + "\r\n",
         "E2112 Authentication failed. -ERR [AUTH] Authentication failed.\r\n"},
        {"XOAUTH2 error challenge",
         0,
         "+OK ready\r\n",
         {"+ eyJzdGF0dXMiOiI0MDEifQ==\r\n", "-ERR [AUTH] invalid token\r\n"},
         "XOAUTH2",
         "AUTH XOAUTH2 " +
             Base64("user=joe\x01"
                    "auth=Bearer secret\x01\x01") +
             "\r\n\r\n",
         "E2112 Authentication failed. -ERR [AUTH] invalid token\r\n"},
    };
    for (const Row& row : rows) {
        FakeServer server;
        server.Send(row.greeting);
        for (const auto& reply : row.replies)
            server.Reply(reply);
        int32_t h = POP3_NEWHANDLE();
        EXPECT_EQ(POP3_LOGINSECURE(h, "127.0.0.1", server.Port(), row.security, row.mechanism,
                                   "joe", "secret"),
                  -1)
            << row.name;
        EXPECT_EQ(LastMsg(), row.message) << row.name;
        // Any refusal closes the connection, and the exact bytes show that no QUIT is sent first.
        // The handle outlives it and has to be released by POP3_QUIT.
        EXPECT_TRUE(server.WaitClosed()) << row.name;
        EXPECT_EQ(server.Received(), row.sent) << row.name;
        EXPECT_EQ(POP3_NOOP(h), -1); // the handle stays, unconnected
        EXPECT_EQ(LastMsg(), "E2107 No connection or connection severed.");
        POP3_QUIT(h);
    }
}

TEST_F(Secure, Pop3CapabilitiesAreTheLinesOfCapa) {
    FakeServer server;
    server.StartTls(Certificates().Side("server"));
    // The reply tests the multi-line rules: the +OK line and the closing "." are left out, and a
    // line that begins with a dot arrives with it doubled, so "..dotted" must come out as
    // ".dotted".
    LogInScript(server)
        .Reply("+OK Capability list follows\r\nUSER\r\nSASL PLAIN XOAUTH2\r\n..dotted\r\n.\r\n")
        .Reply("-ERR not now\r\n");
    int32_t h = Pop3Secure(server, 3, "");
    ASSERT_GT(h, 0) << LastMsg();
    char buffer[256];
    EXPECT_EQ(POP3_GETCAPABILITIES(h, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "USER\r\nSASL PLAIN XOAUTH2\r\n.dotted\r\n");
    // The list is fetched anew by each call, as the two CAPA commands show, whereas SMTP answers
    // from its EHLO. On -ERR the buffer is emptied, so the caller cannot take the earlier list for
    // a current one.
    EXPECT_EQ(POP3_GETCAPABILITIES(h, buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(server.Received(), std::string(kLoggedIn) + "CAPA\r\nCAPA\r\n");
    QuickPop3Quit(h);
}

// ---- the faults --------------------------------------------------------------------------

namespace {

enum class Action { SmtpLogIn, SmtpSend, Pop3Retrieve };

// One row of the table: how the server misbehaves, which call has to notice it, and what must be
// left afterwards. The fields with defaults come last, so most rows can omit them.
struct Fault {
    const char* name;
    std::function<void(FakeServer&)> script;
    Action action;
    int32_t security;
    const char* host;
    std::string message;    // the last message after the failing call
    // Empty switches the comparison off; that is used where TLS starts at the first byte, or where
    // the traffic before the fault is not of interest.
    std::string clearBytes; // what the server got (in the clear or through TLS)
    bool trustPrivateCa = true;
    int timeout = 3;
    // Only for the injection row: the log-in works, and these are the capabilities.
    const char* capabilities = nullptr;
};

const std::string kVerifyFailed = "E2110 Secure connection failed: certificate verify failed: ";

// Builds the whole table on each call. The parameter is just an index into it, and the name
// generator at the end of the file calls it too, so the rows must keep the same order every time.
std::vector<Fault> Faults() {
    const TestCertificates& c = Certificates();
    return {
        {"untrusted CA", [&](FakeServer& s) { s.StartTls(c.Side("server")); }, Action::SmtpLogIn, 3,
         "localhost", kVerifyFailed + "unable to get local issuer certificate", "", false},
        {"self-signed", [&](FakeServer& s) { s.StartTls(c.Side("selfsigned")); }, Action::SmtpLogIn,
         3, "127.0.0.1", kVerifyFailed + "self-signed certificate", ""},
        {"wrong name", [&](FakeServer& s) { StartTlsScript(s, "other"); }, Action::SmtpLogIn, 2,
         "localhost", kVerifyFailed + "hostname mismatch", "EHLO d\r\nSTARTTLS\r\n"},
        {"wrong address", [&](FakeServer& s) { s.StartTls(c.Side("other")); }, Action::SmtpLogIn, 3,
         "127.0.0.1", kVerifyFailed + "IP address mismatch", ""},
        {"expired", [&](FakeServer& s) { StartTlsScript(s, "expired"); }, Action::SmtpLogIn, 2,
         "127.0.0.1", kVerifyFailed + "certificate has expired", "EHLO d\r\nSTARTTLS\r\n"},
        {"TLS 1.0 only",
         [&](FakeServer& s) { s.StartTls(c.Side("server", TLS1_VERSION, TLS1_VERSION)); },
         Action::SmtpLogIn, 3, "127.0.0.1",
         "E2110 Secure connection failed: tlsv1 alert protocol version", ""},
        {"STARTTLS not offered",
         [&](FakeServer& s) { s.Send(kGreeting).Reply("250-hi\r\n250 AUTH PLAIN\r\n"); },
         Action::SmtpLogIn, 2, "127.0.0.1", "E2111 Server does not offer STARTTLS", "EHLO d\r\n"},
        {"STARTTLS answered 454",
         [&](FakeServer& s) {
             s.Send(kGreeting).Reply(kEhloClear).Reply("454 4.7.0 TLS not available\r\n");
         },
         Action::SmtpLogIn, 2, "127.0.0.1", "E2111 Server does not offer STARTTLS",
         "EHLO d\r\nSTARTTLS\r\n"},
        {"bytes injected after the STARTTLS reply",
         [&](FakeServer& s) {
             // The two extra lines leave in the same write as the 220, still unencrypted. If the
             // client kept them in its read buffer, they would pass for the reply to the second
             // EHLO and the capabilities would read "AUTH PLAIN"; the row expects "8BITMIME",
             // which came through TLS.
             s.Send(kGreeting)
                 .Reply(kEhloClear)
                 .Reply("220 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n")
                 .StartTls(c.Side("server"))
                 .Reply("250-fake.test\r\n250 8BITMIME\r\n");
         },
         Action::SmtpLogIn, 2, "127.0.0.1", "", "EHLO d\r\nSTARTTLS\r\nEHLO d\r\nQUIT\r\n", true, 3,
         "8BITMIME\r\n"},
        {"close during the handshake",
         [&](FakeServer& s) {
             // The server takes in the client's first handshake bytes before it closes. Closing
             // with unread data would usually reset the connection, and the client would then
             // report something other than an end of file.
             s.Send(kGreeting).Reply(kEhloClear).Reply("220 go ahead\r\n").ReadRaw().Close();
         },
         Action::SmtpLogIn, 2, "127.0.0.1",
         "E2110 Secure connection failed: unexpected eof while reading", "EHLO d\r\nSTARTTLS\r\n"},
        {"handshake stalls",
         [&](FakeServer& s) {
             // The pause of 2.5 seconds outlasts this row's time-out of 1, so the client has to
             // give up by itself.
             s.Send(kGreeting).Reply(kEhloClear).Reply("220 go ahead\r\n").Pause(2500ms);
         },
         Action::SmtpLogIn, 2, "127.0.0.1", "E2110 Secure connection failed: Connection timed out",
         "EHLO d\r\nSTARTTLS\r\n", true, 1},
        {"alert in the middle of DATA",
         [&](FakeServer& s) {
             // Waiting for a header of the mail makes sure the alert arrives when the client is
             // already past the 354 and sending the message.
             ImplicitScript(s)
                 .Reply("250 ok\r\n")
                 .Reply("250 ok\r\n")
                 .Reply("354 go\r\n")
                 .ReadUntil("MIME-Version")
                 .Alert()
                 .Close();
         },
         Action::SmtpSend, 3, "127.0.0.1", "E2308 Error reading reply. Reply buffer is Empty.", ""},
        {"alert in the middle of RETR",
         [&](FakeServer& s) {
             s.StartTls(c.Side("server"));
             // 5000 octets are announced but only a few lines follow, without the closing dot, so
             // the client is still reading the message when the alert arrives.
             LogInScript(s)
                 .Reply("+OK 5000 octets\r\nSubject: part\r\n\r\nfirst lines\r\n")
                 .Alert()
                 .Close();
         },
         Action::Pop3Retrieve, 3, "127.0.0.1", "E2301 Connection Severed by server", ""},
    };
}

class TlsFault : public ::testing::TestWithParam<std::size_t> {};

} // namespace

// The steps shared by all rows: set the trust, start the script, make the failing call, compare
// its message at once, then check that the connection is closed and that nothing unexpected was
// sent.
TEST_P(TlsFault, GivesItsResultAndMessageAndLeavesNoSession) {
    ASSERT_FALSE(Certificates().dir.empty()) << Certificates().error;
    const Fault fault = Faults()[GetParam()];
    SCOPED_TRACE(fault.name);
    // Left out for "untrusted CA", whose certificate is otherwise good: the missing trust is the
    // row's only fault.
    if (fault.trustPrivateCa) SMTP_SETCAFILE(Certificates().ca.c_str());
    ScopedDefaultTimeout timeout(fault.timeout);
    FakeServer server;
    fault.script(server);
    TestHook hook;
    switch (fault.action) {
    case Action::SmtpLogIn: {
        int32_t h = SMTP_LOGINSECURE(fault.host, server.Port(), fault.security, "", "u", "d");
        // The injection row is the one log-in that must succeed; what counts there is which reply
        // the capabilities came from.
        if (fault.capabilities != nullptr) {
            ASSERT_GT(h, 0) << LastMsg();
            EXPECT_EQ(Capabilities(h), fault.capabilities); // the injected lines were never read
            QuickQuit(h);
        } else {
            EXPECT_EQ(h, -1);
            EXPECT_EQ(LastMsg(), fault.message);
            // A failed certificate check ends the handshake before the client's Finished.
            EXPECT_FALSE(server.TlsAccepted());
        }
        break;
    }
    case Action::SmtpSend: {
        int32_t h = SMTP_LOGINSECURE(fault.host, server.Port(), fault.security, "", "u", "d");
        ASSERT_GT(h, 0) << LastMsg();
        EXPECT_EQ(SMTP_SENDMAIL(h, "bob@example.net", "", "", "s", "text\r\n", "", nullptr), -1);
        EXPECT_EQ(LastMsg(), fault.message);
        EXPECT_EQ(SMTP_NOOP(h), -1);
        // A severed link keeps the handle but not the connection, so the answer is E2107, not the
        // E2000 of a handle that is gone. The quit after it releases the handle.
        EXPECT_EQ(LastMsg(), "E2107 No connection or connection severed.");
        SMTP_QUIT(h);
        break;
    }
    case Action::Pop3Retrieve: {
        int32_t h = POP3_NEWHANDLE();
        ASSERT_EQ(
            POP3_LOGINSECURE(h, fault.host, server.Port(), fault.security, "", "joe", "secret"), 0)
            << LastMsg();
        EXPECT_EQ(POP3_RETRIEVEMAIL(h, 1), -1);
        EXPECT_EQ(LastMsg(), fault.message);
        // Filled with "?" beforehand, so that a call which wrote nothing could not pass for one
        // that returned an empty subject.
        char subject[64] = "?";
        POP3_GETMAILSUBJECT(h, subject, sizeof subject, 0);
        EXPECT_STREQ(subject, ""); // what arrived of the message was dropped
        EXPECT_EQ(POP3_NOOP(h), -1);
        EXPECT_EQ(LastMsg(), "E2107 No connection or connection severed.");
        POP3_QUIT(h);
        break;
    }
    }
    EXPECT_TRUE(server.WaitClosed());
    if (!fault.clearBytes.empty()) {
        // Exactly these commands; after them at most the start of a handshake (a TLS record).
        const std::string received = server.Received();
        EXPECT_EQ(received.substr(0, fault.clearBytes.size()), fault.clearBytes);
        if (received.size() > fault.clearBytes.size()) {
            // 0x16 is the TLS content type for handshake records. Any other byte would mean that
            // the client sent something more in the clear.
            EXPECT_EQ(received[fault.clearBytes.size()], '\x16');
        }
    }
    // The session's time-out ended the stalled handshake (its message says so), and the hook
    // ran while it waited.
    if (fault.timeout == 1) {
        EXPECT_GT(hook.calls, 0);
    }
    // The trust belongs to the process, not to a handle, so it would carry over to later tests.
    SMTP_SETCAFILE("");
}

// The upper bound is the number of rows in the table, 13, and has to change with it: a row beyond
// it would never run, and an index beyond the last row would read past the vector.
INSTANTIATE_TEST_SUITE_P(Table, TlsFault, ::testing::Range<std::size_t>(0, 13),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // GoogleTest takes only letters, digits and underscores in parameter
                             // names, so "TLS 1.0 only" becomes "TLS_1_0_only". Names must stay
                             // distinct after this replacement.
                             std::string name = Faults()[info.param].name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });
