// SPDX-License-Identifier: MIT
// The checks of what a caller hands over, made before a session sees it. Sessions then check
// only their own state.
#pragma once

#include "core/msglog.h"
#include "core/text.h"
#include "smtp/header_block.h"

#include <string_view>

namespace vellum {

// A null text is the empty text.
inline std::string_view Text(const char* text) {
    return text ? std::string_view(text) : "";
}

// A caller's text that goes into a protocol line must not carry a line break, which would let it
// add a line of its own: false, with E2108 naming where the text was going, when it does.
inline bool LineBreakFree(std::string_view text, const char* where) {
    if (!HasLineBreak(text)) return true;
    SetLastMsg(MsgCode::E2108, where);
    return false;
}

// Header texts may be folded; any other line break is refused the same way.
inline bool HeaderSafe(std::string_view text, const char* where) {
    if (FoldedTextSafe(text)) return true;
    SetLastMsg(MsgCode::E2108, where);
    return false;
}

} // namespace vellum
