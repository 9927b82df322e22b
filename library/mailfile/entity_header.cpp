// SPDX-License-Identifier: MIT
// Taking a header block apart: unfolding, header names, values and parameters, and the fields
// one entity's record keeps.
#include "mailfile/entity_header.h"

#include "core/text.h"
#include "mailfile/decoded_text.h"

#include <algorithm>

namespace vellum {
namespace {

// A part's name ends at its first NUL: the name shown to a C caller and the name a part is
// saved under are then one and the same.
std::string UpToNul(std::string name) {
    std::size_t nul = name.find('\0');
    if (nul != std::string::npos) name.resize(nul);
    return name;
}

// A field's text, at most kFieldCap characters of it.
std::string Capped(std::string text) {
    if (text.size() > CEntityHeader::kFieldCap) text.resize(CEntityHeader::kFieldCap);
    return text;
}

// Header name of a line: the text before its first colon, not trimmed (empty without colon).
std::string HeaderName(std::string_view line) {
    return CEntityHeader::TextBefore(line, ':', false);
}

// The text of a quoted string after its opening quote, up to its closing quote: the first quote
// that is not escaped, or with `lastQuote` the last one; without one, the whole text. The quoted
// pairs \" and \\ (as the composer writes a name) give their second character; any other
// backslash stays.
std::string Unquoted(std::string_view text, bool lastQuote) {
    auto pairAt = [text](std::size_t i) {
        return text[i] == '\\' && i + 1 < text.size() &&
               (text[i + 1] == '"' || text[i + 1] == '\\');
    };
    std::size_t end = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (pairAt(i)) {
            ++i;
        } else if (text[i] == '"') {
            end = i;
            if (!lastQuote) break;
        }
    }
    std::string value;
    value.reserve(end);
    for (std::size_t i = 0; i < end; ++i) {
        if (pairAt(i)) ++i;
        value += text[i];
    }
    return value;
}

// Where the text from `at` on starts once white space is passed over.
std::size_t SkipWhiteSpace(std::string_view text, std::size_t at) {
    return text.size() - TrimLeft(text.substr(at)).size();
}

// The walk shared by both parameter readers; `value` turns the raw text after "=" (cut at its
// first ";") into the parameter's value. The list is walked once by positions: the next "=" is
// found once for every step up to it, and nothing is copied but a value looked at.
template <class Value>
std::string FindParam(std::string_view parameters, std::string_view name, Value value) {
    constexpr std::size_t npos = std::string_view::npos;
    std::size_t at = 0;                        // first character of the parameter looked at
    std::size_t equals = parameters.find('='); // the first "=" from `at` on
    std::string result;
    while (at < parameters.size() && equals != npos && result.empty()) {
        std::size_t from = at; // where the ";" that ends this parameter is looked for
        if (SameText(parameters.substr(at, equals - at), name)) {
            from = SkipWhiteSpace(parameters, equals + 1);
            result = value(parameters.substr(from, parameters.find(';', from) - from));
        }
        std::size_t semicolon = parameters.find(';', from);
        if (semicolon == npos) break;
        at = SkipWhiteSpace(parameters, semicolon + 1);
        if (equals < at) equals = parameters.find('=', at);
    }
    return result;
}

} // namespace

std::string CEntityHeader::TextBefore(std::string_view text, char c, bool wholeIfMissing) {
    std::size_t at = text.find(c);
    if (at == std::string_view::npos) return wholeIfMissing ? std::string(text) : std::string();
    return std::string(text.substr(0, at));
}

std::string CEntityHeader::TextAfter(std::string_view text, char c) {
    std::size_t at = text.find(c);
    if (at == std::string_view::npos) return std::string();
    return std::string(TrimLeft(text.substr(at + 1)));
}

void CEntityHeader::Clear() {
    for (std::string* field :
         {&m_toField, &m_ccField, &m_fromField, &m_subjectField, &m_dateField, &m_contentType,
          &m_contentSubtype, &m_boundaryLine, &m_closeBoundaryLine, &m_transferEncoding,
          &m_contentName, &m_dispositionType, &m_dispositionFilename, &m_charset})
        field->clear();
    m_entityStart = m_headerLength = m_bodyStart = m_bodyLength = 0;
}

void CEntityHeader::SetPendingText(std::string text) {
    m_pendingText = std::move(text);
    m_pendingPos = 0;
}

