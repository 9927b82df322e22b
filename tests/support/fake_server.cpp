// SPDX-License-Identifier: MIT
// The scripted fake server: one listening socket on 127.0.0.1 and a thread that plays each
// connection's script in turn, recording the client's bytes as they arrive.
#include "support/fake_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vellum::test {

// The server's TLS state of one connection.
struct FakeServer::Tls {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    // The connection object goes before the context it was made from. Both calls accept null, so a
    // set-up that stopped half-way is released too. The socket is not closed here, as SSL_set_fd
    // leaves it to its owner, Run.
    ~Tls() {
        SSL_free(ssl);
        SSL_CTX_free(context);
    }
};

FakeServer::FakeServer(const char* where) {
    // A colon occurs in IPv6 addresses such as "::1" but not in dotted IPv4 ones, so it picks the
    // address family.
    const bool six = std::strchr(where, ':') != nullptr;
    m_listener = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) throw std::runtime_error("fake server: socket failed");
    // Zeroed storage leaves the port at 0, which tells bind to pick a free one. Servers of tests
    // running side by side therefore do not collide.
    sockaddr_storage storage{};
    socklen_t len;
    if (six) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, where, &address->sin6_addr);
        len = sizeof *address;
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        ::inet_pton(AF_INET, where, &address->sin_addr);
        len = sizeof *address;
    }
    // The socket listens before the constructor returns, so a client can connect at once even if
    // the thread has not yet come to accept.
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&storage), len) != 0 ||
        ::listen(m_listener, 8) != 0)
        throw std::runtime_error("fake server: bind/listen failed");
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&storage), &len);
    // getsockname has overwritten the storage with the bound address, whose port is in network
    // byte order.
    m_port = ntohs(six ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    // Started last, because Run uses the listener straight away.
    m_thread = std::thread([this] { Run(); });
}

// Sets the stop flag, wakes waiters and joins the thread. The listener is closed after the join,
// since Run may still be polling it.
FakeServer::~FakeServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listener);
}

FakeServer& FakeServer::Add(Step step) {
    std::lock_guard lock(m_mutex);
    // Run copies a script when it accepts its client, so a step added later could be lost without
    // notice. The first client freezes the scripts of all connections, and the exception tells the
    // test's author.
    if (m_started) throw std::logic_error("fake server: script changed after a client connected");
    // Steps go to the newest script, the one NextConnection opened last.
    m_scripts.back().push_back(std::move(step));
    return *this;
}

FakeServer& FakeServer::Send(std::string bytes) {
    return Add({Step::kSend, std::move(bytes)});
}
// The bytes are stored once and written the given number of times, so a huge answer needs little
// memory.
FakeServer& FakeServer::SendRepeated(std::string bytes, std::size_t times) {
    return Add({Step::kSend, std::move(bytes), {}, {}, times});
}
FakeServer& FakeServer::ReadLine() {
    return Add({Step::kReadLine, {}});
}
// Made of two steps: one client line is read, then the bytes are sent. Each Reply thus pairs with
// one command, in order.
FakeServer& FakeServer::Reply(std::string bytes) {
    return ReadLine().Send(std::move(bytes));
}
FakeServer& FakeServer::ReadUntil(std::string marker) {
    return Add({Step::kReadUntil, std::move(marker)});
}
FakeServer& FakeServer::Pause(std::chrono::milliseconds duration) {
    return Add({Step::kPause, {}, duration});
}
FakeServer& FakeServer::Close() {
    return Add({Step::kClose, {}});
}
FakeServer& FakeServer::EndOutput() {
    return Add({Step::kEndOutput, {}});
}
// Closes the connection with a reset instead of an orderly end.
FakeServer& FakeServer::Reset() {
    return Add({Step::kReset, {}});
}
FakeServer& FakeServer::Silence() {
    return Add({Step::kSilence, {}});
}
FakeServer& FakeServer::Do(std::function<void()> action) {
    return Add({Step::kDo, {}, {}, std::move(action)});
}
// From this step on, normal sends and reads go through TLS; ReadRaw and Alert still use the bare
// socket.
FakeServer& FakeServer::StartTls(TlsServerSide side) {
    Step step{Step::kStartTls, {}};
    step.tls = std::move(side);
    return Add(std::move(step));
}
FakeServer& FakeServer::ReadRaw() {
    return Add({Step::kReadRaw, {}});
}
FakeServer& FakeServer::Alert() {
    return Add({Step::kAlert, {}});
}
// Steps added after this call belong to the next client. Run matches scripts to clients by the
// order in which they are accepted.
FakeServer& FakeServer::NextConnection() {
    {
        std::lock_guard lock(m_mutex);
        m_scripts.emplace_back();
    }
    return *this;
}

