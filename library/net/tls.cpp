// SPDX-License-Identifier: MIT
// OpenSSL's client side for the sessions' sockets: one context for the library's trust, one
// channel per secured socket, and a socket BIO of our own that never raises SIGPIPE and never
// blocks, so every wait stays with Xsoc (its time-outs and the blocking hook). OpenSSL is reached
// through the table of net/openssl_api.h, loaded at the first channel or trust file.
#include "net/tls.h"

#include "net/openssl_api.h"
#include "net/winsock.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace vellum::net {
namespace {

// OpenSSL for the work of a channel or a context that exists, so it is loaded already.
const OpenSslApi& Ssl() {
    return *LoadedOpenSsl();
}

// What the BIO saw on the socket, for the reason of a failed step.
struct SocketIo {
    int socket = -1;
    int lastErrno = 0;
    bool endOfFile = false;
};

SocketIo* IoOf(BIO* bio) {
    return static_cast<SocketIo*>(Ssl().BIO_get_data(bio));
}

int BioWrite(BIO* bio, const char* data, int length) {
    SocketIo* io = IoOf(bio);
    Ssl().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY); // BIO_clear_retry_flags
    ssize_t n;
    do {
        n = ::send(io->socket, data, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        Ssl().BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY); // BIO_set_retry_write
    } else {
        io->lastErrno = errno;
    }
    return -1;
}

int BioRead(BIO* bio, char* data, int length) {
    SocketIo* io = IoOf(bio);
    Ssl().BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY); // BIO_clear_retry_flags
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
        Ssl().BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY); // BIO_set_retry_read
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
    Ssl().BIO_set_init(bio, 0);
    return 1;
}

// The library's OpenSSL state. Nothing of OpenSSL is touched before the first channel or trust
// file. OpenSSL sets up no exit handler of its own (see openssl_api.cpp), so it is still there
// when this goes, at exit or when the library is unloaded; only a program that set OpenSSL up
// itself may have had it cleaned up first, and then nothing is freed.
class TlsLibrary {
  public:
    TlsLibrary() = default;
    ~TlsLibrary() {
        for (auto& entry : m_channels)
            entry.second->closed = true;
        m_channels.clear();
        m_attached = 0;
        const OpenSslApi* ssl = LoadedOpenSsl();
        if (ssl == nullptr || !OpenSslAlive(*ssl)) return;
        ssl->SSL_CTX_free(m_context);
        ssl->BIO_meth_free(m_method);
    }
    TlsLibrary(const TlsLibrary&) = delete;
    TlsLibrary& operator=(const TlsLibrary&) = delete;

    // These three load OpenSSL first; null or false with `reason` when it cannot be loaded.
    BIO_METHOD* Method(const char*& reason) {
        if (!Started(reason)) return nullptr;
        return m_method;
    }

