// SPDX-License-Identifier: MIT
// Trimming and case-blind comparison, written once for the header parser, the address list and
// the attachment names.
#include "core/text.h"

namespace vellum {
namespace {

// Only the 26 ASCII capitals change, whatever the C locale. Bytes above 127 come back as they are,
// so accented letters in UTF-8 match only byte for byte.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string_view TrimLeft(std::string_view text, std::string_view chars) {
    std::size_t first = text.find_first_not_of(chars);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view Trim(std::string_view text, std::string_view chars) {
    text = TrimLeft(text, chars);
    // After TrimLeft the text is empty or starts with a character that stays, so npos here means
    // an empty text.
    std::size_t last = text.find_last_not_of(chars);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

TextKind KindOf(std::string_view text) {
    bool eightBit = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        eightBit = true;
        std::size_t extra = 0;
        unsigned char low = 0x80; // range of the byte after the lead byte
        unsigned char high = 0xBF;
        // C0 and C1 could only begin overlong forms, so two-byte sequences start at C2.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return TextKind::Other8Bit;
        }
        // The lead byte and its followers must all fit, which keeps text[i + k] in range. A lone
        // C3 at the end has 1 byte left and extra 1: 1 <= 1, refused.
        if (text.size() - i <= extra) return TextKind::Other8Bit;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            // Only the first follower has a narrowed range: E0 80 80 fails because 80 is below A0.
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return TextKind::Other8Bit;
        }
        i += extra + 1;
    }
    return eightBit ? TextKind::Utf8 : TextKind::Ascii;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

} // namespace vellum
