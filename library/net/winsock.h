// SPDX-License-Identifier: MIT
// A small socket platform of our own, in place of Windows Sockets 1.1: start/stop per session,
// the last error as Windows Sockets codes, the blocking hook and the cancelling of a wait.
#pragma once

#include <cstdint>
#include <string>

namespace vellum::net {

// Windows Sockets error codes that the error table names.
enum : int {
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAENOTSOCK = 10038,
    WSAEPROTOTYPE = 10041,
    WSAEPROTONOSUPPORT = 10043,
    WSAESOCKTNOSUPPORT = 10044,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAENOTCONN = 10057,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSASYSNOTREADY = 10091,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

struct WsaVersion {
    int major = 1;
    int minor = 1;
};

// Start and stop of the socket interface for one session object. Always succeeds here; the
// version reported is 1.1.
int WSAStartup(WsaVersion wanted, WsaVersion* reported);
int WSACleanup();

// The last error of the calling thread.
int WSAGetLastError();
void WSASetLastError(int code);
// Sets the last error from errno (or from a resolver failure code) and returns it.
int SetLastErrorFromErrno(int err);
int SetLastErrorFromResolver(int gaiError);

// The text of the error table for a code, or "Winsock error %d".
std::string SocketErrorText(int code);
// The text for the current last error, cut to 99 characters; kept until the thread's next call.
const char* WinsockErrorText();

// Blocking hook: called at least every kHookSliceMs while a wait is in progress.
constexpr int kHookSliceMs = 50;
using BlockingHook = void (*)(void* context);
void SetBlockingHook(BlockingHook hook, void* context);

// A wait in progress on a socket. Waits register themselves, in a chain of their thread's own,
// while they run so that a socket being closed from inside the hook, or the hook itself
// (SMTP_CANCELWAITS), can cancel them.
class BlockingCall {
  public:
    explicit BlockingCall(int socket);
    ~BlockingCall();
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

    // Runs the hook if one is set; false when this wait has been cancelled (last error 10004).
    bool Yield();

  private:
    friend int CancelBlockingCalls(const int* socket);
    friend bool WSAIsBlocking(int socket);
    int m_socket;
    bool m_cancelled = false;
    BlockingCall* m_outer;
};

// Whether a wait on the socket is in progress on this thread; cancelling marks every such wait
// of this thread cancelled.
bool WSAIsBlocking(int socket);
bool WSACancelBlockingCall(int socket);
// Marks this thread's waits cancelled, only those on *socket when one is given; the number of
// them that were not cancelled yet.
int CancelBlockingCalls(const int* socket);
// Every wait of this thread, whatever its socket (a log-in has no session to quit yet).
int CancelAllBlockingCalls();
bool HookInstalled();

} // namespace vellum::net
