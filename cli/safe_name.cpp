// SPDX-License-Identifier: MIT
// Safe names for saved parts.
#include "safe_name.h"

namespace vellum::cli {
namespace {

// Reduces a file name taken from a mail to one plain component, and picks a free variant when that
// name is taken. UniqueName only reads the set, so the caller must add each result before asking
// for the next name.
constexpr std::size_t kMaxBytes = 200;

bool Trimmed(char c) {
    return c == '.' || c == ' ' || c == '\t';
}

} // namespace

std::string SafeName(const std::string& fromMail, int32_t part) {
    std::string name = fromMail;
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    std::string clean;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f && c != ':') clean += c;
    }
    std::size_t first = 0;
    // Runs after the filter, so a dot that stood behind a dropped byte is caught too: byte 0x01
    // followed by ".rc" becomes ".rc", then "rc".
    while (first < clean.size() && Trimmed(clean[first]))
        ++first;
    std::size_t last = clean.size();
    while (last > first && Trimmed(clean[last - 1]))
        --last;
    clean = clean.substr(first, last - first);
    if (clean.size() > kMaxBytes) {
        // Not in the middle of a UTF-8 sequence.
        std::size_t cut = kMaxBytes;
        // A three-byte character at 199 to 201 moves the cut from 200 back to 199 and is dropped
        // whole.
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xc0) == 0x80)
            --cut;
        clean.resize(cut);
    }
    return clean.empty() ? "part-" + std::to_string(part) : clean;
}

std::string UniqueName(const std::string& name, const std::set<std::string>& taken) {
    if (taken.count(name) == 0) return name;
    const std::size_t dot = name.rfind('.');
    // Only the last extension is split off: "a.tar.gz" gives "a.tar-2.gz".
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = stem.size() == name.size() ? "" : name.substr(dot);
    for (int n = 2;; ++n) {
        std::string candidate = stem + "-" + std::to_string(n) + extension;
        if (taken.count(candidate) == 0) return candidate;
    }
}

} // namespace vellum::cli
