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

// Walks one line, handing its decoded bytes to put(bytes, count) run by run; put answers false
// when it has no room, which ends the walk with false. An "=" not followed by two hex digits is
// plain text, and so is what follows it.
template <class PutFn> bool Walk(const char* line, std::size_t length, PutFn&& put) {
    std::size_t run = 0; // start of the plain text not yet handed over
    for (std::size_t i = 0; i < length;) {
        const void* found = std::memchr(line + i, '=', length - i);
        if (!found) break;
        i = static_cast<std::size_t>(static_cast<const char*>(found) - line);
        if (!EscapeAt(line, length, i)) {
            ++i; // stays in the run
            continue;
        }
        if (i > run && !put(line + run, i - run)) return false;
        char byte = static_cast<char>(CQuotedPrintable::HexValue(line[i + 1], line[i + 2]));
        if (!put(&byte, 1)) return false;
        run = i += 3;
    }
    return run == length || put(line + run, length - run);
}

bool SoftBreak(const char* line, std::size_t length) {
    return length > 0 && line[length - 1] == '=';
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
                                  std::size_t destSize) {
    if (line == nullptr) length = 0;
    if (dest == nullptr) destSize = 0;
    const bool soft = SoftBreak(line, length);
    std::size_t o = 0;
    bool fits = Walk(line, length - (soft ? 1 : 0), [&](const char* bytes, std::size_t count) {
        std::size_t take = std::min(count, destSize - o);
        if (take > 0) std::memcpy(dest + o, bytes, take);
        o += take;
        return take == count;
    });
    if (!fits) return -1;
    if (!soft) {
        if (destSize - o < 2) return -1;
        dest[o++] = '\r';
        dest[o++] = '\n';
    }
    return static_cast<long>(std::min<std::size_t>(o, LONG_MAX));
}

long CQuotedPrintable::WriteLine(const char* line, std::size_t length) {
    if (!m_file.DecodingWriter()) return -1;
    if (line == nullptr) length = 0;
    const bool soft = SoftBreak(line, length);
    std::size_t produced = 0;
    Walk(line, length - (soft ? 1 : 0), [&](const char* bytes, std::size_t count) {
        m_file.Put(bytes, count);
        produced += count;
        return true;
    });
    if (!soft) {
        m_file.Put("\r\n", 2);
        produced += 2;
    }
    return static_cast<long>(std::min<std::size_t>(produced, LONG_MAX));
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
