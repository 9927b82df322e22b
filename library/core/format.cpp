// SPDX-License-Identifier: MIT
// printf-style formatting cut to a fixed area, as the message and trace texts are.
#include "core/format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vellum {

void AppendDecimal(std::string& out, unsigned long long magnitude, bool negative) {
    char digits[24];
    char* const end = digits + sizeof digits;
    char* first = end;
    do {
        *--first = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--first = '-';
    out.append(first, static_cast<std::size_t>(end - first));
}

namespace {

void AppendSigned(std::string& out, long long value) {
    AppendDecimal(out,
                  value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                            : static_cast<unsigned long long>(value),
                  value < 0);
}

// The formats of the message catalogue and of most trace lines: literal text, "%%", "%s" with
// an optional "-" flag and a precision (".N" or ".*"), and "%d", "%ld" and "%zu" as they are.
// These are formatted here, as printf would, without its cost (a last message is made on every
// call); false for anything else, which is left to vsnprintf. `out` gets at most `limit` bytes
// (a few more from a number, cut at the end).
bool FormatPlain(std::size_t limit, const char* format, va_list args, std::string& out) {
    for (const char* p = format; *p != '\0' && out.size() < limit; ++p) {
        if (*p != '%') {
            const char* run = p;
            while (p[1] != '\0' && p[1] != '%')
                ++p;
            out.append(run, std::min(static_cast<std::size_t>(p + 1 - run), limit - out.size()));
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            continue;
        }
        const bool left = *p == '-';
        if (left) ++p;
        bool hasPrecision = false;
        std::size_t precision = 0;
        if (*p == '.') {
            hasPrecision = true;
            ++p;
            if (*p == '*') {
                const int given = va_arg(args, int);
                if (given < 0) hasPrecision = false; // as if none were given
                precision = given < 0 ? 0 : static_cast<std::size_t>(given);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    precision = precision * 10 + static_cast<std::size_t>(*p++ - '0');
            }
        }
        if (*p == 's') {
            const char* text = va_arg(args, const char*);
            if (text == nullptr) return false; // printf's own text for it
            const std::size_t room = limit - out.size();
            out.append(text, strnlen(text, hasPrecision ? std::min(precision, room) : room));
            continue;
        }
        if (left || hasPrecision) return false;
        if (*p == 'd') {
            AppendSigned(out, va_arg(args, int));
        } else if (p[0] == 'l' && p[1] == 'd') {
            ++p;
            AppendSigned(out, va_arg(args, long));
        } else if (p[0] == 'z' && p[1] == 'u') {
            ++p;
            AppendDecimal(out, va_arg(args, std::size_t), false);
        } else {
            return false;
        }
    }
    if (out.size() > limit) out.resize(limit);
    return true;
}

} // namespace

std::string FormatV(std::size_t area, const char* format, va_list args) {
    if (area == 0) return {};
    {
        std::string text;
        va_list copy;
        va_copy(copy, args);
        const bool plain = FormatPlain(area - 1, format, copy, text);
        va_end(copy);
        if (plain) return text;
    }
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
