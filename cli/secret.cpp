// SPDX-License-Identifier: MIT
// Reading the secret: a file's first line, the environment (wiped once read, so the process's
// environment no longer shows it), or the terminal with echo off.
#include "secret.h"

#include "common.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace vellum::cli {
namespace {

constexpr const char* kVariable = "VELLUM_PASSWORD";

// Every byte the string holds, also those a move left behind in its own small buffer.
void Wipe(std::string& text) {
    explicit_bzero(text.data(), text.capacity());
    text.clear();
}

// The first line, without its line end.
std::string FirstLine(std::string text) {
    std::size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) {
        explicit_bzero(text.data() + end, text.size() - end);
        text.resize(end);
    }
    return text;
}

std::string FromFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure("cannot read the password file " + path + ": " + std::strerror(errno));
    std::string text;
    text.reserve(65536 + 4096); // no copies left behind by growing
    char piece[4096];
    for (;;) {
        ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(piece, static_cast<std::size_t>(n));
        if (text.find('\n') != std::string::npos || text.size() >= 65536) break;
    }
    explicit_bzero(piece, sizeof piece);
    ::close(fd);
    return FirstLine(std::move(text));
}

// Echo is put back even when the prompt is interrupted.
int g_terminal = -1;
termios g_saved{};

void RestoreAndExit(int signal) {
    ::tcsetattr(g_terminal, TCSAFLUSH, &g_saved);
    ::write(g_terminal, "\n", 1);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

std::optional<std::string> FromTerminal(const std::string& prompt) {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    g_terminal = fd;
    g_saved = saved;
    struct sigaction action {};
    action.sa_handler = RestoreAndExit;
    struct sigaction oldInt {
    }, oldTerm{}, oldHup{};
    ::sigaction(SIGINT, &action, &oldInt);
    ::sigaction(SIGTERM, &action, &oldTerm);
    ::sigaction(SIGHUP, &action, &oldHup);
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    (void)!::write(fd, prompt.data(), prompt.size());
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    std::string text;
    text.reserve(1024);
    char c = 0;
    for (;;) {
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n' || c == '\r') break;
        if (text.size() < 1024) text += c;
    }
    c = 0;
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGHUP, &oldHup, nullptr);
    g_terminal = -1;
    ::close(fd);
    return text;
}

} // namespace

Secret::Secret(std::string&& text) : m_text(std::move(text)) {
    Wipe(text);
}

Secret::~Secret() {
    Wipe(m_text);
}

Secret::Secret(Secret&& other) noexcept : m_text(std::move(other.m_text)) {
    Wipe(other.m_text);
}

Secret ReadSecret(const std::string& passwordFile, const std::string& prompt) {
    if (!passwordFile.empty()) return Secret(FromFile(passwordFile));
    if (char* value = std::getenv(kVariable)) {
        std::string text = value;
        // Overwritten where it lies, so /proc/PID/environ no longer holds it either.
        explicit_bzero(value, std::strlen(value));
        ::unsetenv(kVariable);
        return Secret(std::move(text));
    }
    if (std::optional<std::string> typed = FromTerminal(prompt)) return Secret(std::move(*typed));
    throw UsageError(std::string("no password: set ") + kVariable +
                     ", give --password-file FILE, or run on a terminal to be asked");
}

} // namespace vellum::cli