// Returns a copy made under the lock, since the server thread may be appending. A connection that
// does not exist yet gives an empty string.
std::string FakeServer::Received(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    return index < m_connections.size() ? m_connections[index].received : std::string();
}

std::size_t FakeServer::Connections() const {
    std::lock_guard lock(m_mutex);
    return m_connections.size();
}

// Waits until Run has closed the given connection, or until the limit passes. A client not yet
// accepted counts as not closed, so the call may be made before it connects.
bool FakeServer::WaitClosed(std::size_t index, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(
        lock, limit, [&] { return index < m_connections.size() && m_connections[index].closed; });
}

bool FakeServer::TlsAccepted(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    return index < m_connections.size() && m_connections[index].tlsAccepted;
}

// Empty as well when the client sent no server name or no handshake was completed.
std::string FakeServer::TlsServerName(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    return index < m_connections.size() ? m_connections[index].serverName : std::string();
}

bool FakeServer::Stopping() const {
    std::lock_guard lock(m_mutex);
    return m_stop;
}

// Serves one client at a time: a second one waits in the listen queue until the first script has
// ended and its socket is closed.
void FakeServer::Run() {
    for (std::size_t index = 0; !Stopping(); ++index) {
        pollfd p{m_listener, POLLIN, 0};
        // The short poll lets the thread notice the stop flag within about 20 ms, where a plain
        // accept would block the destructor's join.
        while (!Stopping() && ::poll(&p, 1, 20) <= 0) {
        }
        if (Stopping()) return;
        int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::vector<Step> steps;
        {
            std::lock_guard lock(m_mutex);
            m_started = true;
            m_connections.emplace_back();
            // A client beyond the last script gets no steps; Serve then just records what it sends
            // until it closes.
            if (index < m_scripts.size()) steps = m_scripts[index];
        }
        Serve(client, index, steps);
        ::close(client);
        {
            std::lock_guard lock(m_mutex);
            // Set after the socket is closed, so a test woken by WaitClosed finds the server's end
            // already gone.
            m_connections[index].closed = true;
        }
        m_changed.notify_all();
    }
}

// Reads what the client has sent (waiting briefly); false when the client closed or we stop.
bool FakeServer::ReadMore(int client, std::size_t index, Tls* tls) {
    // Bytes that OpenSSL has already decrypted are no longer in the socket, so poll would not
    // report them. They are read without polling.
    const bool pending = tls != nullptr && SSL_pending(tls->ssl) > 0;
    pollfd p{client, POLLIN, 0};
    int r = pending ? 1 : ::poll(&p, 1, 20);
    // Nothing arrived in this slice. True means the caller may try again, not that bytes were
    // read.
    if (r <= 0) return !Stopping();
    char chunk[65536];
    ssize_t n =
        tls ? SSL_read(tls->ssl, chunk, sizeof chunk) : ::recv(client, chunk, sizeof chunk, 0);
    // Covers the orderly end as well as a read error; both end the connection for the script.
    if (n <= 0) return false;
    {
        std::lock_guard lock(m_mutex);
        // Under TLS these are the decrypted bytes, so tests compare the same plain text in both
        // modes.
        m_connections[index].received.append(chunk, static_cast<std::size_t>(n));
    }
    m_changed.notify_all();
    return true;
}

