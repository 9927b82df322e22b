// SPDX-License-Identifier: MIT
// Making the test certificates with the openssl command, once, and removing them at exit.
#include "support/test_certs.h"

#include "vellum16.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vellum::test {
namespace {

// Runs the make-certs script on first use and keeps its result, the folder or an error text, for
// the rest of the program. Certificates() hands that one result out, and ScopedTrust points the
// library at its CA file.
struct Made {
    TestCertificates certificates;
    Made() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vellum-certs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            certificates.error = "cannot create a temporary folder";
            return;
        }
        const std::string script = std::string(VELLUM_SOURCE_DIR) + "/tests/servers/make-certs";
        const std::string command =
            "'" + script + "' '" + pattern + "' >'" + pattern + "/make-certs.log' 2>&1";
        if (std::system(command.c_str()) != 0) {
            certificates.error = "make-certs failed (see " + pattern + "/make-certs.log)";
            return;
        }
        // Set only after the script succeeded; the destructor skips an empty dir, so a failed run
        // leaves its folder and the log named in error.
        certificates.dir = pattern;
        certificates.ca = pattern + "/ca.pem";
    }
    ~Made() {
        std::error_code ignored;
        if (!certificates.dir.empty()) std::filesystem::remove_all(certificates.dir, ignored);
    }
};

} // namespace

const TestCertificates& Certificates() {
    // Built by the first caller while other threads wait; a failure is kept too, not tried again.
    static Made made;
    return made.certificates;
}

ScopedTrust::ScopedTrust() {
    SMTP_SETCAFILE(Certificates().ca.c_str());
}

ScopedTrust::~ScopedTrust() {
    SMTP_SETCAFILE("");
}

} // namespace vellum::test
