// SPDX-License-Identifier: MIT
// Small text rules shared by every layer: white space, letter case, line breaks, wide counts.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

namespace vellum {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// The text without the given characters at its start, or at both ends.
std::string_view TrimLeft(std::string_view text, std::string_view chars = kWhiteSpace);
std::string_view Trim(std::string_view text, std::string_view chars = kWhiteSpace);

// Equal but for the case of ASCII letters.
bool SameText(std::string_view a, std::string_view b);

// What a text's bytes are: ASCII, well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF, no sequence cut short) with bytes above 127, or other 8-bit text.
enum class TextKind { Ascii, Utf8, Other8Bit };
TextKind KindOf(std::string_view text);

inline bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// A wide count or size as a 32-bit result: beyond 31 bits it stays at the largest value rather
// than wrap negative (which would read as a failure).
inline int32_t Saturated(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

} // namespace vellum