    // The context for a new channel (made with the system's store at the first use).
    SSL_CTX* Context(const char*& reason) {
        if (!Started(reason)) return nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_context == nullptr) m_context = MakeContext("");
        return m_context;
    }
    bool SetTrust(const std::string& path, const char*& reason) {
        if (!Started(reason)) return false;
        std::lock_guard<std::mutex> guard(m_lock);
        SSL_CTX* made = MakeContext(path);
        if (made == nullptr) return false;
        // Channels made before keep their own reference to the old context.
        Ssl().SSL_CTX_free(m_context);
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
    bool Started(const char*& reason) {
        if (OpenSsl(&reason) == nullptr) return false;
        std::call_once(m_started, [this] { Start(); });
        return true;
    }

    void Start() {
        const OpenSslApi& ssl = Ssl();
        m_method =
            ssl.BIO_meth_new(ssl.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vellum socket");
        if (m_method != nullptr) {
            ssl.BIO_meth_set_write(m_method, BioWrite);
            ssl.BIO_meth_set_read(m_method, BioRead);
            ssl.BIO_meth_set_ctrl(m_method, BioCtrl);
            ssl.BIO_meth_set_create(m_method, BioCreate);
        }
    }

    static SSL_CTX* MakeContext(const std::string& path) {
        const OpenSslApi& ssl = Ssl();
        SSL_CTX* context = ssl.SSL_CTX_new(ssl.TLS_client_method());
        if (context == nullptr) return nullptr;
        // SSL_CTX_set_min_proto_version
        ssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
        // Checked inside the handshake: a bad certificate aborts it before our Finished.
        ssl.SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        ssl.SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
        const int loaded = path.empty()
                               ? ssl.SSL_CTX_set_default_verify_paths(context)
                               : ssl.SSL_CTX_load_verify_locations(context, path.c_str(), nullptr);
        ssl.ERR_clear_error();
        if (loaded != 1) {
            ssl.SSL_CTX_free(context);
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
    ~Impl() {
        // A channel exists only once OpenSSL is loaded; one left at exit may outlive OpenSSL's
        // clean-up (see TlsLibrary).
        if (ssl != nullptr && OpenSslAlive(Ssl())) Ssl().SSL_free(ssl);
    }
};

TlsChannel::TlsChannel(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

TlsChannel::~TlsChannel() = default;

std::shared_ptr<TlsChannel> TlsChannel::Make(int socket, const char* host, std::string& reason) {
    const char* failure = nullptr;
    SSL_CTX* context = g_tls.Context(failure);
    BIO_METHOD* method = context ? g_tls.Method(failure) : nullptr;
    if (failure != nullptr) {
        reason = failure;
        return nullptr;
    }
    const OpenSslApi& ssl = Ssl();
    if (context == nullptr || method == nullptr) {
        reason = "no trusted certificates could be loaded";
        ssl.ERR_clear_error();
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->io.socket = socket;
    impl->ssl = ssl.SSL_new(context);
    BIO* bio = impl->ssl ? ssl.BIO_new(method) : nullptr;
    if (bio == nullptr) {
        reason = "out of memory";
        ssl.ERR_clear_error();
        return nullptr;
    }
    ssl.BIO_set_data(bio, &impl->io);
    ssl.BIO_set_init(bio, 1);
    ssl.SSL_set_bio(impl->ssl, bio, bio);
    ssl.SSL_set_connect_state(impl->ssl);
    // SSL_set_mode
    ssl.SSL_ctrl(impl->ssl, SSL_CTRL_MODE,
                 SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);

    std::string name = host ? host : "";
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    bool set;
    if (IsAddressLiteral(name)) {
        // An address is matched against the certificate's IP entries, and sent as no name.
        set = ssl.X509_VERIFY_PARAM_set1_ip_asc(ssl.SSL_get0_param(impl->ssl), name.c_str()) == 1;
    } else {
        ssl.SSL_set_hostflags(impl->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // SSL_set_tlsext_host_name
        set = ssl.SSL_ctrl(impl->ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                           const_cast<char*>(name.c_str())) == 1 &&
              ssl.SSL_set1_host(impl->ssl, name.c_str()) == 1;
    }
    ssl.ERR_clear_error();
    if (!set) {
        reason = "invalid host name for the certificate check";
        return nullptr;
    }
    return std::shared_ptr<TlsChannel>(new TlsChannel(std::move(impl)));
}

TlsChannel::Step TlsChannel::Judge(int result, bool handshake) {
    const OpenSslApi& api = Ssl();
    SSL* ssl = m_impl->ssl;
    const int error = api.SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ) return Step::WantRead;
    if (error == SSL_ERROR_WANT_WRITE) return Step::WantWrite;
    const unsigned long queued = api.ERR_peek_last_error();
    const bool endOfFile =
        error == SSL_ERROR_ZERO_RETURN || (m_impl->io.endOfFile && m_impl->io.lastErrno == 0);
    if (!handshake && endOfFile) {
        // The peer ended the stream, with or without close_notify: an end of the connection,
        // as on a plain socket.
        m_broken = true;
        api.ERR_clear_error();
        return Step::Closed;
    }
    m_broken = true;
    if (handshake && (error == SSL_ERROR_ZERO_RETURN || (queued == 0 && endOfFile))) {
        m_reason = "the server ended the connection during the handshake";
    } else if (queued != 0) {
        const char* text = api.ERR_reason_error_string(queued);
        char fallback[256];
        if (text == nullptr) {
            api.ERR_error_string_n(queued, fallback, sizeof fallback);
            text = fallback;
        }
        m_reason = text;
        const long verify = api.SSL_get_verify_result(ssl);
        if (ERR_GET_REASON(queued) == SSL_R_CERTIFICATE_VERIFY_FAILED && verify != X509_V_OK)
            m_reason += std::string(": ") + api.X509_verify_cert_error_string(verify);
    } else if (m_impl->io.lastErrno != 0) {
        m_reason = SocketErrorText(SetLastErrorFromErrno(m_impl->io.lastErrno));
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "TLS error %d", error);
        m_reason = text;
    }
    api.ERR_clear_error();
    return Step::Failed;
}

TlsChannel::Step TlsChannel::Handshake() {
    Ssl().ERR_clear_error();
    const int result = Ssl().SSL_connect(m_impl->ssl);
    if (result == 1) {
        m_established = true;
        return Step::Done;
    }
    return Judge(result, true);
}

TlsChannel::Step TlsChannel::Read(char* buffer, std::size_t length, std::size_t& got) {
    got = 0;
    if (!m_established || m_broken) return Step::Failed;
    Ssl().ERR_clear_error();
    const int result = Ssl().SSL_read_ex(m_impl->ssl, buffer, length, &got);
    if (result == 1) return Step::Done;
    return Judge(result, false);
}

TlsChannel::Step TlsChannel::Write(const char* buffer, std::size_t length, std::size_t& put) {
    put = 0;
    // Nothing goes out before the handshake is through, nor after the stream broke.
    if (!m_established || m_broken) return Step::Failed;
    Ssl().ERR_clear_error();
    const int result = Ssl().SSL_write_ex(m_impl->ssl, buffer, length, &put);
    if (result == 1) return Step::Done;
    return Judge(result, false);
}

bool TlsChannel::HasPending() const {
    return m_established && !m_broken && Ssl().SSL_has_pending(m_impl->ssl) == 1;
}

std::string TlsChannel::Describe() const {
    if (!m_established) return {};
    const OpenSslApi& ssl = Ssl();
    // SSL_get_cipher_name
    const char* cipher = ssl.SSL_CIPHER_get_name(ssl.SSL_get_current_cipher(m_impl->ssl));
    return std::string(ssl.SSL_get_version(m_impl->ssl)) + " " + (cipher ? cipher : "");
}

void TlsChannel::Finish() {
    if (!m_established || m_broken || m_impl->finished) return;
    m_impl->finished = true;
    const OpenSslApi& ssl = Ssl();
    ssl.ERR_clear_error();
    (void)ssl.SSL_shutdown(m_impl->ssl); // one try: a peer that is gone needs no answer
    ssl.ERR_clear_error();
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

bool TlsAvailable(std::string& reason) {
    const char* failure = nullptr;
    if (OpenSsl(&failure) != nullptr) return true;
    reason = failure;
    return false;
}

bool SetTrustFile(const std::string& path) {
    const char* failure = nullptr;
    return g_tls.SetTrust(path, failure);
}

} // namespace vellum::net
