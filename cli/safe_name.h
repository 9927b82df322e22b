// SPDX-License-Identifier: MIT
// File names from a mail made safe to save under in a chosen folder.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace vellum::cli {

// The name's last component (after any "/" or "\"), without control characters, leading dots
// or blanks, trailing dots or blanks, cut to 200 bytes; "part-N" when nothing is left. Never
// names a folder above or a hidden file.
std::string SafeName(const std::string& fromMail, int32_t part);
// The name, or NAME-2.EXT, NAME-3.EXT, ... when an earlier part of this run took it.
std::string UniqueName(const std::string& name, const std::set<std::string>& taken);

} // namespace vellum::cli
