// SPDX-License-Identifier: MIT
// POP3 sessions against the scripted fake server, shared by the POP3 tests.
#pragma once

#include "support/fake_server.h"
#include "vellum16.h"

#include <string>

namespace vellum::test {

// What the client sends for the log-in of LogIn below.
constexpr const char* kLoggedIn = "USER joe\r\nPASS secret\r\n";

// Greeting, USER and PASS accepted.
inline FakeServer& LogInScript(FakeServer& server) {
    return server.Send("+OK ready\r\n").Reply("+OK user\r\n").Reply("+OK pass\r\n");
}

// A new session logged in to the server, or -1.
inline int32_t LogIn(const FakeServer& server, const char* user = "joe",
                     const char* password = "secret") {
    int32_t h = POP3_NEWHANDLE();
    if (POP3_LOGINPORT(h, "127.0.0.1", server.Port(), user, password) != 0) {
        POP3_QUIT(h);
        return -1;
    }
    return h;
}

inline std::string Pop3Reply(int32_t handle) {
    static char buffer[65536];
    POP3_GETREPLY(handle, buffer, sizeof buffer);
    return buffer;
}

// Ends a session at once, whether or not the server answers QUIT.
inline void QuickPop3Quit(int32_t handle) {
    POP3_SETTIMEOUT(handle, 0);
    POP3_QUIT(handle);
}

} // namespace vellum::test
