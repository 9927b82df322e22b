// SPDX-License-Identifier: MIT
// Real mail servers from Debian's packages, each started on 127.0.0.1 in a fresh temporary
// folder by the scripts in tests/servers/ and stopped by PID when the object goes away.
//
//   AiosmtpdServer smtp;
//   REAL_SERVER_START_OR_SKIP(smtp);   // in a GoogleTest test; see the macro at the end
//   ... SMTP_LOGINMAILPORT(smtp.Host().c_str(), smtp.Port(), ...) ...
//   std::vector<DeliveredMessage> mail = smtp.Messages(1);
//
// "Unavailable" means the server cannot run on this machine at all (its package is missing, or
// Postfix without root); scripts/test installs the packages, so there the servers do run.
// "Failed" means it should have run and did not: that is a test failure, with the reason.
//
// The classes do not depend on GoogleTest, so Qt tests can use them too. Not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vellum::test {

enum class ServerStart { kRunning, kUnavailable, kFailed };

inline std::ostream& operator<<(std::ostream& out, ServerStart start) {
    switch (start) {
    case ServerStart::kRunning:
        return out << "running";
    case ServerStart::kUnavailable:
        return out << "unavailable";
    case ServerStart::kFailed:
        return out << "failed";
    }
    return out << "?";
}

struct DeliveredMessage {
    std::string name;     // file name in the maildir
    std::string path;     // full path of the file
    std::string bytes;    // the file's contents
    std::string envelope; // aiosmtpd: the envelope as JSON (helo, mail_from, rcpt_tos, peer)
};

class RealServer {
  public:
    virtual ~RealServer();
    RealServer(const RealServer&) = delete;
    RealServer& operator=(const RealServer&) = delete;

    // Starts the server in a new temporary folder; a second call while running does nothing.
    ServerStart Start();
    // Stops the server by its PIDs and removes the folder; also done by the destructor.
    void Stop();

    bool Running() const { return m_running; }
    // Why Start() did not give kRunning (empty otherwise).
    const std::string& Reason() const { return m_reason; }

    const std::string& Host() const { return m_host; }
    uint16_t Port() const { return m_port; }
    // The port where TLS starts with the first byte; 0 for a server started without TLS.
    uint16_t TlsPort() const { return m_tlsPort; }
    // A value of the start script's env file (e.g. Dovecot's AUTH_SOCKET); empty when absent.
    std::string Setting(const std::string& key) const;
    // The server's own folder (configuration, logs).
    const std::string& Dir() const { return m_dir; }
    // The maildir (tmp/, new/, cur/) the server delivers into or serves.
    const std::string& Maildir() const { return m_maildir; }
    const std::vector<int>& Pids() const { return m_pids; }

    // The one account every server knows.
    static std::string User() { return "joe"; }
    static std::string Password() { return "secret"; }
    static std::string Address() { return "joe@example.com"; }

    // Messages in new/ and cur/, oldest first. Waits up to `limit` until there are at least
    // `count` (delivery can be asynchronous), then returns what is there.
    std::vector<DeliveredMessage>
    Messages(std::size_t count = 1,
             std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;
    // Names of the message files in new/ and cur/, without waiting.
    std::vector<std::string> MessageFiles() const;

    // The tail of the server's log, for failure messages.
    std::string LogTail(std::size_t maxBytes = 4000) const;

  protected:
    // `name` picks tests/servers/NAME-start and NAME-stop; `logName` is the log in the folder.
    RealServer(std::string name, std::string logName);
    // Extra environment for the start script ("KEY=value").
    std::vector<std::string> m_startEnv;

  private:
    std::string m_name;
    std::string m_logName;
    std::string m_host = "127.0.0.1";
    std::string m_dir;
    std::string m_maildir;
    std::string m_reason;
    uint16_t m_port = 0;
    uint16_t m_tlsPort = 0;
    std::string m_envFile;
    std::vector<int> m_pids;
    bool m_running = false;
};

// aiosmtpd with our exact_maildir handler: every message is stored exactly as received (CR LF
// kept, dot-unstuffed), and its envelope beside it. Accepts any recipient.
// With tlsDir (a folder of tests/servers/make-certs): STARTTLS required on Port(), TLS from the
// first byte on TlsPort(), AUTH PLAIN and LOGIN for joe / secret, mail only after AUTH.
class AiosmtpdServer : public RealServer {
  public:
    explicit AiosmtpdServer(std::string tlsDir = {});
};

// Dovecot POP3 for joe / secret, serving Maildir() (or maildirRoot/joe when given, e.g. the
// mail folder of a running PostfixServer's Dir() + "/mail").
// With tlsDir: ssl = required, STLS on Port(), POP3S on TlsPort(), APOP in the greeting, and an
// authentication socket for Postfix (Setting("AUTH_SOCKET")).
class DovecotServer : public RealServer {
  public:
    explicit DovecotServer(std::string maildirRoot = {}, std::string tlsDir = {});
    // Puts a message into new/ (written in tmp/ and renamed, readable by the server); returns
    // its path, or an empty text when it could not be written. Messages dropped in one second
    // are numbered by the server in the order they were dropped.
    std::string DropMessage(const std::string& bytes);

  private:
    unsigned m_dropped = 0;
};

// A private Postfix instance (root only) accepting mail for joe@example.com, delivered
// asynchronously into Maildir()/new with LF line ends and Postfix's trace headers.
// With tlsDir and the AUTH_SOCKET of a Dovecot started with TLS: STARTTLS required on Port(),
// TLS from the first byte on TlsPort(), AUTH through Dovecot, mail only after AUTH.
class PostfixServer : public RealServer {
  public:
    explicit PostfixServer(std::string tlsDir = {}, std::string saslSocket = {});
};

} // namespace vellum::test

// For GoogleTest tests (expanded where used, so this header itself needs no GoogleTest): skips
// the test when the server cannot run here, fails it when the server should have started.
#define REAL_SERVER_START_OR_SKIP(server)                                                          \
    do {                                                                                           \
        ::vellum::test::ServerStart started_ = (server).Start();                                   \
        if (started_ == ::vellum::test::ServerStart::kUnavailable)                                 \
            GTEST_SKIP() << (server).Reason();                                                     \
        ASSERT_EQ(started_, ::vellum::test::ServerStart::kRunning) << (server).Reason();           \
    } while (0)
