// SPDX-License-Identifier: MIT
// The adapter to the secure log-in exports: SMTP_LOGINSECURE with security 0 HELO, 1 EHLO,
// 2 STARTTLS, 3 TLS, then SMTP_AUTH; POP3_LOGINSECURE with 0 plain, 2 STLS, 3 TLS; both after
// SMTP_SETCAFILE when a CA file is given.
#include "secure_login.h"

#include "vellum16.h"

namespace vellum::cli {
namespace {

int32_t SecurityCode(Security security) {
    switch (security) {
    case Security::Plain:
        return 0;
    case Security::Ehlo:
        return 1;
    case Security::StartTls:
        return 2;
    case Security::Tls:
        return 3;
    }
    return 0;
}

void SetTrust(const std::string& caFile) {
    if (!caFile.empty() && SMTP_SETCAFILE(caFile.c_str()) != 0)
        FailWithLastMessage("--ca-file " + caFile);
}

} // namespace

int32_t SecureSmtpLogin(const SmtpSecureLogin& login) {
    SetTrust(login.caFile);
    const int32_t handle =
        SMTP_LOGINSECURE(login.server.host.c_str(), login.server.port, SecurityCode(login.security),
                         login.fullName.c_str(), login.user.c_str(), login.domain.c_str());
    if (handle <= 0) FailWithLastMessage("log-in to " + login.server.host);
    if (!login.authUser.empty() &&
        SMTP_AUTH(handle, "", login.authUser.c_str(), login.secret->c_str()) != 0) {
        std::string reason = LastMessage();
        SMTP_SETTIMEOUT(handle, 1);
        SMTP_QUIT(handle);
        throw Failure("log-in as " + Printable(login.authUser) + ": " + Printable(reason));
    }
    return handle;
}

void SecurePop3Login(int32_t handle, const Pop3SecureLogin& login) {
    SetTrust(login.caFile);
    if (POP3_LOGINSECURE(handle, login.server.host.c_str(), login.server.port,
                         SecurityCode(login.security), login.mechanism.c_str(), login.user.c_str(),
                         login.secret->c_str()) != 0)
        FailWithLastMessage("log-in to " + login.server.host);
}

} // namespace vellum::cli
