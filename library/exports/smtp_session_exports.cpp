// SPDX-License-Identifier: MIT
// Exports that open an SMTP session, give its reply and reply code, and end it.
#include "vellum16.h"

#include "exports/arguments.h"
#include "exports/frame.h"

using namespace vellum;

namespace {

// Checks in the order domain, user, full name and stops at the first that fails, so one call deals
// with one bad text at most.
bool LoginTextsSafe(std::string_view fullName, std::string_view user, std::string_view domain) {
    return LineBreakFree(domain, "HELO") && LineBreakFree(user, "MAIL FROM") &&
           LineBreakFree(fullName, "From");
}

// The port comes as a pointer so that null can mean "none given" and choose the Connect that takes
// the host alone. A port of 0 is still a port and goes to the other Connect.
int32_t Login(const char* host, const uint16_t* port, const char* fullName, const char* user,
              const char* domain) {
    return WithoutSession([&]() -> int32_t {
        // Checked before OpenSession, so a refused text never leads to a session being made.
        if (!LoginTextsSafe(Text(fullName), Text(user), Text(domain))) return -1;
        return OpenSession<CSmtp>(
            [&] { return std::make_unique<CSmtp>(Text(fullName), Text(user), Text(domain)); },
            [&](CSmtp& s) -> int16_t { return port ? s.Connect(host, *port) : s.Connect(host); });
    });
}

} // namespace

extern "C" {

int32_t SMTP_LOGINMAIL(const char* host, const char* fullName, const char* user,
                       const char* domain) {
    return Login(host, nullptr, fullName, user, domain);
}

int32_t SMTP_LOGINMAILPORT(const char* host, int32_t port, const char* fullName, const char* user,
                           const char* domain) {
    // Keeps the low 16 bits, so 65561 becomes 25. The local must outlive the use of its address,
    // which it does: Login has finished connecting by the time it returns.
    const uint16_t low = static_cast<uint16_t>(port);
    return Login(host, &low, fullName, user, domain);
}

int32_t SMTP_GETREPLY(int32_t handle, char* buffer, int32_t size) {
    return WithoutReply<CSmtp>(handle, [&](CSmtp& s) { return s.CopyReply(buffer, size); });
}

int32_t SMTP_REPLYCODE(int32_t handle) {
    return WithoutReply<CSmtp>(handle, [](CSmtp& s) -> int32_t { return s.Code(); });
}

int32_t SMTP_SETTIMEOUT(int32_t handle, int32_t seconds) {
    return WithoutReply<CSmtp>(handle, [&](CSmtp& s) { return s.SetTimeout(seconds); });
}

int32_t SMTP_QUIT(int32_t handle) {
    return EndingSession<CSmtp>(handle, [](CSmtp& s) -> int32_t { return s.Quit(); });
}

} // extern "C"
