// Small helpers for texts that arrive through the C boundary.
#pragma once

#include "core/msglog.h"

#include <string_view>

namespace vellum {

// A null text is the empty text.
inline std::string_view Text(const char* text) {
    return text ? std::string_view(text) : "";
}

inline bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// A caller's text that goes into a protocol line must not carry a line break, which would let it
// add a line of its own: false, with E2108 naming where the text was going, when it does.
inline bool LineBreakFree(std::string_view text, const char* where) {
    if (!HasLineBreak(text)) return true;
    SetLastMsg(MsgCode::E2108, where);
    return false;
}

} // namespace vellum
