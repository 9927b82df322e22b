// SPDX-License-Identifier: MIT
// The one rule by which any text reaches a caller's buffer.
#pragma once

#include <cstdint>
#include <string_view>

namespace vellum {

// size counts the terminating zero. 0 when the whole text fit; otherwise size - 1 characters and
// a zero are written and the result is the number of characters left out. A size below 1 or a
// null buffer writes nothing: the result is the text's length, or -1 for an empty text.
int32_t CopyOut(std::string_view text, char* buffer, int32_t size);

} // namespace vellum
