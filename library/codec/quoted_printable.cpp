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

// Walks one line, handing its decoded bytes to put(bytes, count) run by run; put answers false
// when it has no room, which ends the walk with false. An "=" with fewer than two characters after
// it is dropped and what follows it is plain text.
template <class PutFn> bool Walk(const char* line, std::size_t length, PutFn&& put) {
    std::size_t i = 0;
    while (i < length) {
        const void* found = std::memchr(line + i, '=', length - i);
        std::size_t runEnd =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - line) : length;
        if (runEnd > i && !put(line + i, runEnd - i)) return false;
        if (!found) break;
        i = runEnd;
        if (length - i >= 3) {
            char byte = static_cast<char>(CQuotedPrintable::HexValue(line[i + 1], line[i + 2]));
            if (!put(&byte, 1)) return false;
            i += 3;
        } else {
            i += 1;
        }
    }
    return true;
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
                                  std::size_t destSize, bool lineEnd) {
    if (line == nullptr) length = 0;
    if (dest == nullptr) destSize = 0;
    std::size_t o = 0;
    bool fits = Walk(line, length, [&](const char* bytes, std::size_t count) {
        std::size_t take = std::min(count, destSize - o);
        if (take > 0) std::memcpy(dest + o, bytes, take);
        o += take;
        return take == count;
    });
    if (!fits) return -1;
    if (lineEnd && !SoftBreak(line, length)) {
        if (destSize - o < 2) return -1;
        dest[o++] = '\r';
        dest[o++] = '\n';
    }
    return static_cast<long>(std::min<std::size_t>(o, LONG_MAX));
}

long CQuotedPrintable::WriteLine(const char* line, std::size_t length, bool lineEnd) {
    if (!m_file.DecodingWriter()) return -1;
    if (line == nullptr) length = 0;
    std::size_t produced = 0;
    Walk(line, length, [&](const char* bytes, std::size_t count) {
        m_file.Put(bytes, count);
        produced += count;
        return true;
    });
    if (lineEnd && !SoftBreak(line, length)) {
        m_file.Put("\r\n", 2);
        produced += 2;
    }
    return static_cast<long>(std::min<std::size_t>(produced, LONG_MAX));
}

int CQuotedPrintable::Close() {
    return m_file.Close();
}

unsigned char CQuotedPrintable::HexValue(char high, char low) {
    return static_cast<unsigned char>(kHex[static_cast<unsigned char>(high)] * 16 +
                                      kHex[static_cast<unsigned char>(low)]);
}

} // namespace vellum
