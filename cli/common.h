// SPDX-License-Identifier: MIT
// What the subcommands share: the two kinds of failure and their exit statuses, the server
// address, the options of a connection, and text made safe for a terminal.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace vellum::cli {

enum Exit : int { kSuccess = 0, kFailure = 1, kUsage = 2 };

// A wrong command line: exit 2 with a short usage text.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Something that did not work: exit 1 with the reason on standard error.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The library's last message.
std::string LastMessage();
// A failure named by `what`, with the library's last message as its reason.
[[noreturn]] void FailWithLastMessage(const std::string& what);

enum class Security { Plain, Ehlo, StartTls, Tls };

struct Server {
    std::string host;
    uint16_t port = 0;
};
// HOST, HOST:PORT, [ADDRESS] or [ADDRESS]:PORT; the port is `defaultPort` when none is given.
Server ParseServer(const std::string& text, uint16_t defaultPort);
Security ParseSecurity(const std::string& text);
const char* SecurityName(Security security);
// A whole decimal number within [low, high]; `what` names it in the usage error.
long ParseNumber(const std::string& text, long low, long high, const std::string& what);

// --timeout and --trace, applied before any session is made; the trace is closed again by the
// object's end.
class SessionSettings {
  public:
    SessionSettings(const std::string& timeout, const std::string& traceFile);
    ~SessionSettings();
    SessionSettings(const SessionSettings&) = delete;
    SessionSettings& operator=(const SessionSettings&) = delete;

  private:
    bool m_tracing = false;
};

// Text from a mail or a server for a terminal or a line of output: control characters (which
// could move the cursor or end the line) become '?'; tabs and, when keepLineEnds, line ends stay.
std::string Printable(std::string_view text, bool keepLineEnds = false);

// Writes all bytes to standard output; a Failure when that fails (a closed pipe, a full disk).
void WriteOut(std::string_view bytes);

} // namespace vellum::cli
