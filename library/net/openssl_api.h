// SPDX-License-Identifier: MIT
// OpenSSL 3, loaded at the first secure use: a table of the functions the library calls, typed
// from OpenSSL's own headers and found by name in libssl and libcrypto. A program that never opens
// a secure session (nor asks for APOP's digest) never maps either library.
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace vellum::net {

// The sonames of OpenSSL 3 (Debian 12: libssl3).
inline constexpr char kLibSsl[] = "libssl.so.3";
inline constexpr char kLibCrypto[] = "libcrypto.so.3";

// Every OpenSSL function the library calls, by library. A macro of OpenSSL's headers is written
// as a call of the function it stands for (SSL_set_mode is SSL_ctrl with SSL_CTRL_MODE, ...).
#define VELLUM_OPENSSL_SSL_FUNCTIONS(X)                                                            \
    X(OPENSSL_init_ssl)                                                                            \
    X(TLS_client_method)                                                                           \
    X(SSL_CTX_new)                                                                                 \
    X(SSL_CTX_free)                                                                                \
    X(SSL_CTX_ctrl)                                                                                \
    X(SSL_CTX_set_verify)                                                                          \
    X(SSL_CTX_set_options)                                                                         \
    X(SSL_CTX_set_default_verify_paths)                                                            \
    X(SSL_CTX_load_verify_locations)                                                               \
    X(SSL_new)                                                                                     \
    X(SSL_free)                                                                                    \
    X(SSL_ctrl)                                                                                    \
    X(SSL_set_bio)                                                                                 \
    X(SSL_set_connect_state)                                                                       \
    X(SSL_get0_param)                                                                              \
    X(SSL_set_hostflags)                                                                           \
    X(SSL_set1_host)                                                                               \
    X(SSL_connect)                                                                                 \
    X(SSL_read_ex)                                                                                 \
    X(SSL_write_ex)                                                                                \
    X(SSL_has_pending)                                                                             \
    X(SSL_get_error)                                                                               \
    X(SSL_get_verify_result)                                                                       \
    X(SSL_get_version)                                                                             \
    X(SSL_get_current_cipher)                                                                      \
    X(SSL_CIPHER_get_name)                                                                         \
    X(SSL_shutdown)

#define VELLUM_OPENSSL_CRYPTO_FUNCTIONS(X)                                                         \
    X(OPENSSL_init_crypto)                                                                         \
    X(ERR_clear_error)                                                                             \
    X(ERR_peek_last_error)                                                                         \
    X(ERR_reason_error_string)                                                                     \
    X(ERR_error_string_n)                                                                          \
    X(X509_verify_cert_error_string)                                                               \
    X(X509_VERIFY_PARAM_set1_ip_asc)                                                               \
    X(BIO_new)                                                                                     \
    X(BIO_get_data)                                                                                \
    X(BIO_set_data)                                                                                \
    X(BIO_set_init)                                                                                \
    X(BIO_set_flags)                                                                               \
    X(BIO_clear_flags)                                                                             \
    X(BIO_get_new_index)                                                                           \
    X(BIO_meth_new)                                                                                \
    X(BIO_meth_free)                                                                               \
    X(BIO_meth_set_write)                                                                          \
    X(BIO_meth_set_read)                                                                           \
    X(BIO_meth_set_ctrl)                                                                           \
    X(BIO_meth_set_create)                                                                         \
    X(EVP_md5)                                                                                     \
    X(EVP_Digest)

struct OpenSslApi {
#define VELLUM_OPENSSL_MEMBER(name) decltype(&::name) name = nullptr;
    VELLUM_OPENSSL_SSL_FUNCTIONS(VELLUM_OPENSSL_MEMBER)
    VELLUM_OPENSSL_CRYPTO_FUNCTIONS(VELLUM_OPENSSL_MEMBER)
#undef VELLUM_OPENSSL_MEMBER
};

// The table, loading and initialising OpenSSL at the first call (once, whichever thread comes
// first); null when it cannot be loaded, with `reason` (if given) set to the text for E2110.
const OpenSslApi* OpenSsl(const char** reason = nullptr);

// The table when OpenSSL is loaded already, else null; never loads it (for clean-up).
const OpenSslApi* LoadedOpenSsl();

// False once OpenSSL has cleaned up: an exit handler of a program that set OpenSSL up itself,
// before we did, may run before our static destructors, and nothing may be freed after it.
bool OpenSslAlive(const OpenSslApi& api);

} // namespace vellum::net
