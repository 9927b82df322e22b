// SPDX-License-Identifier: MIT
// The progress bar of send and get on standard error: bytes so far, rate, and percentage with a
// bar when the total is known. Shown only when standard error is a terminal and not --quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vellum::cli {

class ProgressBar {
  public:
    // Sets the library's progress hook when the bar is shown; the object's end removes it.
    ProgressBar(std::string label, bool quiet);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    bool Shown() const { return m_shown; }
    // The line the bar draws for these figures (without the carriage return).
    static std::string Line(const std::string& label, int64_t done, int64_t total, double seconds);

  private:
    static void Hook(int64_t done, int64_t total, void* context);

    std::string m_label;
    bool m_shown = false;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace vellum::cli
