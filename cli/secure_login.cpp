// The adapter to the secure log-in exports. This library's header does not declare them yet,
// so the build reports them as not available; with VELLUM_CLI_SECURE_EXPORTS defined the POP3
// log-in goes through POP3_LOGINSECURE(handle, host, port, security, mechanism, user, secret)
// with security 1 plain, 2 STLS, 3 TLS. The SMTP side (SMTP_LOGINSECURE, SMTP_AUTH,
// SMTP_SETCAFILE) is wired here once its calls are in the header.
#include "secure_login.h"

#include "vellum16.h"

namespace vellum::cli {
namespace {

[[noreturn]] void NotAvailable(const std::string& what) {
    throw Failure(what + " is not available in this build");
}

} // namespace

bool SecureLoginAvailable() {
#ifdef VELLUM_CLI_SECURE_EXPORTS
    return true;
#else
    return false;
#endif
}

int32_t SecureSmtpLogin(const SmtpSecureLogin& login) {
    if (!login.authUser.empty()) NotAvailable("--user (SMTP AUTH)");
    if (!login.caFile.empty()) NotAvailable("--ca-file");
    NotAvailable(std::string("--security ") + SecurityName(login.security));
}

void SecurePop3Login(int32_t handle, const Pop3SecureLogin& login) {
#ifdef VELLUM_CLI_SECURE_EXPORTS
    if (!login.caFile.empty() && SMTP_SETCAFILE(login.caFile.c_str()) != 0)
        FailWithLastMessage("--ca-file " + login.caFile);
    const int32_t security = login.security == Security::Tls        ? 3
                             : login.security == Security::StartTls ? 2
                                                                    : 1;
    if (POP3_LOGINSECURE(handle, login.server.host.c_str(), login.server.port, security,
                         login.mechanism.c_str(), login.user.c_str(), login.secret->c_str()) != 0)
        FailWithLastMessage("log-in to " + login.server.host);
#else
    (void)handle;
    if (login.mechanism != "USER") NotAvailable("--auth " + login.mechanism);
    if (!login.caFile.empty()) NotAvailable("--ca-file");
    NotAvailable(std::string("--security ") + SecurityName(login.security));
#endif
}

} // namespace vellum::cli
