// SPDX-License-Identifier: MIT
// Connecting, waiting, sending and receiving on the sessions' sockets, with the library's
// time-outs and the blocking hook between the slices of a wait.
#include "net/xsoc.h"

#include "core/msglog.h"
#include "core/settings.h"
#include "net/tls.h"
#include "net/winsock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vellum::Xsoc {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for poll events for at most `ms` milliseconds (negative: no limit). With a blocking hook
// the wait runs in short slices and calls the hook between them. The revents (> 0), 0 when the
// time ran out, -1 when the wait failed or was cancelled.
int PollFor(int socket, short events, long long ms) {
    pollfd p{socket, events, 0};
    if (ms == 0) {
        int r = ::poll(&p, 1, 0);
        if (r < 0) net::SetLastErrorFromErrno(errno);
        return r > 0 ? p.revents : r;
    }
    net::BlockingCall call(socket);
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        long long slice = -1;
        if (ms >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            slice = left.count() < 0 ? 0 : left.count();
        }
        if (net::HookInstalled() && (slice < 0 || slice > net::kHookSliceMs))
            slice = net::kHookSliceMs;
        if (slice > INT_MAX) slice = INT_MAX;
        p.revents = 0;
        int r = ::poll(&p, 1, static_cast<int>(slice));
        if (r > 0) return p.revents;
        if (r < 0 && errno != EINTR) {
            net::SetLastErrorFromErrno(errno);
            return -1;
        }
        if (ms >= 0 && Clock::now() >= deadline) return 0;
        if (!call.Yield()) return -1;
    }
}

constexpr short kReadEvents = POLLIN | POLLPRI;
constexpr short kWriteEvents = POLLOUT;
constexpr short kExceptional = POLLERR | POLLHUP | POLLNVAL | POLLPRI;

long long SendTimeoutMs(int socket) {
    timeval tv{};
    socklen_t len = sizeof tv;
    if (::getsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, &len) != 0) return -1;
    if (tv.tv_sec == 0 && tv.tv_usec == 0) return -1; // no limit
    return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

bool SetOption(int socket, int level, int option) {
    int one = 1;
    if (::setsockopt(socket, level, option, &one, sizeof one) == 0) return true;
    net::SetLastErrorFromErrno(errno);
    return false;
}

void Discard(int socket) {
    int saved = net::WSAGetLastError();
    ::close(socket);
    net::WSASetLastError(saved);
}

// Non-blocking connect, waited for in slices so the hook keeps running, for at most `ms`
// (negative: the system's own limit).
bool ConnectSocket(int socket, const sockaddr* address, socklen_t length, long long ms) {
    int flags = ::fcntl(socket, F_GETFL, 0);
    ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(socket, address, length);
    int err = r == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
        int events = PollFor(socket, POLLOUT, ms);
        if (events <= 0) {
            if (events == 0) net::WSASetLastError(net::WSAETIMEDOUT);
            ::fcntl(socket, F_SETFL, flags);
            return false;
        }
        socklen_t len = sizeof err;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
    ::fcntl(socket, F_SETFL, flags);
    if (err != 0) {
        net::SetLastErrorFromErrno(err);
        return false;
    }
    return true;
}

struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first != nullptr) ::freeaddrinfo(first);
    }
};

// The text of an address for the trace.
const char* AddressText(const addrinfo& address, char* text, std::size_t size) {
    const void* bytes =
        address.ai_family == AF_INET6
            ? static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in6*>(address.ai_addr)->sin6_addr)
            : &reinterpret_cast<const sockaddr_in*>(address.ai_addr)->sin_addr;
    if (::inet_ntop(address.ai_family, bytes, text, static_cast<socklen_t>(size)) == nullptr)
        std::snprintf(text, size, "?");
    return text;
}

// TLS counterparts of the functions below, used for a socket that has a TLS channel.
long TlsRecv(const std::shared_ptr<net::TlsChannel>& tls, int socket, char* buffer,
             std::size_t length, int seconds);
