// SPDX-License-Identifier: MIT
// The socket error codes and their texts, the blocking hook and the cancelling of waits.
#include "net/winsock.h"

#include "core/format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace vellum::net {
namespace {

// Plain values only: these outlive every other object of the library during unload (and a
// thread-local object with a destructor would keep the library loaded after dlclose).
// The last error and the chain of waits belong to the thread, as errno does: a wait lives on its
// thread's stack, so no other thread may link to it.
thread_local int t_lastError = 0;
thread_local BlockingCall* t_innermostCall = nullptr;
// Process-wide, set before threads start (see SMTP_SETBLOCKINGHOOK).
BlockingHook g_hook = nullptr;
void* g_hookContext = nullptr;

struct ErrorText {
    int code;
    const char* text;
};

constexpr ErrorText kErrorTable[] = {
    {WSAEINTR, "Blocking call cancelled"},
    {WSAEINVAL, "Winsock version specified is not supported"},
    {WSAEMFILE, "No more file descriptors available"},
    {WSAEWOULDBLOCK, "Operation would block a non-blocking socket"},
    {WSAEINPROGRESS, "Blocking operation in progress"},
    {WSAENOTSOCK, "Descriptor is not a socket"},
    {WSAEPROTOTYPE, "Specified protocol is the wrong type for this socket"},
    {WSAEPROTONOSUPPORT, "Specified protocol not supported"},
    {WSAESOCKTNOSUPPORT, "Socket type is not supported in this address family"},
    {WSAEAFNOSUPPORT, "Address family not supported"},
    {WSAEADDRINUSE, "Address already in use"},
    {WSAEADDRNOTAVAIL, "Address not available"},
    {WSAENETDOWN, "The network subsystem has failed"},
    {WSAECONNABORTED, "Connection aborted"},
    {WSAECONNRESET, "Connection reset"},
    {WSAENOBUFS, "No buffer space available"},
    {WSAENOTCONN, "Not connected"},
    {WSAETIMEDOUT, "Connection timed out"},
    {WSAECONNREFUSED, "Connection refused"},
    {WSAEHOSTDOWN, "Host is down"},
    {WSAEHOSTUNREACH, "Host is unreachable"},
    {WSASYSNOTREADY, "Network subsystem is unusable"},
    {WSAVERNOTSUPPORTED, "The version of Windows Sockets API support is not supported"},
    {WSANOTINITIALISED, "WSAStartup not initialized"},
    {WSAHOST_NOT_FOUND, "Authoritative Answer Host not found"},
    {WSATRY_AGAIN, "Non-Authoritative Host not found, or SERVERFAIL"},
    {WSANO_RECOVERY, "Non recoverable errors, FORMERR, REFUSED, NOTIMP"},
    {WSANO_DATA, "Valid name, no data record of requested type"},
};

struct ErrnoCode {
    int err;
    int code;
};

constexpr ErrnoCode kErrnoTable[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEINPROGRESS},
    {ENOTSOCK, WSAENOTSOCK},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET}, // a send to a closed peer is a reset connection, never a signal
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {ENOTCONN, WSAENOTCONN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

} // namespace

int WSAStartup(WsaVersion, WsaVersion* reported) {
    if (reported != nullptr) *reported = WsaVersion{1, 1};
    return 0;
}

int WSACleanup() {
    return 0;
}

int WSAGetLastError() {
    return t_lastError;
}
void WSASetLastError(int code) {
    t_lastError = code;
}

int SetLastErrorFromErrno(int err) {
    for (const auto& row : kErrnoTable)
        if (row.err == err) return t_lastError = row.code;
    return t_lastError = err; // unknown: shown as "Winsock error %d"
}

int SetLastErrorFromResolver(int gaiError) {
    switch (gaiError) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return t_lastError = WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return t_lastError = WSATRY_AGAIN;
    case EAI_SYSTEM:
        return SetLastErrorFromErrno(errno);
    default:
        return t_lastError = WSANO_RECOVERY;
    }
}

std::string SocketErrorText(int code) {
    for (const auto& row : kErrorTable)
        if (row.code == code) return row.text;
    return Format(100, "Winsock error %d", code);
}

const char* WinsockErrorText() {
    // A plain array, like the values above: it outlives the sessions during unload.
    static thread_local char text[100];
    std::string full = SocketErrorText(t_lastError);
    std::size_t n = std::min(full.size(), sizeof text - 1);
    std::memcpy(text, full.data(), n);
    text[n] = '\0';
    return text;
}

void SetBlockingHook(BlockingHook hook, void* context) {
    g_hook = hook;
    g_hookContext = hook ? context : nullptr;
}

bool HookInstalled() {
    return g_hook != nullptr;
}

BlockingCall::BlockingCall(int socket) : m_socket(socket), m_outer(t_innermostCall) {
    t_innermostCall = this;
}

BlockingCall::~BlockingCall() {
    t_innermostCall = m_outer;
}

bool BlockingCall::Yield() {
    if (!m_cancelled && g_hook != nullptr) g_hook(g_hookContext);
    if (m_cancelled) WSASetLastError(WSAEINTR);
    return !m_cancelled;
}

bool WSAIsBlocking(int socket) {
    for (BlockingCall* call = t_innermostCall; call != nullptr; call = call->m_outer)
        if (call->m_socket == socket && !call->m_cancelled) return true;
    return false;
}

int CancelBlockingCalls(const int* socket) {
    int cancelled = 0;
    for (BlockingCall* call = t_innermostCall; call != nullptr; call = call->m_outer) {
        if ((socket == nullptr || call->m_socket == *socket) && !call->m_cancelled) {
            call->m_cancelled = true;
            ++cancelled;
        }
    }
    return cancelled;
}

bool WSACancelBlockingCall(int socket) {
    return CancelBlockingCalls(&socket) > 0;
}

int CancelAllBlockingCalls() {
    return CancelBlockingCalls(nullptr);
}

} // namespace vellum::net
