// SPDX-License-Identifier: MIT
// Charset conversion, encoded words and RFC 2231 parameters.
#include "mailfile/decoded_text.h"

#include "core/files.h"
#include "core/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <map>
#include <optional>

namespace vellum {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD
// Longest charset name handed to iconv; the registered names are far shorter.
constexpr std::size_t kCharsetNameCap = 64;
// Longest sequence iconv may leave unfinished at the end of a piece (UTF-8's 4 and the escape
// sequences of ISO-2022 fit).
constexpr std::size_t kPendingCap = 16;
// The most RFC 2231 pieces of one parameter joined: far beyond any real name, and a mail cannot
// make the reader sort millions of them.
constexpr unsigned kPieceCap = 1000;

iconv_t AsIconv(void* cd) {
    return static_cast<iconv_t>(cd);
}

// Only letters, digits and "-_.:+()" make up a charset name; anything else ("/" above all, which
// glibc reads as its own suffixes) means the name is no charset.
bool PlausibleCharset(std::string_view name) {
    if (name.empty() || name.size() > kCharsetNameCap) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.' || c == ':' || c == '+' || c == '(' || c == ')';
    });
}

// RFC 2231 lets a charset carry a language ("utf-8*de"); iconv wants the charset alone.
std::string_view WithoutLanguage(std::string_view charset) {
    return charset.substr(0, charset.find('*'));
}

// How many bytes the UTF-8 sequence that starts with `lead` has, 0 for a byte no sequence starts
// with.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `c` may follow the bytes of a sequence so far (lead at [0]) at position `at`: the ranges
// of RFC 3629, so overlong forms and surrogates are invalid from their second byte on.
bool Continues(unsigned char lead, std::size_t at, unsigned char c) {
    if (at == 1) {
        if (lead == 0xE0) return c >= 0xA0 && c <= 0xBF;
        if (lead == 0xED) return c >= 0x80 && c <= 0x9F;
        if (lead == 0xF0) return c >= 0x90 && c <= 0xBF;
        if (lead == 0xF4) return c >= 0x80 && c <= 0x8F;
    }
    return c >= 0x80 && c <= 0xBF;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The bytes of a "B" word; none for a character outside the alphabet or a lone last character.
// Missing padding is forgiven, as most readers do.
std::optional<std::string> DecodeB(std::string_view text) {
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = Base64Value(c);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            out += static_cast<char>(bits >> 16);
            out += static_cast<char>(bits >> 8);
            out += static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) out += static_cast<char>(bits >> 4);
    if (count == 3) {
        out += static_cast<char>(bits >> 10);
        out += static_cast<char>(bits >> 2);
    }
    return out;
}

