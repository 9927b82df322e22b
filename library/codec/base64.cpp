// SPDX-License-Identifier: MIT
// Base64 itself: the encoding reader, the decoding writer, one-line decoding and the decoder into
// buffers over the lookup tables they share. The file they work on is codec_file.cpp's, common to
// both codecs.
#include "codec/base64.h"

#include "core/msglog.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace vellum {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character -> 6-bit value; "=" and the characters to pass over are marked in the high bits, so
// one test on four looked-up values tells whether they form a plain group.
constexpr unsigned char kPad = 0x40;
constexpr unsigned char kSkip = 0x80;

constexpr std::array<unsigned char, 256> kDecode = [] {
    std::array<unsigned char, 256> table{};
    table.fill(kSkip);
    for (unsigned i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    table['='] = kPad;
    return table;
}();

// Character -> its 6 bits already in place for each of the four positions of a group, or kNotBits
// for "=" and the characters to pass over: a plain group is four lookups, three ORs and a test.
constexpr uint32_t kNotBits = 0x80000000u;
constexpr std::array<std::array<uint32_t, 256>, 4> kPlaced = [] {
    std::array<std::array<uint32_t, 256>, 4> table{};
    for (unsigned position = 0; position < 4; ++position)
        for (unsigned c = 0; c < 256; ++c)
            table[position][c] = (kDecode[c] & (kPad | kSkip)) != 0
                                     ? kNotBits
                                     : uint32_t{kDecode[c]} << (18 - 6 * position);
    return table;
}();

// 12 bits -> the two characters that encode them: a group of three bytes is two lookups.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
    std::array<std::array<char, 2>, 4096> table{};
    for (unsigned i = 0; i < 4096; ++i)
        table[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
    return table;
}();

inline char* EncodeBits(uint32_t bits, char* out) {
    std::memcpy(out, kPairs[bits >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[bits & 0xFFF].data(), 2);
    return out + 4;
}

// One slice of at most 57 bytes -> its line with CR LF; the number of characters made.
std::size_t EncodeLine(const unsigned char* in, std::size_t count, char* out) {
    char* o = out;
    std::size_t full = count - count % 3;
    for (std::size_t i = 0; i < full; i += 3)
        o = EncodeBits(uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2], o);
    if (count > full) {
        CBase64::EncodeTail(in + full, static_cast<int>(count - full), o);
        o += 4;
    }
    *o++ = '\r';
    *o++ = '\n';
    return static_cast<std::size_t>(o - out);
}

// Bytes a group with this many pads yields.
inline int GroupYield(int pads) {
    return pads >= 3 ? 0 : 3 - pads;
}

inline unsigned char* StoreGroup(uint32_t bits, int yield, unsigned char* out) {
    unsigned char bytes[3] = {static_cast<unsigned char>(bits >> 16),
                              static_cast<unsigned char>(bits >> 8),
                              static_cast<unsigned char>(bits)};
    if (yield > 0) std::memcpy(out, bytes, static_cast<std::size_t>(yield));
    return out + yield;
}

// A group gathered one character at a time, across line ends, pads and chunk edges.
struct PartialGroup {
    uint32_t bits = 0;
    int chars = 0;
    int pads = 0;

    // Takes one character; when it completes a group, the group's bytes are stored at out and
    // the position after them is returned, otherwise out itself.
    unsigned char* Add(unsigned char c, unsigned char* out) {
        unsigned v = kDecode[c];
        if (v & kSkip) return out;
        bits <<= 6;
        if (v == kPad)
            ++pads;
        else
            bits |= v;
        if (++chars < 4) return out;
        out = StoreGroup(bits, GroupYield(pads), out);
        *this = PartialGroup{};
        return out;
    }
};

std::size_t Limit(std::size_t n) {
    return std::min<std::size_t>(n, LONG_MAX);
}

} // namespace

CBase64::CBase64() = default;

CBase64::~CBase64() {
    Close();
}

int CBase64::Open(const char* fileName, CodecMode mode, CodecDirection direction) {
    Close(); // a file given up takes what this object kept of it along
    const char* name = fileName ? fileName : "";
    if (m_file.Open(name, mode, direction, kFileOptions) == 0) return 0;
    SetLastMsg(MsgCode::E2307, name, std::strerror(m_file.OpenErrno()));
    return -1;
}

