// SPDX-License-Identifier: MIT
// The log-ins that need the library's secure exports: EHLO, STARTTLS and TLS, SMTP AUTH, POP3
// mechanisms other than USER/PASS, a CA file. They all go through this one adapter.
#pragma once

#include "common.h"
#include "secret.h"

#include <cstdint>
#include <string>

namespace vellum::cli {

struct SmtpSecureLogin {
    Server server;
    Security security = Security::Plain;
    std::string fullName;
    std::string user; // the sender's local part
    std::string domain;
    std::string authUser;           // empty: no AUTH
    const Secret* secret = nullptr; // with authUser
    std::string caFile;
};

struct Pop3SecureLogin {
    Server server;
    Security security = Security::Plain; // Plain, StartTls or Tls
    std::string mechanism;               // "USER", "APOP", "PLAIN" or "XOAUTH2"
    std::string user;
    const Secret* secret = nullptr;
    std::string caFile;
};

// The handle of a logged-in (and, with authUser, authenticated) SMTP session; a Failure when
// there is none.
int32_t SecureSmtpLogin(const SmtpSecureLogin& login);
// Logs a new POP3 handle in; a Failure when that fails.
void SecurePop3Login(int32_t handle, const Pop3SecureLogin& login);

} // namespace vellum::cli
