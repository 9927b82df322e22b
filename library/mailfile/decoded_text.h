// SPDX-License-Identifier: MIT
// Texts of a stored message in UTF-8: charsets converted (glibc's iconv), RFC 2047 encoded words
// and RFC 2231 parameters decoded. Apart from the scan because only the reader's optional readings
// use it: with no option set nothing here runs. What cannot be decoded stays as it stands.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vellum {

// Bytes in one charset turned into UTF-8 piece by piece: a sequence cut between two pieces and the
// shift state of a stateful charset (ISO-2022-JP) carry over to the next piece. Invalid sequences
// become U+FFFD. UTF-8 and US-ASCII are checked here without iconv.
class CCharsetConverter {
  public:
    CCharsetConverter() = default;
    ~CCharsetConverter();
    CCharsetConverter(const CCharsetConverter&) = delete;
    CCharsetConverter& operator=(const CCharsetConverter&) = delete;

    // false (and closed) when the name is not one iconv knows; a name with characters no charset
    // name has is never handed to iconv.
    bool Open(std::string_view charset);
    bool IsOpen() const { return m_kind != Kind::Closed; }
    void Close();
    // Appends the UTF-8 form of `in` to out.
    void Convert(std::string_view in, std::string& out);
    // At the end of the text: a sequence left unfinished becomes U+FFFD, the shift state returns
    // to its start.
    void Finish(std::string& out);
    // Whether the converted text of bytes that are valid in the charset is those bytes
    // (UTF-8, US-ASCII) and nothing is held from the last piece: then ValidPrefix tells how many
    // of them need no conversion.
    bool KeepsValidBytes() const {
        return (m_kind == Kind::Utf8 || m_kind == Kind::Ascii) && m_pending.empty();
    }
    // How many bytes from the start are whole valid sequences (KeepsValidBytes only).
    std::size_t ValidPrefix(std::string_view in) const;

  private:
    enum class Kind { Closed, Ascii, Utf8, Iconv };
    void ConvertUtf8(std::string_view in, std::string& out, bool last);
    void ConvertIconv(std::string_view in, std::string& out, bool last);

    Kind m_kind = Kind::Closed;
    void* m_iconv = nullptr; // iconv_t
    std::string m_pending;   // the start of a sequence cut at the end of the last piece
};

// The charset's text as UTF-8; *known false (and the bytes as they are) when iconv does not know
// the charset.
std::string ToUtf8(std::string_view bytes, std::string_view charset, bool* known = nullptr);

// RFC 2047: every encoded word ("=?charset?B?...?=", "=?charset?Q?...?=") decoded to UTF-8, the
// white space between two adjacent encoded words dropped. A word with an unknown charset or
// invalid Base64 stays as it stands.
std::string DecodeEncodedWords(std::string_view text);

// A parameter of a header value ("text/plain; name=..."; a whole header line will do) decoded:
// RFC 2231 continuations (name*0, name*1*, ...) joined, "*" pieces percent-decoded and turned from
// their charset into UTF-8; without them the plain parameter, its encoded words decoded (old
// writers put them inside the quotes). Empty when the parameter is missing.
std::string DecodedParam(std::string_view parameters, std::string_view name);
// The parameter's RFC 2231 form alone (name* or name*0...), decoded; none without one.
std::optional<std::string> ExtendedParam(std::string_view parameters, std::string_view name);

// A name from the mail as a name to save under: its last path component, every control character
// (NUL included) as "_".
std::string SaveNameFromMail(std::string_view name);

} // namespace vellum
