// SPDX-License-Identifier: MIT
// The progress bar. The hook only writes to standard error: it must not call the library.
#include "progress_bar.h"

#include "vellum16.h"

#include <cstdio>
#include <unistd.h>

namespace vellum::cli {
namespace {

// Divides by 1024 until the value fits its unit, so 1536 gives "1.5 KiB". It stops at TiB, the
// last entry of the table.
std::string Bytes(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

} // namespace

ProgressBar::ProgressBar(std::string label, bool quiet) : m_label(std::move(label)) {
    m_shown = !quiet && ::isatty(STDERR_FILENO) == 1;
    if (!m_shown) return;
    // Set before the hook is installed, because Hook reads it.
    m_start = std::chrono::steady_clock::now();
    SMTP_SETPROGRESSHOOK(&ProgressBar::Hook, this);
}

ProgressBar::~ProgressBar() {
    if (!m_shown) return;
    // The library holds a pointer to this object, so the hook has to be gone before the object is.
    SMTP_SETPROGRESSHOOK(nullptr, nullptr);
    // The bar's line has no line end of its own; without one, later messages would run on from it.
    if (m_drawn) std::fputc('\n', stderr);
}

std::string ProgressBar::Line(const std::string& label, int64_t done, int64_t total,
                              double seconds) {
    std::string line = label + " " + Bytes(static_cast<double>(done));
    if (total > 0) line += " of " + Bytes(static_cast<double>(total));
    if (seconds > 0) line += "  " + Bytes(static_cast<double>(done) / seconds) + "/s";
    if (total > 0) {
        // The cap at 100 keeps the filled part within the width, so the count of blanks cannot go
        // negative. 300 of 1200 gives 25 percent and 5 of 20 marks.
        const int64_t percent = done >= total ? 100 : done * 100 / total;
        constexpr int kWidth = 20;
        const int filled = static_cast<int>(percent * kWidth / 100);
        char figure[8];
        std::snprintf(figure, sizeof figure, "%3d%%", static_cast<int>(percent));
        line +=
            "  [" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] " + figure;
    }
    return line;
}

void ProgressBar::Hook(int64_t done, int64_t total, void* context) {
    // The context is the pointer that the constructor passed along with the hook.
    auto* bar = static_cast<ProgressBar*>(context);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - bar->m_start;
    // "\033[K" clears what a longer earlier line left.
    std::fprintf(stderr, "\r%s\033[K", Line(bar->m_label, done, total, elapsed.count()).c_str());
    std::fflush(stderr);
    bar->m_drawn = true;
}

} // namespace vellum::cli
