// SPDX-License-Identifier: MIT
// Xsoc: every connection, wait, send and receive of the sessions goes through these functions.
// Time-outs are whole seconds; the socket number -1 means no socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vellum::Xsoc {

// Resolves the host (a name, an IPv4 or IPv6 address, the latter also in brackets) to all its
// addresses of both families and tries each in turn, each for at most `seconds` (0 or fewer:
// the system's limit), until one connects; connects with the library's socket options and
// returns the socket, or -1 with the reason recorded in the last message (the last address's
// error when none connected).
int Connect(const char* host, uint16_t port, int seconds);
// Secures a connected socket with TLS (see net/tls.h): the handshake, waited for in slices like
// every wait here, within `seconds` in all (0 or fewer: no limit), the certificate checked for
// `host`. From then on every function here sends and receives the plain text through TLS.
// False with E2110 recorded; nothing more may go out on the socket then: the caller closes it.
bool StartTls(int socket, const char* host, int seconds);
// Whether TLS can be had at all (OpenSSL is loaded at the first call): a secure log-in asks
// before it connects. False with E2110 recorded.
bool TlsReady();
// "TLSv1.3 TLS_AES_256_GCM_SHA384" for a secured socket, empty for a plain one.
std::string TlsDescription(int socket);
// > 0 when the socket is readable (or has an exceptional condition); -1 when nothing happened
// within the time or the wait failed. 0 seconds only looks.
int WaitOnRead(int socket, int seconds);
// > 0 when writable (or exceptional); 0 when the time ran out; -1 when the wait failed.
int WaitOnWrite(int socket, int seconds);
// Recv's result when nothing arrived in time: the peer may still answer, unlike at end of file.
constexpr long kTimedOut = -2;
// Bytes received; 0 when the peer closed (end of file); kTimedOut when the wait ran out; -1 on a
// socket error or a cancelled wait. With 0 or fewer seconds there is no time limit of the
// library's.
long Recv(int socket, char* buffer, std::size_t length, int seconds);
// The length when every byte went out; -1 otherwise. Sends are never cut to 16 bits. With
// `more`, more bytes follow soon: the system may hold the last of these for a moment (a fifth
// of a second at most) to send them with the next ones in one segment.
long Send(int socket, const char* buffer, std::size_t length, bool more = false);
// Takes bytes already waiting without waiting at all: what WaitOnRead(socket, 0) followed by
// Recv(socket, ..., 0) does. 0 when nothing is waiting or the peer has closed; -1 on an error.
long RecvWaiting(int socket, char* buffer, std::size_t length);
// As Send, waiting at most `seconds` for room to send when there is none (the first wait).
long WaitSend(int socket, const char* buffer, std::size_t length, int seconds);
// Port of the named TCP service from the services database, or the default.
uint16_t GetServicePort(const char* name, uint16_t defaultPort);
// Receive and send time-out options; refusals are only traced.
void SetTimeouts(int socket, int seconds);
// closesocket: 0, or -1 with the last error set.
int Close(int socket);

} // namespace vellum::Xsoc
