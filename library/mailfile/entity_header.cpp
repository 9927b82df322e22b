// Taking a header block apart: unfolding, header names, values and parameters, and the fields
// one entity's record keeps.
#include "mailfile/entity_header.h"

#include "core/text.h"

namespace vellum {
namespace {

// A part's name ends at its first NUL: the name shown to a C caller and the name a part is
// saved under are then one and the same.
std::string UpToNul(std::string name) {
    std::size_t nul = name.find('\0');
    if (nul != std::string::npos) name.resize(nul);
    return name;
}

// Header name of a line: the text before its first colon, not trimmed (empty without colon).
std::string HeaderName(std::string_view line) {
    return CEntityHeader::TextBefore(line, ':', false);
}

// The walk shared by both parameter readers; `value` turns the raw text after "=" (cut at its
// first ";") into the parameter's value.
template <class Value>
std::string FindParam(std::string_view parameters, std::string_view name, Value value) {
    std::string rest(parameters);
    std::string result;
    while (!rest.empty() && result.empty()) {
        if (SameText(CEntityHeader::TextBefore(rest, '=', false), name)) {
            rest = CEntityHeader::TextAfter(rest, '=');
            result = value(CEntityHeader::TextBefore(rest, ';', true));
        }
        rest = CEntityHeader::TextAfter(rest, ';');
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
          &m_contentName, &m_dispositionType, &m_dispositionFilename})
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
        if (field.empty())
            field = v;
        else
            field.append(", ").append(v);
    };
    if (SameText(name, "from")) {
        m_fromField = value;
    } else if (SameText(name, "to")) {
        join(m_toField, value);
    } else if (SameText(name, "cc")) {
        join(m_ccField, value);
    } else if (SameText(name, "subject")) {
        m_subjectField = value;
    } else if (SameText(name, "date")) {
        m_dateField = value;
    } else if (SameText(name, "content-type")) {
        ParseContentType(value);
    } else if (SameText(name, "content-transfer-encoding")) {
        m_transferEncoding = value;
    } else if (SameText(name, "content-disposition")) {
        m_dispositionType = HeaderValue(line, "content-disposition");
        m_dispositionFilename = UpToNul(ParamValue(line, "filename"));
    }
}

void CEntityHeader::ParseContentType(std::string_view value) {
    m_contentType = TextBefore(value, '/', false);
    m_contentSubtype = TextBefore(TextAfter(value, '/'), ';', true);
    std::string parameters = TextAfter(value, ';');
    if (SameText(m_contentType, "multipart")) {
        std::string boundary = QuotedParam(parameters, "boundary");
        if (!boundary.empty()) {
            m_boundaryLine = "--" + boundary + "\r\n";
            m_closeBoundaryLine = "--" + boundary + "--\r\n";
        }
    }
    m_contentName = UpToNul(QuotedParam(parameters, "name"));
}

void CEntityHeader::ParseAll() {
    for (std::string line = NextLine(); !line.empty(); line = NextLine())
        ParseLine(line);
}

std::string CEntityHeader::QuotedParam(std::string_view parameters, std::string_view name) {
    return FindParam(parameters, name, [](std::string v) {
        std::size_t quote = v.find('"');
        if (quote == std::string::npos) return v;
        return TextBefore(TextAfter(v, '"'), '"', true);
    });
}

std::string CEntityHeader::ParamValue(std::string_view parameters, std::string_view name) {
    return FindParam(parameters, name, [](const std::string& raw) {
        std::string_view v = Trim(raw);
        if (!v.empty() && v.front() == '"') {
            v = TrimLeft(v.substr(1));
            std::size_t last = v.rfind('"');
            if (last != std::string_view::npos) v = v.substr(0, last);
        }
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
