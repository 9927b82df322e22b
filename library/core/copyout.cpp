// SPDX-License-Identifier: MIT
// The copy-out rule, in one place for every export that fills a caller's buffer.
#include "core/copyout.h"

#include <cstring>
#include <limits>

namespace vellum {

int32_t CopyOut(std::string_view text, char* buffer, int32_t size) {
    // Results are 32-bit and never wrap negative, whatever the text's length.
    const std::size_t cap = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
    const std::size_t n = text.size() < cap ? text.size() : cap;
    if (buffer == nullptr || size < 1) return n == 0 ? -1 : static_cast<int32_t>(n);
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    const std::size_t copied = n <= room ? n : room;
    if (copied > 0) std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return static_cast<int32_t>(n - copied);
}

} // namespace vellum