long TlsRecvWaiting(const std::shared_ptr<net::TlsChannel>& tls, char* buffer, std::size_t length);
long TlsSend(const std::shared_ptr<net::TlsChannel>& tls, int socket, const char* buffer,
             std::size_t length);

} // namespace

int Connect(const char* host, uint16_t port, int seconds) {
    CMsgLog& log = MsgLog();
    const char* name = host ? host : "";
    // An IPv6 address may come in brackets, as in a URL.
    std::string target = name;
    if (target.size() > 2 && target.front() == '[' && target.back() == ']')
        target = target.substr(1, target.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    AddressList found;
    int r = *name ? ::getaddrinfo(target.c_str(), service, &hints, &found.first) : EAI_NONAME;
    if (r != 0 || found.first == nullptr) {
        net::SetLastErrorFromResolver(r);
        log.SetLastMsg(MsgCode::E2414, name);
        return -1;
    }

    int socket = -1;
    bool made = false;
    for (const addrinfo* address = found.first; address != nullptr && socket < 0;
         address = address->ai_next) {
        int candidate = ::socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (candidate < 0) {
            // This family may be missing here; another address may still do.
            net::SetLastErrorFromErrno(errno);
            continue;
        }
        made = true;
        if (!SetOption(candidate, SOL_SOCKET, SO_KEEPALIVE))
            log.TraceSocket("Set SO_KEEPALIVE = %s\n", net::WinsockErrorText());
        if (!SetOption(candidate, IPPROTO_TCP, TCP_NODELAY))
            log.TraceSocket("Set TCP_NODELAY = %s\n", net::WinsockErrorText());
        SetTimeouts(candidate, static_cast<uint16_t>(Settings().defaultTimeout));
        char text[INET6_ADDRSTRLEN];
        log.TraceSocket("Xsoc:address %s\n", AddressText(*address, text, sizeof text));
        log.TraceSocket("Xsoc:Doing connect\n");
        if (ConnectSocket(candidate, address->ai_addr, address->ai_addrlen,
                          seconds > 0 ? seconds * 1000LL : -1)) {
            socket = candidate;
        } else {
            log.TraceSocket("Xsoc:connect failed: %s\n", net::WinsockErrorText());
            Discard(candidate);
            // A wait cancelled from the hook ends the log-in, not just this address.
            if (net::WSAGetLastError() == net::WSAEINTR) break;
        }
    }
    if (!made) {
        log.SetLastMsg(MsgCode::E2401, net::WinsockErrorText());
        return -1;
    }
    if (socket < 0) {
        log.SetLastMsg(MsgCode::E2402, name, net::WinsockErrorText());
        return -1;
    }
    log.TraceSocket("Xsoc:doing setsockopt. set SO_OOBINLINE\n");
    if (!SetOption(socket, SOL_SOCKET, SO_OOBINLINE)) {
        log.SetLastMsg(MsgCode::E2411, net::WinsockErrorText());
        Discard(socket);
        return -1;
    }
    return socket;
}

namespace {

// WaitOnRead that tells why nothing is readable: 1 when readable (or exceptional), 0 when the
// time ran out, -1 when the wait failed or was cancelled.
int WaitReadable(int socket, int seconds) {
    CMsgLog& log = MsgLog();
    log.TraceSocket("Xsoc:Waitonread: timeout = %d\n", seconds);
    int result = -1;
    if (seconds >= 0) {
        int events = PollFor(socket, kReadEvents, seconds * 1000LL);
        if (events > 0) result = (events & (POLLIN | kExceptional)) ? 1 : 0;
        if (events == 0) result = 0;
    } else {
        net::WSASetLastError(net::WSAEINVAL);
    }
    log.TraceSocket("Xsoc:waitonread: nfd = %d\n", result > 0 ? result : -1);
    return result;
}

} // namespace

int WaitOnRead(int socket, int seconds) {
    // Plain text that TLS already holds is there to read whatever the socket says.
    if (auto tls = net::TlsOf(socket); tls && tls->HasPending()) return 1;
    return WaitReadable(socket, seconds) > 0 ? 1 : -1;
}

int WaitOnWrite(int socket, int seconds) {
    int result = -1;
    if (seconds >= 0) {
        int events = PollFor(socket, kWriteEvents, seconds * 1000LL);
        result = events > 0 ? ((events & (POLLOUT | kExceptional)) ? 1 : 0) : events;
    } else {
        net::WSASetLastError(net::WSAEINVAL);
    }
    MsgLog().TraceSocket("Xsoc:waitonwrite: nfd = %d\n", result);
    return result;
}

long Recv(int socket, char* buffer, std::size_t length, int seconds) {
    if (auto tls = net::TlsOf(socket)) return TlsRecv(tls, socket, buffer, length, seconds);
    CMsgLog& log = MsgLog();
    log.TraceSocket("Xsoc:recv: begin, buffer len = %zu, sec = %d\n", length, seconds);
    long result = 0;
    bool ready;
    if (seconds > 0) {
        int wait = WaitReadable(socket, seconds);
        ready = wait > 0;
        if (!ready) result = wait == 0 ? kTimedOut : -1;
    } else {
        // Bytes already waiting are taken at once; only an empty socket is waited on (one
        // system call per chunk instead of two while a long answer streams in).
        ssize_t n = ::recv(socket, buffer, length, MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            if (n < 0) net::SetLastErrorFromErrno(errno);
            log.TraceSocket("Xsoc:recv: end, received len = %ld\n", static_cast<long>(n));
            return static_cast<long>(n);
        }
        ready = PollFor(socket, kReadEvents, -1) >= 0;
        if (!ready) result = -1;
    }
    if (ready) {
        ssize_t n;
        do {
            n = ::recv(socket, buffer, length, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            result = kTimedOut; // the socket's own receive time-out ran out
        } else {
            if (n < 0) net::SetLastErrorFromErrno(errno);
            result = static_cast<long>(n);
        }
    }
    log.TraceSocket("Xsoc:recv: end, received len = %ld\n", result);
    return result;
}

long RecvWaiting(int socket, char* buffer, std::size_t length) {
    if (socket < 0) return 0;
    if (auto tls = net::TlsOf(socket)) return TlsRecvWaiting(tls, buffer, length);
    // With socket tracing on, the look and the receive are made and traced as two steps;
    // otherwise one system call does both (it halves the calls while a long answer streams in).
    if (MsgLog().SocketTracing())
        return WaitOnRead(socket, 0) > 0 ? Recv(socket, buffer, length, 0) : 0;
    ssize_t n;
    do {
        n = ::recv(socket, buffer, length, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    net::SetLastErrorFromErrno(errno);
    return -1;
}

namespace {

// Send's loop. A full send buffer is waited for with the socket's send time-out; with
// `firstWait`, the first such wait is WaitOnWrite's instead (WaitSend: the bytes go at once when
// there is room, which there usually is, and only a send that would block waits).
long SendAll(int socket, const char* buffer, std::size_t length, const int* firstWait, bool more) {
    CMsgLog& log = MsgLog();
    log.TraceSocket("Xsoc:send: begin, len = %zu\n", length);
    std::size_t remain = length;
    long last = 0;
    long long sendLimitMs = -2; // looked up at the first full send buffer
    while (remain > 0) {
        ssize_t n =
            ::send(socket, buffer, remain, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (firstWait != nullptr) {
                const int seconds = *firstWait;
                firstWait = nullptr;
                if (WaitOnWrite(socket, seconds) > 0) continue;
                last = -1;
                break;
            }
            if (sendLimitMs == -2) sendLimitMs = SendTimeoutMs(socket);
            int events = PollFor(socket, POLLOUT, sendLimitMs);
            if (events > 0) continue;
            if (events == 0) net::WSASetLastError(net::WSAETIMEDOUT);
            last = -1;
            break;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) net::SetLastErrorFromErrno(errno);
        last = static_cast<long>(n);
        if (n <= 0) break;
        firstWait = nullptr;
        buffer += n;
        remain -= static_cast<std::size_t>(n);
    }
    log.TraceSocket("Xsoc:send: end, len remain = %zu, last bytes sent = %ld\n", remain, last);
    return remain == 0 ? static_cast<long>(length) : -1;
}

} // namespace

long Send(int socket, const char* buffer, std::size_t length, bool more) {
    if (auto tls = net::TlsOf(socket)) return TlsSend(tls, socket, buffer, length);
    return SendAll(socket, buffer, length, nullptr, more);
}

long WaitSend(int socket, const char* buffer, std::size_t length, int seconds) {
    MsgLog().TraceSocket("Xsoc:waitsend: begin, len = %zu, timeout = %d\n", length, seconds);
    // A wait of fewer than 0 seconds is refused before anything is sent.
    if (seconds < 0 && WaitOnWrite(socket, seconds) <= 0) return -1;
    if (auto tls = net::TlsOf(socket)) return TlsSend(tls, socket, buffer, length);
    return SendAll(socket, buffer, length, &seconds, false);
}

uint16_t GetServicePort(const char* name, uint16_t defaultPort) {
    servent entry{};
    servent* found = nullptr;
    char scratch[1024];
    if (::getservbyname_r(name ? name : "", "tcp", &entry, scratch, sizeof scratch, &found) == 0 &&
        found != nullptr)
        return ntohs(static_cast<uint16_t>(found->s_port));
    return defaultPort;
}

void SetTimeouts(int socket, int seconds) {
    CMsgLog& log = MsgLog();
    timeval tv{};
    tv.tv_sec = seconds;
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        net::SetLastErrorFromErrno(errno);
        log.TraceSocket("Set SO_RCVTIMEO = %s\n", net::WinsockErrorText());
    }
    if (::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        net::SetLastErrorFromErrno(errno);
        log.TraceSocket("Set SO_SNDTIMEO = %s\n", net::WinsockErrorText());
    }
}

int Close(int socket) {
    if (auto tls = net::DetachTls(socket)) tls->Finish();
    if (::close(socket) == 0) return 0;
    net::SetLastErrorFromErrno(errno);
    return -1;
}

} // namespace vellum::Xsoc

namespace vellum::Xsoc {
namespace {

long long MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : left.count();
}

short EventsFor(net::TlsChannel::Step step) {
    return step == net::TlsChannel::Step::WantWrite ? kWriteEvents : kReadEvents;
}

long TlsRecv(const std::shared_ptr<net::TlsChannel>& tls, int socket, char* buffer,
             std::size_t length, int seconds) {
    using Step = net::TlsChannel::Step;
    CMsgLog& log = MsgLog();
    log.TraceSocket("Xsoc:recv: begin, buffer len = %zu, sec = %d\n", length, seconds);
    const auto deadline = Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
    long result;
    for (;;) {
        std::size_t got = 0;
        Step step = tls->Read(buffer, length, got);
        if (step == Step::Done) {
            result = static_cast<long>(got);
            break;
        }
        if (step == Step::Closed) {
            result = 0;
            break;
        }
        if (step == Step::Failed) {
            log.TraceSocket("Xsoc:tls: %s\n", tls->Reason().c_str());
            net::WSASetLastError(net::WSAECONNRESET);
            result = -1;
            break;
        }
        int events = PollFor(socket, EventsFor(step), seconds > 0 ? MsLeft(deadline) : -1);
        // The hook may have closed the socket: its channel is not touched again.
        if (events < 0 || tls->closed) {
            result = -1;
            break;
        }
        if (events == 0) {
            result = kTimedOut;
            break;
        }
    }
    log.TraceSocket("Xsoc:recv: end, received len = %ld\n", result);
    return result;
}

long TlsRecvWaiting(const std::shared_ptr<net::TlsChannel>& tls, char* buffer, std::size_t length) {
    using Step = net::TlsChannel::Step;
    std::size_t got = 0;
    Step step = tls->Read(buffer, length, got);
    long result = step == Step::Done ? static_cast<long>(got) : step == Step::Failed ? -1 : 0;
    if (result != 0) MsgLog().TraceSocket("Xsoc:recv: waiting, received len = %ld\n", result);
    return result;
}

long TlsSend(const std::shared_ptr<net::TlsChannel>& tls, int socket, const char* buffer,
             std::size_t length) {
    using Step = net::TlsChannel::Step;
    CMsgLog& log = MsgLog();
    log.TraceSocket("Xsoc:send: begin, len = %zu\n", length);
    std::size_t remain = length;
    long last = 0;
    long long sendLimitMs = -2; // looked up at the first full send buffer
    while (remain > 0) {
        std::size_t put = 0;
        Step step = tls->Write(buffer, remain, put);
        if (step == Step::Done) {
            buffer += put;
            remain -= put;
            last = static_cast<long>(put);
            continue;
        }
        if (step == Step::Closed || step == Step::Failed) {
            if (step == Step::Failed) log.TraceSocket("Xsoc:tls: %s\n", tls->Reason().c_str());
            net::WSASetLastError(net::WSAECONNRESET);
            last = -1;
            break;
        }
        if (sendLimitMs == -2) sendLimitMs = SendTimeoutMs(socket);
        int events = PollFor(socket, EventsFor(step), sendLimitMs);
        if (events < 0 || tls->closed) {
            last = -1;
            break;
        }
        if (events == 0) {
            net::WSASetLastError(net::WSAETIMEDOUT);
            last = -1;
            break;
        }
    }
    log.TraceSocket("Xsoc:send: end, len remain = %zu, last bytes sent = %ld\n", remain, last);
    return remain == 0 ? static_cast<long>(length) : -1;
}

} // namespace

bool StartTls(int socket, const char* host, int seconds) {
    using Step = net::TlsChannel::Step;
    CMsgLog& log = MsgLog();
    std::string reason;
    std::shared_ptr<net::TlsChannel> tls = net::TlsChannel::Make(socket, host, reason);
    if (!tls) {
        log.SetLastMsg(MsgCode::E2110, reason);
        return false;
    }
    // Attached before the first byte: from here on nothing goes out in the clear, even when the
    // handshake fails.
    net::AttachTls(socket, tls);
    log.TraceSocket("Xsoc:tls: handshake with %s, timeout = %d\n", host ? host : "", seconds);
    const auto deadline = Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
    for (;;) {
        Step step = tls->Handshake();
        if (step == Step::Done) {
            log.TraceSocket("Xsoc:tls: %s\n", tls->Describe().c_str());
            return true;
        }
        if (step == Step::Failed || step == Step::Closed) {
            log.TraceSocket("Xsoc:tls: %s\n", tls->Reason().c_str());
            log.SetLastMsg(MsgCode::E2110, tls->Reason());
            return false;
        }
        int events = PollFor(socket, EventsFor(step), seconds > 0 ? MsLeft(deadline) : -1);
        if (events == 0) net::WSASetLastError(net::WSAETIMEDOUT);
        if (events <= 0 || tls->closed) {
            log.SetLastMsg(MsgCode::E2110, net::WinsockErrorText());
            return false;
        }
    }
}

bool TlsReady() {
    std::string reason;
    if (net::TlsAvailable(reason)) return true;
    MsgLog().SetLastMsg(MsgCode::E2110, reason);
    return false;
}

std::string TlsDescription(int socket) {
    auto tls = net::TlsOf(socket);
    return tls ? tls->Describe() : std::string();
}

} // namespace vellum::Xsoc