// Makes a whole slice available at m_bufferPos, or the short last one; false once the file has
// nothing more.
bool CBase64::FillSlice() {
    std::size_t& held = m_file.Held();
    std::size_t have = held - m_bufferPos;
    if (have < kSliceBytes) {
        unsigned char* base = m_file.Buffer();
        if (have > 0) std::memmove(base, base + m_bufferPos, have);
        m_bufferPos = 0;
        held = have + std::fread(base + have, 1, kBlockBytes - have, m_file.Stream());
    }
    return held > m_bufferPos;
}

long CBase64::Read(char* dest, std::size_t n) {
    if (!m_file.Reading() || dest == nullptr) return 0;
    n = Limit(n);
    std::size_t done = 0;
    while (done < n) {
        if (m_linePos < m_lineLen) {
            std::size_t take = std::min(m_lineLen - m_linePos, n - done);
            std::memcpy(dest + done, m_line + m_linePos, take);
            m_linePos += take;
            done += take;
            continue;
        }
        if (!FillSlice()) break;
        std::size_t slice = std::min(kSliceBytes, m_file.Held() - m_bufferPos);
        const unsigned char* in = m_file.Buffer() + m_bufferPos;
        m_bufferPos += slice;
        if (n - done >= kLineArea) {
            done += EncodeLine(in, slice, dest + done);
        } else {
            m_lineLen = EncodeLine(in, slice, m_line);
            m_linePos = 0;
        }
    }
    return static_cast<long>(done);
}

long CBase64::Write(const char* chunk, std::size_t n) {
    if (!m_file.DecodingWriter() || chunk == nullptr) return 0;
    n = Limit(n);
    const auto* p = reinterpret_cast<const unsigned char*>(chunk);
    const unsigned char* end = p + n;
    unsigned char* const out = m_file.Buffer();
    std::size_t& held = m_file.Held();
    PartialGroup partial{m_group, m_groupChars, m_groupPads};
    while (p < end) {
        if (partial.chars == 0) {
            // The bulk: plain groups of four alphabet characters, and the line ends between
            // them (CR LF or a bare LF) passed over in the same loop.
            unsigned char* o = out + held;
            unsigned char* const full = out + kOutputBytes - 3;
            while (end - p >= 4) {
                if (o > full) {
                    held = static_cast<std::size_t>(o - out);
                    m_file.Flush();
                    o = out + held;
                }
                const uint32_t bits =
                    kPlaced[0][p[0]] | kPlaced[1][p[1]] | kPlaced[2][p[2]] | kPlaced[3][p[3]];
                if ((bits & kNotBits) != 0) {
                    if (p[0] == '\r' && p[1] == '\n') {
                        p += 2;
                        continue;
                    }
                    if (p[0] == '\n') {
                        ++p;
                        continue;
                    }
                    break;
                }
                o[0] = static_cast<unsigned char>(bits >> 16);
                o[1] = static_cast<unsigned char>(bits >> 8);
                o[2] = static_cast<unsigned char>(bits);
                o += 3;
                p += 4;
            }
            held = static_cast<std::size_t>(o - out);
            if (p == end) break;
        }
        // One character at a time across line ends, pads and groups cut between chunks.
        if (kOutputBytes - held < 3) m_file.Flush();
        held = static_cast<std::size_t>(partial.Add(*p++, out + held) - out);
    }
    m_group = partial.bits;
    m_groupChars = partial.chars;
    m_groupPads = partial.pads;
    return static_cast<long>(n);
}

int CBase64::Close() {
    // Characters that never completed a group are dropped.
    int result = m_file.Close();
    m_bufferPos = 0;
    m_linePos = m_lineLen = 0;
    m_group = 0;
    m_groupChars = m_groupPads = 0;
    return result;
}