std::string CEntityHeader::NextLine() {
    std::string result;
    for (;;) {
        std::string_view pending = PendingText();
        if (pending.empty()) break;
        std::size_t crlf = pending.find("\r\n");
        if (crlf == std::string_view::npos || crlf == 0) {
            result.append(pending);
            m_pendingPos = m_pendingText.size();
            break;
        }
        result.append(pending.substr(0, crlf));
        m_pendingPos += crlf + 2;
        if (m_pendingPos >= m_pendingText.size()) break;
        char next = m_pendingText[m_pendingPos];
        if (next != ' ' && next != '\t') break;
        // A continuation line: its leading TAB counts as one space, and it is kept.
        m_pendingText[m_pendingPos] = ' ';
    }
    if (m_pendingPos >= m_pendingText.size()) SetPendingText(std::string());
    return result;
}

void CEntityHeader::ParseLine(std::string_view line) {
    std::string name = HeaderName(line);
    std::string value = TextAfter(line, ':');
    auto join = [](std::string& field, const std::string& v) {
        if (!field.empty()) field.append(", ");
        field.append(v);
        if (field.size() > kFieldCap) field.resize(kFieldCap);
    };
    if (SameText(name, "from")) {
        m_fromField = Capped(value);
    } else if (SameText(name, "to")) {
        join(m_toField, value);
    } else if (SameText(name, "cc")) {
        join(m_ccField, value);
    } else if (SameText(name, "subject")) {
        m_subjectField = Capped(value);
    } else if (SameText(name, "date")) {
        m_dateField = Capped(value);
    } else if (SameText(name, "content-type")) {
        ParseContentType(value);
    } else if (SameText(name, "content-transfer-encoding")) {
        m_transferEncoding = Capped(value);
    } else if (SameText(name, "content-disposition")) {
        m_dispositionType = Capped(HeaderValue(line, "content-disposition"));
        m_dispositionFilename = m_decodeNames ? Capped(DecodedParam(line, "filename"))
                                              : UpToNul(Capped(ParamValue(line, "filename")));
    }
}

void CEntityHeader::ParseContentType(std::string_view value) {
    m_contentType = Capped(TextBefore(value, '/', false));
    m_contentSubtype = Capped(TextBefore(TextAfter(value, '/'), ';', true));
    std::string parameters = TextAfter(value, ';');
    if (SameText(m_contentType, "multipart")) {
        // Read decoded, a boundary may come in its RFC 2231 form too.
        std::optional<std::string> extended;
        if (m_decodeNames) extended = ExtendedParam(parameters, "boundary");
        std::string boundary = Capped(extended ? *extended : QuotedParam(parameters, "boundary"));
        if (!boundary.empty()) {
            m_boundaryLine = "--" + boundary + "\r\n";
            m_closeBoundaryLine = "--" + boundary + "--\r\n";
        }
    }
    m_contentName = m_decodeNames ? Capped(DecodedParam(parameters, "name"))
                                  : UpToNul(Capped(QuotedParam(parameters, "name")));
    std::optional<std::string> charset;
    if (m_decodeNames) charset = ExtendedParam(parameters, "charset");
    m_charset = Capped(charset ? *charset : QuotedParam(parameters, "charset"));
}

void CEntityHeader::ParseAll() {
    CHeaderUnfolder lines(*this);
    for (std::string_view pending = PendingText(); !pending.empty();) {
        std::size_t end = pending.find("\r\n");
        end = end == std::string_view::npos ? pending.size() : end + 2;
        lines.Add(pending.substr(0, end), true);
        pending.remove_prefix(end);
    }
    lines.Finish();
    SetPendingText(std::string());
}

namespace {

// The attributes parts share, in the order a combination keeps them.
constexpr std::string CEntityHeader::*kKindAttributes[] = {
    &CEntityHeader::m_contentType, &CEntityHeader::m_contentSubtype,
    &CEntityHeader::m_transferEncoding, &CEntityHeader::m_dispositionType,
    &CEntityHeader::m_charset};

} // namespace

uint32_t CPartKinds::Add(const CEntityHeader& part) {
    static_assert(std::size(kKindAttributes) == kAttributes);
    Kind kind;
    for (std::size_t i = 0; i < kAttributes; ++i) {
        kind.texts.append(part.*kKindAttributes[i]);
        kind.ends[i] = static_cast<uint32_t>(kind.texts.size());
    }
    // The ends make the key unambiguous: "ab"+"c" and "a"+"bc" are two combinations.
    std::string key = kind.texts;
    key.append(reinterpret_cast<const char*>(kind.ends.data()), sizeof kind.ends);
    auto [at, added] = m_index.try_emplace(std::move(key), static_cast<uint32_t>(m_kinds.size()));
    if (added) m_kinds.push_back(std::move(kind));
    return at->second;
}

