// printf-style formatting cut to a fixed area, as the message and trace texts are.
#include "core/format.h"

#include <cstdio>
#include <vector>

namespace vellum {

std::string FormatV(std::size_t area, const char* format, va_list args) {
    if (area == 0) return {};
    char small[1024];
    std::vector<char> large;
    char* out = small;
    if (area > sizeof small) {
        large.resize(area);
        out = large.data();
    }
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(out, area, format, copy);
    va_end(copy);
    if (n < 0) return {};
    std::size_t len = static_cast<std::size_t>(n) < area ? static_cast<std::size_t>(n) : area - 1;
    return std::string(out, len);
}

std::string Format(std::size_t area, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(area, format, args);
    va_end(args);
    return text;
}

} // namespace vellum
