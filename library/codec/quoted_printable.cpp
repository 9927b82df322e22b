// SPDX-License-Identifier: MIT
// Quoted-printable decoding of one line, into a caller's buffer or the codec's file. Apart from
// Base64 as the two translations share nothing; their file binding is codec_file.cpp's.
#include "codec/quoted_printable.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace vellum {

namespace {

constexpr std::array<unsigned char, 256> kHex = [] {
    std::array<unsigned char, 256> table{}; // any other character counts as 0
    for (unsigned i = 0; i < 10; ++i)
        table['0' + i] = static_cast<unsigned char>(i);
    for (unsigned i = 0; i < 6; ++i) {
        table['A' + i] = static_cast<unsigned char>(10 + i);
        table['a' + i] = static_cast<unsigned char>(10 + i);
    }
    return table;
}();

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Whether text[at] is an "=" that starts an escape: two hex digits follow it.
bool EscapeAt(const char* text, std::size_t length, std::size_t at) {
    return length - at >= 3 && IsHexDigit(text[at + 1]) && IsHexDigit(text[at + 2]);
}

// Walks the text of one line (its soft line break taken off), handing its decoded bytes to
// put(bytes, count) run by run; put answers how many of them it took. The walk ends where put took
// fewer and answers the characters walked, an escape taken whole or not at all. An "=" not
// followed by two hex digits is plain text, and so is what follows it.
template <class PutFn> std::size_t Walk(const char* text, std::size_t length, PutFn&& put) {
    std::size_t run = 0; // start of the plain text not yet handed over
    for (std::size_t i = 0; i < length;) {
        const void* found = std::memchr(text + i, '=', length - i);
        if (!found) break;
        i = static_cast<std::size_t>(static_cast<const char*>(found) - text);
        if (!EscapeAt(text, length, i)) {
            ++i; // stays in the run
            continue;
        }
        if (i > run) {
            std::size_t took = put(text + run, i - run);
            if (took < i - run) return run + took;
        }
        char byte = static_cast<char>(CQuotedPrintable::HexValue(text[i + 1], text[i + 2]));
        if (put(&byte, 1) == 0) return i;
        run = i += 3;
    }
    return run == length ? length : run + put(text + run, length - run);
}

} // namespace

CQuotedPrintable::CQuotedPrintable() = default;

CQuotedPrintable::~CQuotedPrintable() {
    Close();
}

int CQuotedPrintable::Open(const char* fileName, CodecMode mode, CodecDirection direction) {
    return m_file.Open(fileName, mode, direction, kFileOptions);
}

long CQuotedPrintable::DecodeLine(const char* line, std::size_t length, char* dest,
                                  std::size_t destSize, bool lineEnd) {
    if (line == nullptr) length = 0;
    if (dest == nullptr) destSize = 0;
    const bool soft = SoftBreak(line, length);
    const std::size_t text = length - (soft ? 1 : 0);
    std::size_t used = 0;
    std::size_t o = DecodeText(line, text, dest, destSize, &used);
    if (used < text) return -1;
    if (lineEnd && !soft) {
        if (destSize - o < 2) return -1;
        dest[o++] = '\r';
        dest[o++] = '\n';
    }
    return static_cast<long>(std::min<std::size_t>(o, LONG_MAX));
}

long CQuotedPrintable::WriteLine(const char* line, std::size_t length, bool lineEnd) {
    if (!m_file.DecodingWriter()) return -1;
    if (line == nullptr) length = 0;
    const bool soft = SoftBreak(line, length);
    std::size_t produced = 0;
    Walk(line, length - (soft ? 1 : 0), [&](const char* bytes, std::size_t count) {
        m_file.Put(bytes, count);
        produced += count;
        return count;
    });
    if (lineEnd && !soft) {
        m_file.Put("\r\n", 2);
        produced += 2;
    }
    return static_cast<long>(std::min<std::size_t>(produced, LONG_MAX));
}

std::size_t CQuotedPrintable::DecodeText(const char* text, std::size_t length, char* dest,
                                         std::size_t size, std::size_t* used) {
    if (text == nullptr) length = 0;
    if (dest == nullptr) size = 0;
    std::size_t o = 0;
    std::size_t walked = Walk(text, length, [&](const char* bytes, std::size_t count) {
        std::size_t take = std::min(count, size - o);
        if (take > 0) std::memcpy(dest + o, bytes, take);
        o += take;
        return take;
    });
    if (used != nullptr) *used = walked;
    return o;
}

bool CQuotedPrintable::Fits(const char* text, std::size_t length, std::size_t room) {
    if (text == nullptr) length = 0;
    if (length <= room) return true; // no character decodes to more than one byte
    std::size_t total = 0;
    Walk(text, length, [&](const char*, std::size_t count) {
        total += count;
        return total <= room ? count : 0;
    });
    return total <= room;
}

bool CQuotedPrintable::SoftBreak(const char* line, std::size_t length) {
    return line != nullptr && length > 0 && line[length - 1] == '=';
}

int CQuotedPrintable::Close() {
    return m_file.Close();
}

std::size_t CQuotedPrintable::PieceEnd(const char* piece, std::size_t length) {
    if (piece == nullptr) return 0;
    for (std::size_t i = 0; i < length; ++i) {
        const void* found = std::memchr(piece + i, '=', length - i);
        if (!found) break;
        i = static_cast<std::size_t>(static_cast<const char*>(found) - piece);
        if (length - i < 3) return i;
        if (EscapeAt(piece, length, i)) i += 2;
    }
    return length;
}

unsigned char CQuotedPrintable::HexValue(char high, char low) {
    return static_cast<unsigned char>(kHex[static_cast<unsigned char>(high)] * 16 +
                                      kHex[static_cast<unsigned char>(low)]);
}

} // namespace vellum
