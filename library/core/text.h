// Small helpers for texts that arrive through the C boundary.
#pragma once

#include <string_view>

namespace vellum {

// A null text is the empty text.
inline std::string_view Text(const char* text) {
    return text ? std::string_view(text) : "";
}

inline bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace vellum