// `escape` and two hex digits make a byte (an escape without them stays); with
// `underscoreIsSpace`, "_" is a space.
std::string Unescaped(std::string_view text, char escape, bool underscoreIsSpace) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (underscoreIsSpace && text[i] == '_') {
            out += ' ';
        } else if (text[i] == escape && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
                   HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The bytes of a "Q" word: "_" is a space, "=XX" a byte.
std::string DecodeQ(std::string_view text) {
    return Unescaped(text, '=', true);
}

// Percent escapes of an RFC 2231 "*" piece.
std::string PercentDecoded(std::string_view text) {
    return Unescaped(text, '%', false);
}

// One encoded word found at the start of `text`.
struct EncodedWord {
    std::size_t length = 0; // characters of the word in the text
    std::string_view charset;
    std::string bytes; // decoded, still in the charset
};

// The encoded word at the start of `text`, if one is there and decodes.
std::optional<EncodedWord> WordAt(std::string_view text) {
    if (!text.starts_with("=?")) return std::nullopt;
    const std::size_t q1 = text.find('?', 2);
    if (q1 == std::string_view::npos || q1 + 2 >= text.size() || text[q1 + 2] != '?')
        return std::nullopt;
    const std::size_t end = text.find("?=", q1 + 3);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view charset = WithoutLanguage(text.substr(2, q1 - 2));
    const std::string_view encoded = text.substr(q1 + 3, end - q1 - 3);
    if (!PlausibleCharset(charset) || encoded.find_first_of(" \t\r\n") != std::string_view::npos)
        return std::nullopt;
    EncodedWord word;
    word.length = end + 2;
    word.charset = charset;
    const char kind = text[q1 + 1];
    if (kind == 'B' || kind == 'b') {
        std::optional<std::string> bytes = DecodeB(encoded);
        if (!bytes) return std::nullopt;
        word.bytes = std::move(*bytes);
    } else if (kind == 'Q' || kind == 'q') {
        word.bytes = DecodeQ(encoded);
    } else {
        return std::nullopt;
    }
    return word;
}

bool IsLinearWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

// ---- CCharsetConverter ----

CCharsetConverter::~CCharsetConverter() {
    Close();
}

void CCharsetConverter::Close() {
    if (m_kind == Kind::Iconv) iconv_close(AsIconv(m_iconv));
    m_iconv = nullptr;
    m_kind = Kind::Closed;
    m_pending.clear();
}

bool CCharsetConverter::Open(std::string_view charset) {
    Close();
    charset = Trim(WithoutLanguage(Trim(charset)));
    if (SameText(charset, "utf-8") || SameText(charset, "utf8")) {
        m_kind = Kind::Utf8;
        return true;
    }
    if (SameText(charset, "us-ascii") || SameText(charset, "ascii")) {
        m_kind = Kind::Ascii;
        return true;
    }
    if (!PlausibleCharset(charset)) return false;
    // Names that mail uses for a charset glibc knows under another name.
    static constexpr std::pair<std::string_view, const char*> kAliases[] = {
        {"ks_c_5601-1987", "CP949"}, {"x-sjis", "SHIFT_JIS"}, {"x-euc-jp", "EUC-JP"}};
    std::string name(charset);
    for (const auto& [alias, known] : kAliases)
        if (SameText(charset, alias)) name = known;
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    m_iconv = cd;
    m_kind = Kind::Iconv;
    return true;
}

void CCharsetConverter::Convert(std::string_view in, std::string& out) {
    switch (m_kind) {
    case Kind::Closed:
        out.append(in);
        break;
    case Kind::Ascii:
        // Runs of ASCII are copied at once; each other byte is one U+FFFD.
        for (std::size_t i = 0; i < in.size();) {
            std::size_t run = i;
            while (run < in.size() && static_cast<unsigned char>(in[run]) < 0x80)
                ++run;
            out.append(in.substr(i, run - i));
            if (run < in.size()) out.append(kReplacement);
            i = run + 1;
        }
        break;
    case Kind::Utf8:
        ConvertUtf8(in, out, false);
        break;
    case Kind::Iconv:
        ConvertIconv(in, out, false);
        break;
    }
}

std::size_t CCharsetConverter::ValidPrefix(std::string_view in) const {
    std::size_t i = 0;
    while (i < in.size()) {
        // Eight bytes at a time while they are all ASCII, as most text is.
        while (i + 8 <= in.size()) {
            uint64_t word;
            std::memcpy(&word, in.data() + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i == in.size()) break;
        const unsigned char lead = static_cast<unsigned char>(in[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const std::size_t need = m_kind == Kind::Utf8 ? SequenceLength(lead) : 0;
        if (need == 0 || i + need > in.size()) return i;
        for (std::size_t k = 1; k < need; ++k)
            if (!Continues(lead, k, static_cast<unsigned char>(in[i + k]))) return i;
        i += need;
    }
    return i;
}

void CCharsetConverter::Finish(std::string& out) {
    if (m_kind == Kind::Utf8) ConvertUtf8({}, out, true);
    if (m_kind == Kind::Iconv) ConvertIconv({}, out, true);
}

void CCharsetConverter::ConvertUtf8(std::string_view in, std::string& out, bool last) {
    // A sequence cut at the end of the last piece is finished with the first bytes of this one.
    std::string joined;
    if (!m_pending.empty()) {
        joined = std::move(m_pending);
        joined.append(in);
        in = joined;
        m_pending.clear();
    }
    std::size_t i = 0;
    while (i < in.size()) {
        // Runs of ASCII are the common case: copied at once.
        std::size_t run = i;
        while (run < in.size() && static_cast<unsigned char>(in[run]) < 0x80)
            ++run;
        out.append(in.substr(i, run - i));
        i = run;
        if (i == in.size()) break;
        const unsigned char lead = static_cast<unsigned char>(in[i]);
        const std::size_t need = SequenceLength(lead);
        if (need == 0) {
            out.append(kReplacement);
            ++i;
            continue;
        }
        std::size_t got = 1;
        while (got < need && i + got < in.size() &&
               Continues(lead, got, static_cast<unsigned char>(in[i + got])))
            ++got;
        if (got == need) {
            out.append(in.substr(i, need));
            i += need;
        } else if (i + got == in.size() && !last) {
            m_pending.assign(in.substr(i));
            i = in.size();
        } else {
            // The longest start of a valid sequence is one U+FFFD, as Python's decoder gives it.
            out.append(kReplacement);
            i += got;
        }
    }
    if (last && !m_pending.empty()) {
        out.append(kReplacement);
        m_pending.clear();
    }
}

void CCharsetConverter::ConvertIconv(std::string_view in, std::string& out, bool last) {
    std::string input = m_pending;
    input.append(in);
    m_pending.clear();
    char* from = input.data();
    std::size_t left = input.size();
    char block[4096];
    while (left > 0) {
        char* to = block;
        std::size_t room = sizeof block;
        const std::size_t rc = iconv(AsIconv(m_iconv), &from, &left, &to, &room);
        out.append(block, sizeof block - room);
        if (rc != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        if (errno == EINVAL && !last && left <= kPendingCap) {
            m_pending.assign(from, left);
            left = 0;
            break;
        }
        // An invalid byte (or one left unfinished at the end) is one U+FFFD; on after it.
        out.append(kReplacement);
        ++from;
        --left;
    }
    if (last) {
        char* to = block;
        std::size_t room = sizeof block;
        iconv(AsIconv(m_iconv), nullptr, nullptr, &to, &room);
        out.append(block, sizeof block - room);
    }
}

std::string ToUtf8(std::string_view bytes, std::string_view charset, bool* known) {
    CCharsetConverter converter;
    const bool opened = converter.Open(charset);
    if (known != nullptr) *known = opened;
    if (!opened) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    converter.Convert(bytes, out);
    converter.Finish(out);
    return out;
}

// ---- Encoded words ----

std::string DecodeEncodedWords(std::string_view text) {
    if (text.find("=?") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    // Adjacent words of one charset are joined before conversion, so a character whose bytes
    // two words share comes out whole.
    std::string runBytes;
    std::string runCharset;
    std::string_view runText; // the run's words as they stand, for an unknown charset
    std::size_t runStart = 0;
    auto flush = [&] {
        if (runCharset.empty() && runBytes.empty()) return;
        bool known = false;
        std::string decoded = ToUtf8(runBytes, runCharset, &known);
        out.append(known ? std::string_view(decoded) : runText);
        runBytes.clear();
        runCharset.clear();
    };
    std::size_t i = 0;
    bool afterWord = false; // the last thing passed was an encoded word
    while (i < text.size()) {
        std::optional<EncodedWord> word;
        if (text[i] == '=' && i + 1 < text.size() && text[i + 1] == '?')
            word = WordAt(text.substr(i));
        if (word) {
            if (!runCharset.empty() && !SameText(runCharset, word->charset)) flush();
            if (runCharset.empty()) {
                runCharset.assign(word->charset);
                runStart = i;
            }
            runBytes += word->bytes;
            i += word->length;
            runText = text.substr(runStart, i - runStart);
            afterWord = true;
            continue;
        }
        if (afterWord && IsLinearWhiteSpace(text[i])) {
            // White space between two encoded words is dropped; before anything else it stays.
            std::size_t next = i;
            while (next < text.size() && IsLinearWhiteSpace(text[next]))
                ++next;
            if (next < text.size() && WordAt(text.substr(next))) {
                i = next;
                continue;
            }
        }
        flush();
        afterWord = false;
        out += text[i++];
    }
    flush();
    return out;
}

// ---- Parameters ----

namespace {

// Calls take(name, value) for every "name=value" of a parameter list, in order; a quoted value
// comes without its quotes and its quoted pairs \" and \\. A segment without "=" is passed over.
template <class Take> void ForEachParameter(std::string_view list, Take take) {
    std::size_t i = 0;
    while (i < list.size()) {
        const std::size_t equals = list.find_first_of("=;", i);
        if (equals == std::string_view::npos) return;
        if (list[equals] == ';') {
            i = equals + 1;
            continue;
        }
        const std::string_view name = Trim(list.substr(i, equals - i));
        std::size_t at = equals + 1;
        while (at < list.size() && (list[at] == ' ' || list[at] == '\t'))
            ++at;
        std::string value;
        if (at < list.size() && list[at] == '"') {
            // As in the literal reading, only \" and \\ are quoted pairs: a Windows path in
            // quotes keeps its backslashes.
            for (++at; at < list.size() && list[at] != '"'; ++at) {
                if (list[at] == '\\' && at + 1 < list.size() &&
                    (list[at + 1] == '"' || list[at + 1] == '\\'))
                    ++at;
                value += list[at];
            }
            const std::size_t semicolon = list.find(';', at);
            i = semicolon == std::string_view::npos ? list.size() : semicolon + 1;
        } else {
            const std::size_t semicolon = list.find(';', at);
            const std::size_t end = semicolon == std::string_view::npos ? list.size() : semicolon;
            value.assign(Trim(list.substr(at, end - at)));
            i = end + 1;
        }
        // The name of a whole header line's first segment ("Content-Type: x/y; a=b") has no
        // "=" of its own, so it never reaches here as a parameter.
        take(name, std::move(value));
    }
}

// The value of an extended piece ("charset'language'text"): its charset and its text.
void SplitExtended(std::string_view value, std::string* charset, std::string_view* text) {
    const std::size_t first = value.find('\'');
    const std::size_t second =
        first == std::string_view::npos ? std::string_view::npos : value.find('\'', first + 1);
    if (second == std::string_view::npos) {
        charset->clear();
        *text = value;
        return;
    }
    charset->assign(value.substr(0, first));
    *text = value.substr(second + 1);
}

// A part's name ends at its first NUL, as in the literal reading.
std::string UpToNul(std::string text) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

} // namespace

std::optional<std::string> ExtendedParam(std::string_view parameters, std::string_view name) {
    // Most parameter lists have no RFC 2231 piece at all.
    if (parameters.find('*') == std::string_view::npos) return std::nullopt;
    std::optional<std::string> extended;
    struct Piece {
        std::string value;
        bool encoded = false;
    };
    std::map<unsigned, Piece> pieces;
    ForEachParameter(parameters, [&](std::string_view key, std::string value) {
        if (key.size() <= name.size() || !SameText(key.substr(0, name.size()), name) ||
            key[name.size()] != '*')
            return;
        std::string_view rest = key.substr(name.size() + 1);
        if (rest.empty()) {
            if (!extended) extended = std::move(value);
            return;
        }
        const bool encoded = rest.back() == '*';
        if (encoded) rest.remove_suffix(1);
        if (rest.empty() || rest.size() > 4 ||
            rest.find_first_not_of("0123456789") != std::string_view::npos)
            return;
        const unsigned index = static_cast<unsigned>(std::stoul(std::string(rest)));
        if (index < kPieceCap) pieces.try_emplace(index, Piece{std::move(value), encoded});
    });
    std::string charset;
    std::string bytes;
    if (extended) {
        std::string_view text;
        SplitExtended(*extended, &charset, &text);
        bytes = PercentDecoded(text);
    } else if (!pieces.empty() && pieces.begin()->first == 0) {
        // The pieces count up from 0; the first gap ends them.
        unsigned expected = 0;
        for (const auto& [index, piece] : pieces) {
            if (index != expected++) break;
            std::string_view text = piece.value;
            if (piece.encoded) {
                if (index == 0) SplitExtended(piece.value, &charset, &text);
                bytes += PercentDecoded(text);
            } else {
                bytes.append(text);
            }
        }
    } else {
        return std::nullopt;
    }
    return UpToNul(charset.empty() ? std::move(bytes) : ToUtf8(bytes, charset));
}

std::string DecodedParam(std::string_view parameters, std::string_view name) {
    if (std::optional<std::string> extended = ExtendedParam(parameters, name)) return *extended;
    std::optional<std::string> plain;
    ForEachParameter(parameters, [&](std::string_view key, std::string value) {
        if (!plain && SameText(key, name)) plain = std::move(value);
    });
    return plain ? UpToNul(DecodeEncodedWords(*plain)) : std::string();
}

std::string SaveNameFromMail(std::string_view name) {
    std::string local = LastPathComponent(name);
    for (char& c : local)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    return local;
}

} // namespace vellum
