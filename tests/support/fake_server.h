// SPDX-License-Identifier: MIT
// A scripted fake mail server on 127.0.0.1 (or ::1): it plays server lines with chosen
// segmentation, delays, silence, close, end of output or reset, and records the exact bytes the
// client sent. StartTls() turns the connection into TLS (OpenSSL's server side) from that step
// on: later steps send and record plain text through it.
//
//   FakeServer server;
//   server.Send("220 hello\r\n").Reply("250 ok\r\n");   // greeting, then one answer per line
//   ... client connects to server.Port() ...
//   EXPECT_EQ(server.Received(), "HELO x\r\n...");
//
// Steps run in order on a thread of the server, for the first connection; NextConnection()
// starts the script of the following one. When a script has run out the server keeps reading
// (and recording) until the client closes, unless the script ended with Close().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vellum::test {

// The server side of a TLS handshake: certificate chain and key files, and the protocol range.
struct TlsServerSide {
    std::string certificate;
    std::string key;
    int minVersion = 0; // OpenSSL's TLS1_VERSION ...; 0: OpenSSL's default
    int maxVersion = 0;
};

class FakeServer {
  public:
    // Listens on 127.0.0.1, or on "::1" when given that.
    explicit FakeServer(const char* address = "127.0.0.1");
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    uint16_t Port() const { return m_port; }

    // Script steps.
    FakeServer& Send(std::string bytes);       // one write (one segment on loopback)
    FakeServer& ReadLine();                    // wait for the client's next CR LF line
    FakeServer& Reply(std::string bytes);      // ReadLine, then Send
    FakeServer& ReadUntil(std::string marker); // wait until the client's bytes contain marker
    FakeServer& Pause(std::chrono::milliseconds duration);
    FakeServer& Close();     // close the connection at this point
    FakeServer& EndOutput(); // end the server's side (the client reads end of file), keep reading
    FakeServer& Reset();     // abort the connection: the client's next receive fails
    FakeServer& Silence();   // keep reading, never answer, until the client closes
    FakeServer& Do(std::function<void()> action); // run code on the server thread
    FakeServer& StartTls(TlsServerSide side);     // the handshake; the script ends if it fails
    FakeServer& ReadRaw();        // wait for the client's next bytes, unread by TLS (a ClientHello)
    FakeServer& Alert();          // a fatal alert record written raw into the stream
    FakeServer& NextConnection(); // following steps are for the next connection
    // `times` writes of the same bytes: a long answer without holding all of it at once.
    FakeServer& SendRepeated(std::string bytes, std::size_t times);

    // Everything the client sent on connection `index` so far (0 = first).
    std::string Received(std::size_t index = 0) const;
    // Number of connections accepted so far.
    std::size_t Connections() const;
    // Whether the TLS handshake of connection `index` completed on the server's side (which
    // needs the client's Finished).
    bool TlsAccepted(std::size_t index = 0) const;
    // The name the client sent (SNI) in that handshake; empty when it sent none.
    std::string TlsServerName(std::size_t index = 0) const;
    // Waits until the client has closed connection `index` (or the time is up).
    bool WaitClosed(std::size_t index = 0,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

  private:
    struct Step {
        enum Kind {
            kSend,
            kReadLine,
            kReadUntil,
            kPause,
            kClose,
            kEndOutput,
            kReset,
            kSilence,
            kDo,
            kStartTls,
            kReadRaw,
            kAlert
        } kind;
        std::string bytes = {};
        std::chrono::milliseconds duration = std::chrono::milliseconds(0);
        std::function<void()> action = {};
        std::size_t times = 1; // kSend: how often the bytes go out
        TlsServerSide tls = {};
    };
    struct Connection {
        std::string received;
        bool closed = false;
        bool tlsAccepted = false;
        std::string serverName;
    };
    struct Tls;

    FakeServer& Add(Step step);
    void Run();
    void Serve(int client, std::size_t index, const std::vector<Step>& steps);
    bool ReadMore(int client, std::size_t index, Tls* tls = nullptr);
    bool Stopping() const;

    int m_listener = -1;
    uint16_t m_port = 0;
    std::vector<std::vector<Step>> m_scripts{1};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Connection> m_connections;
    bool m_started = false;
    bool m_stop = false;
    std::thread m_thread;
};

// The greeting and one answer for each command of a mail with one recipient: HELO, MAIL FROM,
// RCPT TO, DATA, the message and its end mark. An answer to QUIT is the caller's to add.
FakeServer& OneMailScript(FakeServer& server);

} // namespace vellum::test
