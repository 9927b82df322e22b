// Xsoc: every connection, wait, send and receive of the sessions goes through these functions.
// Time-outs are whole seconds; the socket number -1 means no socket.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vellum::Xsoc {

// Resolves the host (dotted address or name), connects with the library's socket options and
// returns the socket, or -1 with the reason recorded in the last message.
int Connect(const char* host, uint16_t port);
// > 0 when the socket is readable (or has an exceptional condition); -1 when nothing happened
// within the time or the wait failed. 0 seconds only looks.
int WaitOnRead(int socket, int16_t seconds);
// > 0 when writable (or exceptional); 0 when the time ran out; -1 when the wait failed.
int WaitOnWrite(int socket, int16_t seconds);
// Recv's result when nothing arrived in time: the peer may still answer, unlike at end of file.
constexpr long kTimedOut = -2;
// Bytes received; 0 when the peer closed (end of file); kTimedOut when the wait ran out; -1 on a
// socket error or a cancelled wait. With 0 or fewer seconds there is no time limit of the
// library's.
long Recv(int socket, char* buffer, std::size_t length, int16_t seconds);
// The length when every byte went out; -1 otherwise. Sends are never cut to 16 bits.
long Send(int socket, const char* buffer, std::size_t length);
// Takes bytes already waiting without waiting at all: what WaitOnRead(socket, 0) followed by
// Recv(socket, ..., 0) does. 0 when nothing is waiting or the peer has closed; -1 on an error.
long RecvWaiting(int socket, char* buffer, std::size_t length);
// As Send, waiting at most `seconds` for room to send when there is none (the first wait).
long WaitSend(int socket, const char* buffer, std::size_t length, int16_t seconds);
// Port of the named TCP service from the services database, or the default.
uint16_t GetServicePort(const char* name, uint16_t defaultPort);
// Receive and send time-out options; refusals are only traced.
void SetTimeouts(int socket, int16_t seconds);
// closesocket: 0, or -1 with the last error set.
int Close(int socket);

} // namespace vellum::Xsoc
