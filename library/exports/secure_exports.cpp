// SPDX-License-Identifier: MIT
// Exports of the secure sessions: log-ins with EHLO, STARTTLS / STLS or TLS from the first byte,
// authentication, the server's capabilities, the TLS in use and the library's trust.
#include "vellum16.h"

#include "core/copyout.h"
#include "core/format.h"
#include "exports/arguments.h"
#include "exports/frame.h"
#include "net/tls.h"
#include "net/xsoc.h"

using namespace vellum;

namespace {

// The security argument as a mode; false with S2002 for a value outside 0-3.
bool SecurityOf(int32_t security, Security& mode) {
    // The range is checked on the plain integer, before the cast makes it a mode. For 4 the
    // message carries "security 4" and mode stays unset, so callers must return on false without
    // reading it.
    if (security < 0 || security > 3) {
        SetLastMsg(MsgCode::S2002, Format(32, "security %d", security));
        return false;
    }
    mode = static_cast<Security>(security);
    return true;
}

// Port 0 is the usual port of the mode.
uint16_t PortOf(int32_t port, Security mode, uint16_t plain, uint16_t startTls, uint16_t implicit) {
    // Zero is tested after the port is cut to 16 bits, so 65536 also counts as 0 and gets the
    // usual port of the mode.
    const auto low = static_cast<uint16_t>(port);
    if (low != 0) return low;
    // Both modes other than Implicit and StartTls fall through to the plain port.
    return mode == Security::Implicit ? implicit : mode == Security::StartTls ? startTls : plain;
}

} // namespace

extern "C" {

int32_t SMTP_LOGINSECURE(const char* host, int32_t port, int32_t security, const char* fullName,
                         const char* user, const char* domain) {
    return WithoutSession([&]() -> int32_t {
        // All checks, that of the security argument included, come before OpenSession, so a
        // refused argument returns -1 without a session having been made.
        if (!LineBreakFree(Text(domain), "HELO") || !LineBreakFree(Text(user), "MAIL FROM") ||
            !LineBreakFree(Text(fullName), "From"))
            return -1;
        Security mode;
        if (!SecurityOf(security, mode)) return -1;
        // With port 0 this gives 465 for Implicit, 587 for StartTls and 25 otherwise; a port such
        // as 2525 is taken as it is in every mode.
        const uint16_t target = PortOf(port, mode, 25, 587, 465);
        return OpenSession<CSmtp>(
            [&] { return std::make_unique<CSmtp>(Text(fullName), Text(user), Text(domain)); },
            [&](CSmtp& s) -> int16_t { return s.ConnectSecure(host, target, mode); });
    });
}

int32_t SMTP_AUTH(int32_t handle, const char* mechanism, const char* user, const char* secret) {
    return WithReply<CSmtp>(handle, [&](CSmtp& s) -> int32_t {
        // The three texts share the label AUTH, as all belong to that one command; none reaches
        // Authenticate unless all pass.
        if (!LineBreakFree(Text(mechanism), "AUTH") || !LineBreakFree(Text(user), "AUTH") ||
            !LineBreakFree(Text(secret), "AUTH"))
            return -1;
        return s.Authenticate(Text(mechanism), Text(user), Text(secret));
    });
}

int32_t SMTP_GETCAPABILITIES(int32_t handle, char* buffer, int32_t size) {
    // Copies the features the session already holds, whereas POP3_GETCAPABILITIES has the session
    // fill the buffer itself.
    return WithoutReply<CSmtp>(
        handle, [&](CSmtp& s) -> int32_t { return CopyOut(s.Features().Lines(), buffer, size); });
}

int32_t SMTP_GETTLSINFO(int32_t handle, char* buffer, int32_t size) {
    return WithoutReply<CSmtp>(
        handle, [&](CSmtp& s) -> int32_t { return CopyOut(s.TlsInfo(), buffer, size); });
}

// Takes no handle: the trust file is set for the library, not for one session.
int32_t SMTP_SETCAFILE(const char* path) {
    return WithoutSession([&]() -> int32_t {
        // TLS must be ready before the file is tried, so a failure here leaves the trust as it
        // was. A file that is then refused gives E1202 with its path.
        if (!Xsoc::TlsReady()) return -1; // E2110: OpenSSL cannot be loaded
        if (net::SetTrustFile(std::string(Text(path)))) return 0;
        SetLastMsg(MsgCode::E1202, Text(path));
        return -1;
    });
}

int32_t POP3_LOGINSECURE(int32_t handle, const char* host, int32_t port, int32_t security,
                         const char* mechanism, const char* user, const char* secret) {
    return WithReply<CPop3>(handle, [&](CPop3& s) -> int32_t {
        if (!LineBreakFree(Text(mechanism), "AUTH") || !LineBreakFree(Text(user), "USER") ||
            !LineBreakFree(Text(secret), "PASS"))
            return -1;
        Security mode;
        if (!SecurityOf(security, mode)) return -1;
        // StartTls shares port 110 with plain sessions because STLS upgrades a connection begun in
        // clear text; only Implicit has a port of its own, 995.
        const uint16_t target = PortOf(port, mode, 110, 110, 995);
        return s.LoginSecure(host, target, mode, Text(mechanism), Text(user), Text(secret));
    });
}

int32_t POP3_GETCAPABILITIES(int32_t handle, char* buffer, int32_t size) {
    return WithReply<CPop3>(handle,
                            [&](CPop3& s) -> int32_t { return s.Capabilities(buffer, size); });
}

int32_t POP3_GETTLSINFO(int32_t handle, char* buffer, int32_t size) {
    return WithoutReply<CPop3>(
        handle, [&](CPop3& s) -> int32_t { return CopyOut(s.TlsInfo(), buffer, size); });
}

} // extern "C"
