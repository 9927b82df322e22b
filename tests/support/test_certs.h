// SPDX-License-Identifier: MIT
// Certificates for the TLS tests, made once per test program with tests/servers/make-certs in
// a temporary folder (removed at exit): a private CA and the server certificates signed by it.
#pragma once

#include "support/fake_server.h"

#include <string>

namespace vellum::test {

struct TestCertificates {
    std::string dir; // empty when they could not be made; `error` says why
    std::string error;
    std::string ca; // the CA's certificate: the trust for SMTP_SETCAFILE
    std::string Pem(const char* name) const { return dir + "/" + name + ".pem"; }
    std::string Key(const char* name) const { return dir + "/" + name + ".key"; }
    // The fake server's side with certificate NAME: "server" (localhost, 127.0.0.1, ::1),
    // "other" (mail.other.test), "expired", "selfsigned".
    TlsServerSide Side(const char* name, int minVersion = 0, int maxVersion = 0) const {
        return {Pem(name), Key(name), minVersion, maxVersion};
    }
};

const TestCertificates& Certificates();

// Trusts the private CA for the sessions of one test, the system's store again afterwards.
struct ScopedTrust {
    ScopedTrust();
    ~ScopedTrust();
    ScopedTrust(const ScopedTrust&) = delete;
    ScopedTrust& operator=(const ScopedTrust&) = delete;
};

} // namespace vellum::test
