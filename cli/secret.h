// SPDX-License-Identifier: MIT
// The password of a log-in, never taken from the command line: from --password-file, else from
// VELLUM_PASSWORD, else asked on the terminal without echo.
#pragma once

#include <optional>
#include <string>

namespace vellum::cli {

// Holds a secret and wipes its bytes when it goes.
class Secret {
  public:
    // The source is wiped too.
    explicit Secret(std::string&& text);
    ~Secret();
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&&) = delete;
    const char* c_str() const { return m_text.c_str(); }

  private:
    std::string m_text;
};

// passwordFile: the --password-file value (empty when not given); prompt: what the terminal
// shows. A Failure when the file cannot be read; a UsageError when no way gives a secret.
Secret ReadSecret(const std::string& passwordFile, const std::string& prompt);

} // namespace vellum::cli
