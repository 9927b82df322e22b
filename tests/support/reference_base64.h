// SPDX-License-Identifier: MIT
// A Base64 encoder of the tests' own, written apart from the library's codec, so that what the
// library writes or reads can be held against text it did not make itself.
#pragma once

#include <cstddef>
#include <string>

namespace vellum::test {

// The Base64 text of `bytes` as one unbroken run, the last group padded with "=".
inline std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        text += kAlphabet[v >> 18 & 63];
        text += kAlphabet[v >> 12 & 63];
        text += i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    }
    return text;
}

// The same text in the shape the library writes: 57 bytes to a line (76 characters), each line
// ended with CR LF; no bytes give no lines.
inline std::string Base64Lines(const std::string& bytes) {
    std::string text;
    for (std::size_t start = 0; start < bytes.size(); start += 57)
        text += Base64(bytes.substr(start, 57)) + "\r\n";
    return text;
}

} // namespace vellum::test