void CPartKinds::Fill(uint32_t number, CEntityHeader& part) const {
    if (number >= m_kinds.size()) return;
    const Kind& kind = m_kinds[number];
    for (std::size_t i = 0, start = 0; i < kAttributes; start = kind.ends[i++])
        part.*kKindAttributes[i] = kind.texts.substr(start, kind.ends[i] - start);
}

void CPartKinds::Clear() {
    m_kinds.clear();
    m_index.clear();
}

CPartRecord::CPartRecord(const CEntityHeader& part, CPartKinds& kinds)
    : m_entityStart(part.m_entityStart), m_headerLength(part.m_headerLength),
      m_bodyLength(part.m_bodyLength),
      m_nameLength(static_cast<uint32_t>(part.m_contentName.size())),
      m_filenameLength(static_cast<uint32_t>(part.m_dispositionFilename.size())),
      m_kind(kinds.Add(part)) {
    if (m_nameLength + m_filenameLength > 0) {
        m_names = std::make_unique<char[]>(m_nameLength + m_filenameLength);
        std::copy_n(part.m_contentName.data(), m_nameLength, m_names.get());
        std::copy_n(part.m_dispositionFilename.data(), m_filenameLength,
                    m_names.get() + m_nameLength);
    }
}

CEntityHeader CPartRecord::Header(const CPartKinds& kinds) const {
    CEntityHeader part;
    part.m_entityStart = m_entityStart;
    part.m_headerLength = m_headerLength;
    part.m_bodyStart = BodyStart();
    part.m_bodyLength = m_bodyLength;
    kinds.Fill(m_kind, part);
    if (m_names) {
        part.m_contentName.assign(m_names.get(), m_nameLength);
        part.m_dispositionFilename.assign(m_names.get() + m_nameLength, m_filenameLength);
    }
    return part;
}

void CHeaderUnfolder::Add(std::string_view piece, bool lineStart) {
    if (m_nameless) return;
    auto keep = [this](std::string_view text) {
        m_line.append(text.substr(0, kLineCap - std::min(kLineCap, m_line.size())));
    };
    const bool lineEnd = piece.ends_with("\r\n");
    if (lineEnd) piece.remove_suffix(2);
    if (lineStart) {
        const bool continuation = !piece.empty() && (piece.front() == ' ' || piece.front() == '\t');
        if (m_open && continuation) {
            // A continuation line: its leading TAB counts as one space, and it is kept.
            keep(" ");
            piece.remove_prefix(1);
        } else {
            Finish();
            if (piece.empty() && lineEnd) {
                m_nameless = true;
                return;
            }
            m_open = true;
        }
    }
    keep(piece);
}

void CHeaderUnfolder::Finish() {
    if (m_open) m_record.ParseLine(m_line);
    m_line.clear();
    m_open = false;
}

std::string CEntityHeader::QuotedParam(std::string_view parameters, std::string_view name) {
    return FindParam(parameters, name, [](std::string_view v) {
        std::size_t quote = v.find('"');
        if (quote == std::string_view::npos) return std::string(v);
        return Unquoted(TrimLeft(v.substr(quote + 1)), false);
    });
}

std::string CEntityHeader::ParamValue(std::string_view parameters, std::string_view name) {
    return FindParam(parameters, name, [](std::string_view raw) {
        std::string_view v = Trim(raw);
        if (!v.empty() && v.front() == '"') return Unquoted(TrimLeft(v.substr(1)), true);
        return std::string(v);
    });
}

std::string CEntityHeader::HeaderValue(std::string_view line, std::string_view name) {
    if (!SameText(HeaderName(line), name)) return std::string();
    return TextBefore(TextAfter(line, ':'), ';', true);
}

std::string CEntityHeader::FindHeaderLine(std::string_view name) {
    for (std::string line = NextLine(); !line.empty(); line = NextLine())
        if (SameText(HeaderName(line), name)) return line;
    return std::string();
}

std::string CEntityHeader::FindHeaderValue(std::string_view name) {
    return HeaderValue(FindHeaderLine(name), name);
}

std::string CEntityHeader::FindHeaderParam(std::string_view name, std::string_view parameter) {
    return ParamValue(FindHeaderLine(name), parameter);
}

} // namespace vellum
