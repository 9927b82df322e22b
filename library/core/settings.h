// SPDX-License-Identifier: MIT
// Library-wide settings that every new session and every composed mail reads. Process-wide and
// read without a lock: callers set them before other threads use the library.
#pragma once

#include <cstdint>
#include <string>

namespace vellum {

struct LibrarySettings {
    int32_t defaultTimeout = 60; // copied into each session made from now on
    std::string timeZone;        // follows the time in Date lines; empty: the clock's own offset
};

LibrarySettings& Settings();

} // namespace vellum
