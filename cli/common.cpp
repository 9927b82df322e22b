// SPDX-License-Identifier: MIT
// The shared pieces of the subcommands.
#include "common.h"

#include "vellum16.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vellum::cli {

// Holds what the subcommands share: turning option texts into checked values, turning library
// errors into exceptions, and writing output. Bad input from the command line throws UsageError,
// while a failed operation throws Failure. Text from the library's last message is flattened to
// one line here and stripped of control characters before it goes into an error.
std::string LastMessage() {
    char buffer[256] = {};
    SMTP_LASTMSG(buffer, sizeof buffer);
    // One line: the reply lines it may hold are joined with blanks.
    std::string message;
    for (const char* p = buffer; *p != '\0'; ++p) {
        // Dropping CR and turning LF into a blank makes "a\r\nb" into "a b"; blanks left at the
        // end are cut below.
        if (*p == '\r') continue;
        message += *p == '\n' ? ' ' : *p;
    }
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    return message;
}

// Always throws, so code after a call isn't reached. Without a library message, the text is just
// what.
void FailWithLastMessage(const std::string& what) {
    std::string message = LastMessage();
    throw Failure(message.empty() ? what : what + ": " + Printable(message));
}

Server ParseServer(const std::string& text, uint16_t defaultPort) {
    Server server;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        std::size_t close = text.find(']');
        if (close == std::string::npos) throw UsageError("--server " + text + ": no closing ]");
        // For "[::1]:2525" close is 4, so the host is "::1", rest is ":2525" and the port text is
        // "2525".
        server.host = text.substr(1, close - 1);
        std::string rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            throw UsageError("--server " + text + ": text after ]");
        if (!rest.empty()) port = rest.substr(1);
    } else {
        // A second colon means a bare IPv6 address, where the port could not be told from the last
        // group.
        std::size_t colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos)
            throw UsageError("--server " + text + ": an IPv6 address goes in [ ]");
        server.host = text.substr(0, colon);
        if (colon != std::string::npos) port = text.substr(colon + 1);
    }
    if (server.host.empty()) throw UsageError("--server needs a host");
    // An empty port text, as in "host:", also means the default. The range check makes the cast to
    // 16 bits lossless.
    server.port =
        port.empty() ? defaultPort : static_cast<uint16_t>(ParseNumber(port, 1, 65535, "port"));
    return server;
}

Security ParseSecurity(const std::string& text) {
    if (text == "plain") return Security::Plain;
    if (text == "ehlo") return Security::Ehlo;
    if (text == "starttls") return Security::StartTls;
    if (text == "tls") return Security::Tls;
    throw UsageError("--security " + text + ": plain, ehlo, starttls or tls");
}

const char* SecurityName(Security security) {
    switch (security) {
    case Security::Plain:
        return "plain";
    case Security::Ehlo:
        return "ehlo";
    case Security::StartTls:
        return "starttls";
    case Security::Tls:
        return "tls";
    }
    return "?";
}

// Refuses a leading sign or blank itself, since strtol would accept them; end then stays null,
// which the test below rejects.
long ParseNumber(const std::string& text, long low, long high, const std::string& what) {
    char* end = nullptr;
    // strtol sets errno on overflow but doesn't clear it on success, so an older error would make
    // a good number fail.
    errno = 0;
    long value = text.empty() || text[0] == '+' || text[0] == '-' || text[0] == ' '
                     ? 0
                     : std::strtol(text.c_str(), &end, 10);
    // Text left after the digits, as in "25x", fails because end doesn't point at the terminating
    // null.
    if (end == nullptr || *end != '\0' || errno != 0 || value < low || value > high)
        throw UsageError(what + " " + text + ": a number from " + std::to_string(low) + " to " +
                         std::to_string(high));
    return value;
}

SessionSettings::SessionSettings(const std::string& timeout, const std::string& traceFile) {
    if (!timeout.empty())
        SMTP_DEFAULTTIMEOUT(static_cast<int32_t>(ParseNumber(timeout, 1, 65535, "--timeout")));
    if (!traceFile.empty()) {
        if (SMTP_ENABLELOG(traceFile.c_str(), 0) != 0)
            throw Failure("cannot write the trace to " + traceFile);
        // Set only once the log is open, so the destructor turns off only a trace that this object
        // started.
        m_tracing = true;
    }
}

SessionSettings::~SessionSettings() {
    if (m_tracing) SMTP_DISABLELOG();
}

std::string Printable(std::string_view text, bool keepLineEnds) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would compare as negative and become "?"; as
        // unsigned they pass, which keeps UTF-8 text whole.
        const auto byte = static_cast<unsigned char>(c);
        const bool lineEnd = c == '\n' || c == '\r';
        // Each replaced byte becomes one "?", so the length stays the same. Tabs are kept, line
        // ends only on request.
        if ((byte < 0x20 && c != '\t' && !(keepLineEnds && lineEnd)) || byte == 0x7f)
            out += '?';
        else
            out += c;
    }
    return out;
}

void WriteOut(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        throw Failure(std::string("cannot write to standard output: ") + std::strerror(errno));
}

} // namespace vellum::cli