// Plays the steps in order. Returning early ends the connection, since Run closes the socket right
// afterwards.
void FakeServer::Serve(int client, std::size_t index, const std::vector<Step>& steps) {
    std::size_t consumed = 0; // client bytes already matched by ReadLine / ReadUntil
    std::unique_ptr<Tls> tls;
    // Searches from the end of the last match, so lines that arrive together are still taken one
    // by one. For "NOOP\r\nQUIT\r\n" the first ReadLine matches at 4 and sets consumed to 6; the
    // second matches at 10 and sets it to 12.
    auto waitFor = [&](const std::string& marker) {
        for (;;) {
            std::string seen = Received(index);
            std::size_t at = seen.find(marker, consumed);
            if (at != std::string::npos) {
                consumed = at + marker.size();
                return true;
            }
            if (!ReadMore(client, index, tls.get()) || Stopping()) return false;
        }
    };
    // send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a vanished client
    // into an error result, where SIGPIPE would end the whole test program.
    auto sendRaw = [&](const char* bytes, std::size_t size) {
        std::size_t sent = 0;
        while (sent < size) {
            ssize_t n = ::send(client, bytes + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    };
    for (const Step& step : steps) {
        if (Stopping()) return;
        switch (step.kind) {
        case Step::kSend: {
            for (std::size_t time = 0; time < step.times; ++time) {
                if (tls) {
                    // Empty bytes are skipped because a zero-length SSL_write is not a valid way
                    // to send nothing.
                    if (!step.bytes.empty() && SSL_write(tls->ssl, step.bytes.data(),
                                                         static_cast<int>(step.bytes.size())) <= 0)
                        return;
                } else if (!sendRaw(step.bytes.data(), step.bytes.size())) {
                    return;
                }
            }
            break;
        }
        case Step::kStartTls: {
            tls = std::make_unique<Tls>();
            tls->context = SSL_CTX_new(TLS_server_method());
            if (tls->context == nullptr) return;
            if (step.tls.minVersion != 0 && step.tls.minVersion < TLS1_2_VERSION) {
                // Old protocols are refused by OpenSSL's default security level.
                SSL_CTX_set_security_level(tls->context, 0);
                SSL_CTX_set_cipher_list(tls->context, "DEFAULT@SECLEVEL=0");
            }
            if (step.tls.minVersion != 0)
                SSL_CTX_set_min_proto_version(tls->context, step.tls.minVersion);
            if (step.tls.maxVersion != 0)
                SSL_CTX_set_max_proto_version(tls->context, step.tls.maxVersion);
            if (SSL_CTX_use_certificate_chain_file(tls->context, step.tls.certificate.c_str()) !=
                    1 ||
                SSL_CTX_use_PrivateKey_file(tls->context, step.tls.key.c_str(), SSL_FILETYPE_PEM) !=
                    1)
                throw std::runtime_error("fake server: cannot load " + step.tls.certificate);
            tls->ssl = SSL_new(tls->context);
            SSL_set_fd(tls->ssl, client);
            const bool accepted = SSL_accept(tls->ssl) == 1;
            // Empties this thread's OpenSSL error queue, so that errors left by the handshake are
            // not taken for those of a later call.
            ERR_clear_error();
            if (!accepted) return;
            {
                // The name belongs to the TLS object, which ends with this connection, so it is
                // copied. It is null when the client sent none.
                const char* name = SSL_get_servername(tls->ssl, TLSEXT_NAMETYPE_host_name);
                std::lock_guard lock(m_mutex);
                m_connections[index].tlsAccepted = true;
                m_connections[index].serverName = name ? name : "";
            }
            m_changed.notify_all();
            break;
        }
        case Step::kReadRaw: {
            pollfd p{client, POLLIN, 0};
            while (!Stopping() && ::poll(&p, 1, 20) <= 0) {
            }
            char chunk[4096];
            // Takes one chunk straight from the socket and drops it: it is neither decrypted nor
            // added to the received bytes.
            if (::recv(client, chunk, sizeof chunk, 0) <= 0) return;
            break;
        }
        case Step::kAlert: {
            // A fatal handshake_failure alert, unprotected, in the middle of the stream.
            static constexpr char kAlertRecord[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};
            if (!sendRaw(kAlertRecord, sizeof kAlertRecord)) return;
            break;
        }
        case Step::kReadLine:
            if (!waitFor("\r\n")) return;
            break;
        case Step::kReadUntil:
            if (!waitFor(step.bytes)) return;
            break;
        case Step::kPause: {
            // Sleeps in slices of 5 ms so that the destructor need not sit out a long pause.
            auto until = std::chrono::steady_clock::now() + step.duration;
            while (!Stopping() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            break;
        }
        case Step::kClose:
            return;
        case Step::kEndOutput:
            ::shutdown(client, SHUT_WR);
            break;
        case Step::kReset: {
            linger abort{1, 0}; // closing with a zero linger time sends a reset
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            return;
        }
        case Step::kSilence:
            // Reads on and records without answering, and returns when the client closes, so steps
            // after Silence are not played.
            while (ReadMore(client, index, tls.get()) && !Stopping()) {
            }
            return;
        case Step::kDo:
            // Runs on the server thread, between the steps around it.
            step.action();
            break;
        }
    }
    // After the last step the connection stays open and is still recorded until the client closes.
    // Closing here would cut off a client that is still at work.
    while (ReadMore(client, index, tls.get()) && !Stopping()) {
    }
}

// Scripts a log-in and one accepted mail, and returns the server so that more steps can follow.
// DATA's own line end is consumed before the search for the end mark, so even an empty message
// needs the full line end, dot, line end.
FakeServer& OneMailScript(FakeServer& server) {
    return server.Send("220 fake\r\n")
        .Reply("250 hello\r\n")     // HELO
        .Reply("250 sender ok\r\n") // MAIL FROM
        .Reply("250 rcpt ok\r\n")   // RCPT TO
        .Reply("354 go ahead\r\n")  // DATA
        .ReadUntil("\r\n.\r\n")     // the message and its end mark
        .Send("250 queued\r\n");
}

} // namespace vellum::test
