// SPDX-License-Identifier: MIT
// Small helpers shared by the library's tests.
#pragma once

#include "support/temp_dir.h"
#include "vellum16.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace vellum::test {

// Last messages several tests expect, in the catalogue's words.
inline const std::string kSevered = "E2301 Connection Severed by server";
inline const std::string kEmptyReply = "E2308 Error reading reply. Reply buffer is Empty.";
inline const std::string kNoConnection = "E2107 No connection or connection severed.";

// Bytes of every value, the same for the same seed.
inline std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// A port on which nothing listens (on 127.0.0.1).
inline uint16_t ClosedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

inline std::string LastMsg() {
    char buffer[512];
    SMTP_LASTMSG(buffer, sizeof buffer);
    return buffer;
}

inline std::string SmtpReply(int32_t handle) {
    static char buffer[65536];
    SMTP_GETREPLY(handle, buffer, sizeof buffer);
    return buffer;
}

// Ends a session at once even when the server does not answer QUIT: with a time-out of 0 the
// answer is looked for only once.
inline void QuickQuit(int32_t handle) {
    SMTP_SETTIMEOUT(handle, 0);
    SMTP_QUIT(handle);
}

// Sets the default time-out for the sessions made during one test.
struct ScopedDefaultTimeout {
    int32_t previous;
    explicit ScopedDefaultTimeout(int32_t seconds) : previous(SMTP_DEFAULTTIMEOUT(seconds)) {}
    ~ScopedDefaultTimeout() { SMTP_DEFAULTTIMEOUT(previous); }
    ScopedDefaultTimeout(const ScopedDefaultTimeout&) = delete;
    ScopedDefaultTimeout& operator=(const ScopedDefaultTimeout&) = delete;
};

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Switches the trace log on for one test and off again at the end.
class ScopedTrace {
  public:
    explicit ScopedTrace(const std::filesystem::path& file, int32_t level = 0) : m_file(file) {
        SMTP_ENABLELOG(file.c_str(), level);
    }
    ~ScopedTrace() { SMTP_DISABLELOG(); }
    // The log so far (the stream is flushed only at closing, so this closes it first).
    std::string Close() {
        SMTP_DISABLELOG();
        return ReadFile(m_file);
    }

  private:
    std::filesystem::path m_file;
};

// The blocking hook while this lives: counts its calls and, once QuitOnce named a session,
// quits it from inside the wait (once), as a program's Cancel does.
class TestHook {
  public:
    TestHook() { SMTP_SETBLOCKINGHOOK(&Run, this); }
    ~TestHook() { SMTP_SETBLOCKINGHOOK(nullptr, nullptr); }
    TestHook(const TestHook&) = delete;
    TestHook& operator=(const TestHook&) = delete;

    // `quit` is SMTP_QUIT or POP3_QUIT.
    void QuitOnce(int32_t handle, int32_t (*quit)(int32_t)) {
        m_quitHandle = handle;
        m_quit = quit;
    }
    // Whether the quit asked for was made.
    bool QuitMade() const { return m_quitHandle == -1; }
    int calls = 0;

  private:
    static void Run(void* context) {
        auto* hook = static_cast<TestHook*>(context);
        ++hook->calls;
        if (hook->m_quitHandle > 0) {
            const int32_t handle = hook->m_quitHandle;
            hook->m_quitHandle = -1;
            hook->m_quit(handle);
        }
    }
    int32_t m_quitHandle = 0;
    int32_t (*m_quit)(int32_t) = nullptr;
};

} // namespace vellum::test
