// SPDX-License-Identifier: MIT
// Loads libcrypto and libssl at the first secure use and fills the table of their functions.
#include "net/openssl_api.h"

#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>

namespace vellum::net {
namespace {

// Everything here is trivially destructible: a static destructor that runs after ours (or a
// thread still at work during exit) still finds the table and the reason intact.
OpenSslApi g_api;
std::once_flag g_loading;
std::atomic<const OpenSslApi*> g_loaded = nullptr;
char g_failure[320] = "";

bool Fail(const char* format, const char* file, const char* detail) {
    std::snprintf(g_failure, sizeof g_failure, format, file, detail ? detail : "");
    return false;
}

// The handles are never closed: OpenSSL keeps per-thread state whose clean-up runs from its own
// code, and a library loaded again after an unload of ours finds it still set up.
bool Open(const char* file, void*& handle) {
    handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    return handle != nullptr || Fail("OpenSSL 3 (%s) could not be loaded: %s", file, ::dlerror());
}

template <typename Function>
bool Resolve(void* handle, const char* file, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    return function != nullptr || Fail("OpenSSL 3 (%s) lacks %s", file, name);
}

bool Load() {
    void* crypto = nullptr;
    void* ssl = nullptr;
    if (!Open(kLibCrypto, crypto) || !Open(kLibSsl, ssl)) return false;
#define VELLUM_OPENSSL_FROM_SSL(name)                                                              \
    if (!Resolve(ssl, kLibSsl, #name, g_api.name)) return false;
#define VELLUM_OPENSSL_FROM_CRYPTO(name)                                                           \
    if (!Resolve(crypto, kLibCrypto, #name, g_api.name)) return false;
    VELLUM_OPENSSL_SSL_FUNCTIONS(VELLUM_OPENSSL_FROM_SSL)
    VELLUM_OPENSSL_CRYPTO_FUNCTIONS(VELLUM_OPENSSL_FROM_CRYPTO)
#undef VELLUM_OPENSSL_FROM_SSL
#undef VELLUM_OPENSSL_FROM_CRYPTO
    // No exit handler of OpenSSL's own: it would run before the static destructors of sessions
    // made earlier, which still free their SSL objects. The first initialisation decides this
    // for the whole process, so it comes before any other call.
    constexpr uint64_t kNoAtExit = OPENSSL_INIT_NO_ATEXIT;
    if (g_api.OPENSSL_init_crypto(kNoAtExit, nullptr) != 1 ||
        g_api.OPENSSL_init_ssl(kNoAtExit | OPENSSL_INIT_LOAD_SSL_STRINGS |
                                   OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                               nullptr) != 1) {
        g_api.ERR_clear_error();
        return Fail("OpenSSL 3 (%s) could not be initialised%s", kLibSsl, "");
    }
    return true;
}

} // namespace

const OpenSslApi* OpenSsl(const char** reason) {
    std::call_once(g_loading, [] {
        if (Load()) g_loaded.store(&g_api, std::memory_order_release);
    });
    const OpenSslApi* api = g_loaded.load(std::memory_order_acquire);
    if (api == nullptr && reason != nullptr) *reason = g_failure;
    return api;
}

const OpenSslApi* LoadedOpenSsl() {
    return g_loaded.load(std::memory_order_acquire);
}

bool OpenSslAlive(const OpenSslApi& api) {
    // Documented: after OPENSSL_cleanup every initialisation fails. Before it, this one only
    // finds everything done already.
    return api.OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

} // namespace vellum::net
