// SPDX-License-Identifier: MIT
// OpenSSL's client side for the sessions' sockets: one context for the library's trust, one
// channel per secured socket, and a socket BIO of our own that never raises SIGPIPE and never
// blocks, so every wait stays with Xsoc (its time-outs and the blocking hook).
#include "net/tls.h"

#include "net/winsock.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace vellum::net {
namespace {

// What the BIO saw on the socket, for the reason of a failed step.
struct SocketIo {
    int socket = -1;
    int lastErrno = 0;
    bool endOfFile = false;
};

SocketIo* IoOf(BIO* bio) {
    return static_cast<SocketIo*>(BIO_get_data(bio));
}

int BioWrite(BIO* bio, const char* data, int length) {
    SocketIo* io = IoOf(bio);
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do {
        n = ::send(io->socket, data, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        BIO_set_retry_write(bio);
    } else {
        io->lastErrno = errno;
    }
    return -1;
}

int BioRead(BIO* bio, char* data, int length) {
    SocketIo* io = IoOf(bio);
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do {
        n = ::recv(io->socket, data, static_cast<std::size_t>(length), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
        io->endOfFile = true;
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        BIO_set_retry_read(bio);
    } else {
        io->lastErrno = errno;
    }
    return -1;
}

long BioCtrl(BIO* bio, int command, long, void*) {
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1; // every write goes straight to the socket
    case BIO_CTRL_EOF:
        return IoOf(bio)->endOfFile ? 1 : 0;
    default:
        return 0;
    }
}

int BioCreate(BIO* bio) {
    BIO_set_init(bio, 0);
    return 1;
}

// Made when the library is loaded, so OpenSSL registers its own clean-up before any session of
// ours exists: at exit every session (and its channel) is gone before OpenSSL cleans up. Only
// that base is set up at load (it costs next to nothing); the rest waits for the first TLS.
class TlsLibrary {
  public:
    TlsLibrary() { OPENSSL_init_crypto(0, nullptr); }
    ~TlsLibrary() {
        for (auto& entry : m_channels)
            entry.second->closed = true;
        m_channels.clear();
        m_attached = 0;
        SSL_CTX_free(m_context);
        BIO_meth_free(m_method);
    }
    TlsLibrary(const TlsLibrary&) = delete;
    TlsLibrary& operator=(const TlsLibrary&) = delete;

    BIO_METHOD* Method() {
        std::call_once(m_started, [this] { Start(); });
        return m_method;
    }

    // The context for a new channel (made with the system's store at the first use).
    SSL_CTX* Context() {
        std::call_once(m_started, [this] { Start(); });
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_context == nullptr) m_context = MakeContext("");
        return m_context;
    }
    bool SetTrust(const std::string& path) {
        std::call_once(m_started, [this] { Start(); });
        std::lock_guard<std::mutex> guard(m_lock);
        SSL_CTX* made = MakeContext(path);
        if (made == nullptr) return false;
        // Channels made before keep their own reference to the old context.
        SSL_CTX_free(m_context);
        m_context = made;
        return true;
    }

    // Sessions on other threads attach and look up their channels at the same time.
    std::mutex m_lock;
    std::vector<std::pair<int, std::shared_ptr<TlsChannel>>> m_channels;
    // How many channels are attached, kept under m_lock and read without it: every send and
    // receive asks, and with no channel at all the answer needs no lock. A socket's own channel
    // is attached and detached by the thread that uses it, so a stale count never misleads it.
    std::atomic<std::size_t> m_attached = 0;

  private:
    void Start() {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        m_method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vellum socket");
        if (m_method != nullptr) {
            BIO_meth_set_write(m_method, BioWrite);
            BIO_meth_set_read(m_method, BioRead);
            BIO_meth_set_ctrl(m_method, BioCtrl);
            BIO_meth_set_create(m_method, BioCreate);
        }
    }

    static SSL_CTX* MakeContext(const std::string& path) {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        if (context == nullptr) return nullptr;
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        // Checked inside the handshake: a bad certificate aborts it before our Finished.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
        const int loaded = path.empty()
                               ? SSL_CTX_set_default_verify_paths(context)
                               : SSL_CTX_load_verify_locations(context, path.c_str(), nullptr);
        ERR_clear_error();
        if (loaded != 1) {
            SSL_CTX_free(context);
            return nullptr;
        }
        return context;
    }

    BIO_METHOD* m_method = nullptr;
    SSL_CTX* m_context = nullptr;
    std::once_flag m_started;
};

TlsLibrary g_tls;

bool IsAddressLiteral(const std::string& host) {
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

} // namespace

struct TlsChannel::Impl {
    SSL* ssl = nullptr;
    SocketIo io;
    bool finished = false;
    ~Impl() { SSL_free(ssl); }
};

TlsChannel::TlsChannel(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

TlsChannel::~TlsChannel() = default;

std::shared_ptr<TlsChannel> TlsChannel::Make(int socket, const char* host, std::string& reason) {
    SSL_CTX* context = g_tls.Context();
    if (context == nullptr || g_tls.Method() == nullptr) {
        reason = "no trusted certificates could be loaded";
        ERR_clear_error();
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->io.socket = socket;
    impl->ssl = SSL_new(context);
    BIO* bio = impl->ssl ? BIO_new(g_tls.Method()) : nullptr;
    if (bio == nullptr) {
        reason = "out of memory";
        ERR_clear_error();
        return nullptr;
    }
    BIO_set_data(bio, &impl->io);
    BIO_set_init(bio, 1);
    SSL_set_bio(impl->ssl, bio, bio);
    SSL_set_connect_state(impl->ssl);
    SSL_set_mode(impl->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    std::string name = host ? host : "";
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    bool set;
    if (IsAddressLiteral(name)) {
        // An address is matched against the certificate's IP entries, and sent as no name.
        set = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(impl->ssl), name.c_str()) == 1;
    } else {
        SSL_set_hostflags(impl->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        set = SSL_set_tlsext_host_name(impl->ssl, name.c_str()) == 1 &&
              SSL_set1_host(impl->ssl, name.c_str()) == 1;
    }
    ERR_clear_error();
    if (!set) {
        reason = "invalid host name for the certificate check";
        return nullptr;
    }
    return std::shared_ptr<TlsChannel>(new TlsChannel(std::move(impl)));
}

TlsChannel::Step TlsChannel::Judge(int result, bool handshake) {
    SSL* ssl = m_impl->ssl;
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ) return Step::WantRead;
    if (error == SSL_ERROR_WANT_WRITE) return Step::WantWrite;
    const unsigned long queued = ERR_peek_last_error();
    const bool endOfFile =
        error == SSL_ERROR_ZERO_RETURN || (m_impl->io.endOfFile && m_impl->io.lastErrno == 0);
    if (!handshake && endOfFile) {
        // The peer ended the stream, with or without close_notify: an end of the connection,
        // as on a plain socket.
        m_broken = true;
        ERR_clear_error();
        return Step::Closed;
    }
    m_broken = true;
    if (handshake && (error == SSL_ERROR_ZERO_RETURN || (queued == 0 && endOfFile))) {
        m_reason = "the server ended the connection during the handshake";
    } else if (queued != 0) {
        const char* text = ERR_reason_error_string(queued);
        char fallback[256];
        if (text == nullptr) {
            ERR_error_string_n(queued, fallback, sizeof fallback);
            text = fallback;
        }
        m_reason = text;
        const long verify = SSL_get_verify_result(ssl);
        if (ERR_GET_REASON(queued) == SSL_R_CERTIFICATE_VERIFY_FAILED && verify != X509_V_OK)
            m_reason += std::string(": ") + X509_verify_cert_error_string(verify);
    } else if (m_impl->io.lastErrno != 0) {
        m_reason = SocketErrorText(SetLastErrorFromErrno(m_impl->io.lastErrno));
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "TLS error %d", error);
        m_reason = text;
    }
    ERR_clear_error();
    return Step::Failed;
}

TlsChannel::Step TlsChannel::Handshake() {
    ERR_clear_error();
    const int result = SSL_connect(m_impl->ssl);
    if (result == 1) {
        m_established = true;
        return Step::Done;
    }
    return Judge(result, true);
}

TlsChannel::Step TlsChannel::Read(char* buffer, std::size_t length, std::size_t& got) {
    got = 0;
    if (!m_established || m_broken) return Step::Failed;
    ERR_clear_error();
    const int result = SSL_read_ex(m_impl->ssl, buffer, length, &got);
    if (result == 1) return Step::Done;
    return Judge(result, false);
}

TlsChannel::Step TlsChannel::Write(const char* buffer, std::size_t length, std::size_t& put) {
    put = 0;
    // Nothing goes out before the handshake is through, nor after the stream broke.
    if (!m_established || m_broken) return Step::Failed;
    ERR_clear_error();
    const int result = SSL_write_ex(m_impl->ssl, buffer, length, &put);
    if (result == 1) return Step::Done;
    return Judge(result, false);
}

bool TlsChannel::HasPending() const {
    return m_established && !m_broken && SSL_has_pending(m_impl->ssl) == 1;
}

std::string TlsChannel::Describe() const {
    if (!m_established) return {};
    const char* cipher = SSL_get_cipher_name(m_impl->ssl);
    return std::string(SSL_get_version(m_impl->ssl)) + " " + (cipher ? cipher : "");
}

void TlsChannel::Finish() {
    if (!m_established || m_broken || m_impl->finished) return;
    m_impl->finished = true;
    ERR_clear_error();
    (void)SSL_shutdown(m_impl->ssl); // one try: a peer that is gone needs no answer
    ERR_clear_error();
}

std::shared_ptr<TlsChannel> TlsOf(int socket) {
    if (socket < 0 || g_tls.m_attached.load(std::memory_order_acquire) == 0) return nullptr;
    std::lock_guard<std::mutex> guard(g_tls.m_lock);
    for (const auto& entry : g_tls.m_channels)
        if (entry.first == socket) return entry.second;
    return nullptr;
}

void AttachTls(int socket, std::shared_ptr<TlsChannel> channel) {
    std::shared_ptr<TlsChannel> old = DetachTls(socket);
    std::lock_guard<std::mutex> guard(g_tls.m_lock);
    g_tls.m_channels.emplace_back(socket, std::move(channel));
    g_tls.m_attached.store(g_tls.m_channels.size(), std::memory_order_release);
}

std::shared_ptr<TlsChannel> DetachTls(int socket) {
    std::lock_guard<std::mutex> guard(g_tls.m_lock);
    auto& channels = g_tls.m_channels;
    for (auto it = channels.begin(); it != channels.end(); ++it) {
        if (it->first != socket) continue;
        std::shared_ptr<TlsChannel> taken = std::move(it->second);
        channels.erase(it);
        g_tls.m_attached.store(channels.size(), std::memory_order_release);
        taken->closed = true;
        return taken;
    }
    return nullptr;
}

bool SetTrustFile(const std::string& path) {
    return g_tls.SetTrust(path);
}

} // namespace vellum::net
