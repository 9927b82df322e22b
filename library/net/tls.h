// SPDX-License-Identifier: MIT
// The TLS side of a socket: OpenSSL's client state for one connection, kept per socket so that
// Xsoc's receive, send, wait and close functions use it without their callers knowing. A socket
// without a channel is plain. Waiting is left to Xsoc (time-outs, the blocking hook); a channel
// only ever reports what it needs.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vellum::net {

class TlsChannel {
  public:
    // What one step of OpenSSL's work came to.
    enum class Step {
        Done,      // bytes moved, or the handshake completed
        WantRead,  // wait until the socket is readable, then repeat the call
        WantWrite, // wait until the socket is writable, then repeat the call
        Closed,    // the peer ended the TLS stream (close_notify or end of the connection)
        Failed,    // a protocol, certificate or socket error; Reason() says which
    };

    // A client channel on a connected socket, checking the certificate for `host` (a name, or
    // an IPv4 or IPv6 literal, brackets allowed). Null with `reason` set when OpenSSL cannot
    // make one, or cannot be loaded.
    static std::shared_ptr<TlsChannel> Make(int socket, const char* host, std::string& reason);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    Step Handshake();
    Step Read(char* buffer, std::size_t length, std::size_t& got);
    Step Write(const char* buffer, std::size_t length, std::size_t& put);
    // Plain text OpenSSL already holds: a read gets it without touching the socket.
    bool HasPending() const;
    bool Established() const { return m_established; }
    bool Broken() const { return m_broken; }
    // The text for E2110 after a failed step, e.g. "certificate verify failed: self-signed
    // certificate".
    const std::string& Reason() const { return m_reason; }
    // "TLSv1.3 TLS_AES_256_GCM_SHA384".
    std::string Describe() const;
    // Sends close_notify once, without waiting, after a clean exchange; nothing after a failure
    // (a failed handshake or a broken stream ends the connection with nothing more sent).
    void Finish();

    // Set when the socket is closed while a wait on it still holds the channel: that wait must
    // not touch the connection again.
    bool closed = false;

  private:
    struct Impl;
    explicit TlsChannel(std::unique_ptr<Impl> impl);
    Step Judge(int result, bool handshake);

    std::unique_ptr<Impl> m_impl;
    std::string m_reason;
    bool m_established = false;
    bool m_broken = false;
};

// The channel of a socket, or null for a plain socket.
std::shared_ptr<TlsChannel> TlsOf(int socket);
void AttachTls(int socket, std::shared_ptr<TlsChannel> channel);
// Forgets the socket's channel (marking it closed); the one taken, or null.
std::shared_ptr<TlsChannel> DetachTls(int socket);

// Whether the secure features can work: OpenSSL is loaded at the first call. False with
// `reason`, the text for E2110, when it cannot be loaded; the other functions here fail then too.
bool TlsAvailable(std::string& reason);

// Library-wide trust for handshakes from now on: a PEM file of CA certificates, or "" for the
// system's store (the default). False, leaving the trust as it was, when the file cannot be read
// or holds no certificate (or OpenSSL cannot be loaded).
bool SetTrustFile(const std::string& path);

} // namespace vellum::net