long CBase64::DecodeString(const char* line, std::size_t length, char* dest, std::size_t destSize) {
    if (line == nullptr) length = 0;
    if (dest == nullptr) destSize = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(line);
    const unsigned char* end = p + length;

    // A line yields at most three bytes per four characters; only when that bound does not fit is
    // the exact count worked out first, so nothing is stored for a line that does not fit.
    if (length / 4 * 3 > destSize) {
        std::size_t total = 0;
        PartialGroup counting;
        unsigned char scratch[3];
        for (const unsigned char* q = p; q < end; ++q)
            total += static_cast<std::size_t>(counting.Add(*q, scratch) - scratch);
        if (total > destSize) return -1;
    }

    auto* out = reinterpret_cast<unsigned char*>(dest);
    unsigned char* o = out;
    PartialGroup partial;
    while (p < end) {
        if (partial.chars == 0) {
            while (end - p >= 4) {
                unsigned a = kDecode[p[0]], b = kDecode[p[1]], c = kDecode[p[2]], d = kDecode[p[3]];
                if ((a | b | c | d) & (kPad | kSkip)) break;
                o = StoreGroup(a << 18 | b << 12 | c << 6 | d, 3, o);
                p += 4;
            }
            if (p == end) break;
        }
        o = partial.Add(*p++, o);
    }
    // A trailing group of fewer than four characters yields nothing, as at the writer's close.
    return static_cast<long>(o - out);
}

bool CBase64Decoder::Fits(const char* text, std::size_t length, std::size_t room) const {
    if (text == nullptr) length = 0;
    // Four characters yield three bytes at most; only when that bound does not fit are they
    // counted.
    if ((static_cast<std::size_t>(m_chars) + length) / 4 * 3 <= room) return true;
    PartialGroup counting{m_bits, m_chars, m_pads};
    unsigned char scratch[3];
    std::size_t total = 0;
    for (std::size_t i = 0; i < length && total <= room; ++i)
        total += static_cast<std::size_t>(
            counting.Add(static_cast<unsigned char>(text[i]), scratch) - scratch);
    return total <= room;
}

std::size_t CBase64Decoder::Decode(const char* text, std::size_t length, char* dest,
                                   std::size_t size, std::size_t* used) {
    if (text == nullptr) length = 0;
    if (dest == nullptr) size = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    auto* out = reinterpret_cast<unsigned char*>(dest);
    unsigned char* o = out;
    unsigned char* const limit = out + size;
    PartialGroup partial{m_bits, m_chars, m_pads};
    while (p < end) {
        if (partial.chars == 0) {
            // The bulk of a line: plain groups of four alphabet characters, while they fit.
            std::size_t groups = std::min<std::size_t>((end - p) / 4, (limit - o) / 3);
            for (; groups > 0; --groups, p += 4) {
                unsigned a = kDecode[p[0]], b = kDecode[p[1]], c = kDecode[p[2]], d = kDecode[p[3]];
                if ((a | b | c | d) & (kPad | kSkip)) break;
                o = StoreGroup(a << 18 | b << 12 | c << 6 | d, 3, o);
            }
            if (p == end) break;
        }
        // A character that completes a group is taken only when the group's bytes fit.
        const unsigned v = kDecode[*p];
        if (!(v & kSkip) && partial.chars == 3 &&
            GroupYield(partial.pads + (v == kPad ? 1 : 0)) > limit - o)
            break;
        o = partial.Add(*p++, o);
    }
    m_bits = partial.bits;
    m_chars = partial.chars;
    m_pads = partial.pads;
    if (used != nullptr)
        *used = static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(text));
    return static_cast<std::size_t>(o - out);
}

void CBase64::EncodeGroup(const unsigned char in[3], char out[4]) {
    if (in == nullptr || out == nullptr) return;
    EncodeBits(uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2], out);
}

void CBase64::EncodeTail(const unsigned char* in, int count, char out[4]) {
    if (in == nullptr || out == nullptr) return;
    if (count == 2) {
        uint32_t bits = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8;
        EncodeBits(bits, out);
        out[3] = '=';
    } else if (count == 1) {
        out[0] = kAlphabet[in[0] >> 2];
        out[1] = kAlphabet[(in[0] & 3) << 4];
        out[2] = '=';
        out[3] = '=';
    }
}

int CBase64::DecodeGroup(const char in[4], unsigned char out[3]) {
    if (in == nullptr || out == nullptr) return 0;
    uint32_t group = 0;
    int pads = 0;
    for (int i = 0; i < 4; ++i) {
        group <<= 6;
        unsigned v = kDecode[static_cast<unsigned char>(in[i])];
        if (v == kPad)
            ++pads;
        else if (!(v & kSkip))
            group |= v;
    }
    StoreGroup(group, 3, out);
    return GroupYield(pads);
}

} // namespace vellum
