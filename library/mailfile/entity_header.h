// CEntityHeader: the header record of one MIME entity (the message or one top-level part), and
// the text rules that take a header block apart (unfolding, names, values, parameters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellum {

class CEntityHeader {
  public:
    // Fields in the letter case found in the message.
    std::string m_toField;      // every To value, joined by ", "
    std::string m_ccField;      // every Cc value, joined by ", "
    std::string m_fromField;    // the last From value
    std::string m_subjectField; // the last Subject value
    std::string m_dateField;    // the last Date value
    std::string m_contentType;  // media type: the Content-Type value up to its first "/"
    std::string m_contentSubtype;
    std::string m_boundaryLine;      // "--" boundary CR LF
    std::string m_closeBoundaryLine; // "--" boundary "--" CR LF
    std::string m_transferEncoding;
    std::string m_contentName;
    std::string m_dispositionType;
    std::string m_dispositionFilename;
    // Offsets and lengths in the stored message, in bytes.
    int64_t m_entityStart = 0;  // first header line
    int64_t m_headerLength = 0; // part: m_entityStart to the first body byte; message: header text
    int64_t m_bodyStart = 0;
    int64_t m_bodyLength = 0;

    // Text before the first c; when c is missing, the whole text or the empty text.
    static std::string TextBefore(std::string_view text, char c, bool wholeIfMissing);
    // Text after the first c with leading white space removed; empty when c is missing.
    static std::string TextAfter(std::string_view text, char c);

    // Empties every field but the pending text, sets the offsets to 0.
    void Clear();

    // A block of header lines, each ending in CR LF, to be taken apart.
    void SetPendingText(std::string text);
    std::string_view PendingText() const {
        return std::string_view(m_pendingText).substr(m_pendingPos);
    }
    // Removes the next logical (unfolded) line from the pending text, without its line end.
    std::string NextLine();
    void ParseLine(std::string_view line);
    void ParseAll();

    // Parameter values: QuotedParam for Content-Type (boundary, name), ParamValue for any
    // header (filename, names a caller asks for). The list may be a whole header line. A quoted
    // value ends at its first (QuotedParam) or last (ParamValue) quote that is not escaped, and
    // comes without its quoted pairs.
    static std::string QuotedParam(std::string_view parameters, std::string_view name);
    static std::string ParamValue(std::string_view parameters, std::string_view name);
    // The main value of the line (up to its first ";") when its header name is the given one.
    static std::string HeaderValue(std::string_view line, std::string_view name);

    // Search the pending text once (they consume it): the first line with that header name.
    std::string FindHeaderLine(std::string_view name);
    std::string FindHeaderValue(std::string_view name);
    std::string FindHeaderParam(std::string_view name, std::string_view parameter);

  private:
    void ParseContentType(std::string_view value);

    // Consumed from the front by advancing m_pendingPos, so a header of thousands of lines is
    // not copied once per line.
    std::string m_pendingText;
    std::size_t m_pendingPos = 0;
};

} // namespace vellum
