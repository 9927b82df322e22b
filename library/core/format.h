// SPDX-License-Identifier: MIT
// Text formatting in place of the platform's wsprintf: printf rules, cut to a fixed area.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace vellum {

// Formats into an area of `area` bytes (its terminating zero included), so the result holds at
// most area - 1 characters.
std::string FormatV(std::size_t area, const char* format, va_list args);
std::string Format(std::size_t area, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The number in decimal, with a "-" before it when `negative`: the cheapest way to write one (no
// locale, no format to read).
void AppendDecimal(std::string& out, unsigned long long magnitude, bool negative = false);

} // namespace vellum
