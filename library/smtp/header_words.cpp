// SPDX-License-Identifier: MIT
// Encoding non-ASCII header texts: encoded words and extended parameters, with the line rules
// they come with; kept apart from the header block so each rule is tested on its own.
#include "smtp/header_words.h"

#include "core/text.h"

#include <cstdio>
#include <vector>

namespace vellum {
namespace {

constexpr std::size_t kLineLength = 78;
constexpr std::size_t kWordLength = 75;
// Longest run of a percent-encoded value on one line of a continued parameter.
constexpr std::size_t kParameterPiece = 60;
constexpr char kHex[] = "0123456789ABCDEF";

const char* CharsetOf(std::string_view text) {
    return KindOf(text) == TextKind::Other8Bit ? "unknown-8bit" : "UTF-8";
}

// Characters a Q-encoded word may carry as they are, even inside a phrase.
bool QPlain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '*' || c == '+' || c == '-' || c == '/';
}

void AppendQ(unsigned char c, std::string& out) {
    if (c == ' ') {
        out += '_';
    } else if (QPlain(c)) {
        out += static_cast<char>(c);
    } else {
        out += '=';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
}

void AppendBase64(std::string_view bytes, std::string& out) {
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        unsigned bits = 0;
        for (std::size_t k = 0; k < 3; ++k)
            bits = bits << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        out += kAlphabet[bits >> 18 & 63];
        out += kAlphabet[bits >> 12 & 63];
        out += n > 1 ? kAlphabet[bits >> 6 & 63] : '=';
        out += n > 2 ? kAlphabet[bits & 63] : '=';
    }
}

// Bytes of the character that starts at `at`: a whole UTF-8 sequence in UTF-8 text, else one.
std::size_t CharacterAt(std::string_view text, std::size_t at, bool utf8) {
    if (!utf8) return 1;
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return n <= text.size() - at ? n : text.size() - at;
}

} // namespace

std::string EncodedWords(std::string_view text, std::size_t used) {
    const char* charset = CharsetOf(text);
    const bool utf8 = KindOf(text) != TextKind::Other8Bit;
    std::size_t qLength = 0;
    for (char c : text)
        qLength += c == ' ' || QPlain(static_cast<unsigned char>(c)) ? 1 : 3;
    const bool q = qLength <= (text.size() + 2) / 3 * 4;
    const std::string open = std::string("=?") + charset + (q ? "?Q?" : "?B?");
    const std::size_t overhead = open.size() + 2;

    std::vector<std::string> words;
    std::size_t room = used + 1 < kLineLength ? kLineLength - used : 0;
    if (room > kWordLength) room = kWordLength;
    if (room < overhead + 12) {
        words.emplace_back(); // too little room after what the line holds: start on the next
        room = kWordLength;
    }
    std::string encoded;  // Q: the word's encoded text so far
    std::size_t raw = 0;  // B: bytes of the word so far
    std::size_t from = 0; // B: where the word's bytes begin
    auto close = [&](std::size_t at) {
        std::string word = open;
        if (q)
            word += encoded;
        else
            AppendBase64(text.substr(from, at - from), word);
        words.push_back(word + "?=");
        encoded.clear();
        raw = 0;
        from = at;
        room = kWordLength;
    };
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = CharacterAt(text, i, utf8);
        bool fits;
        std::string piece;
        if (q) {
            for (std::size_t k = 0; k < n; ++k)
                AppendQ(static_cast<unsigned char>(text[i + k]), piece);
            fits = overhead + encoded.size() + piece.size() <= room;
        } else {
            fits = overhead + (raw + n + 2) / 3 * 4 <= room;
        }
        if (!fits && (q ? !encoded.empty() : raw > 0)) {
            close(i);
            continue;
        }
        encoded += piece;
        raw += n;
        i += n;
    }
    close(text.size());

    std::string folded;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) folded += "\r\n ";
        folded += words[i];
    }
    return folded;
}

std::string ExtendedParameter(std::string_view name, std::string_view value) {
    // Attribute characters of RFC 2231 go as they are, every other byte as %XX; a piece of a
    // continued value never ends inside an escape.
    std::vector<std::string> pieces(1);
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        std::string escaped;
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
            std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
            escaped = c;
        } else {
            escaped = {'%', kHex[b >> 4], kHex[b & 15]};
        }
        if (pieces.back().size() + escaped.size() > kParameterPiece) pieces.emplace_back();
        pieces.back() += escaped;
    }
    const std::string start = std::string(CharsetOf(value)) + "''";
    const std::string base(name);
    if (pieces.size() == 1) return base + "*=" + start + pieces[0];
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += ";\r\n ";
        char number[24];
        std::snprintf(number, sizeof number, "%zu", i);
        out += base + "*" + number + "*=" + (i == 0 ? start : "") + pieces[i];
    }
    return out;
}

} // namespace vellum
