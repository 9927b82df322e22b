// SPDX-License-Identifier: MIT
// CEntityHeader: the header record of one MIME entity (the message or one top-level part), and
// the text rules that take a header block apart (unfolding, names, values, parameters).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellum {

class CEntityHeader {
  public:
    // Longest text a field keeps (the rest is passed over): the whole header stays readable
    // through the header queries, which read it from the stored message.
    static constexpr std::size_t kFieldCap = std::size_t{1} << 16;

    // Fields in the letter case found in the message, each at most kFieldCap characters.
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
    std::string m_charset; // the Content-Type's charset parameter
    // Offsets and lengths in the stored message, in bytes.
    int64_t m_entityStart = 0;  // first header line
    int64_t m_headerLength = 0; // part: m_entityStart to the first body byte; message: header text
    int64_t m_bodyStart = 0;
    int64_t m_bodyLength = 0;
    // With it the part name and the disposition file name are read decoded (RFC 2231 and 2047,
    // in UTF-8); without it, literally. Set before the lines are taken apart; Clear keeps it.
    bool m_decodeNames = false;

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
    // Takes every line of the pending text apart (as CHeaderUnfolder does) and consumes it.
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

// The attributes that parts share (type, subtype, transfer encoding, disposition type, charset),
// each combination kept once for the whole message: thousands of parts mostly have a handful.
class CPartKinds {
  public:
    // The number of the combination the part has, added when new.
    uint32_t Add(const CEntityHeader& part);
    // Sets those attributes of the part from the combination's number.
    void Fill(uint32_t kind, CEntityHeader& part) const;
    void Clear();

  private:
    static constexpr std::size_t kAttributes = 5;
    // The attributes of one combination one after another, and where each of them ends.
    struct Kind {
        std::string texts;
        std::array<uint32_t, kAttributes> ends{};
    };
    std::vector<Kind> m_kinds;
    std::unordered_map<std::string, uint32_t> m_index; // the texts with their ends, to number
};

// A part as the stored message keeps it after the scan: its offsets, the number of its
// combination of shared attributes, and its two names in one text (most parts have none or
// short ones), so a message of many parts stays small. The part is handed out as a CEntityHeader.
class CPartRecord {
  public:
    CPartRecord() = default;
    CPartRecord(const CEntityHeader& part, CPartKinds& kinds);
    CEntityHeader Header(const CPartKinds& kinds) const;

    int64_t m_entityStart = 0;
    int64_t m_headerLength = 0; // the body starts right after the part header
    int64_t m_bodyLength = 0;
    int64_t BodyStart() const { return m_entityStart + m_headerLength; }

  private:
    std::unique_ptr<char[]> m_names; // the part name, then the disposition file name
    uint32_t m_nameLength = 0;
    uint32_t m_filenameLength = 0;
    uint32_t m_kind = 0;
};

// Header lines handed over as they are read, a long one in pieces, unfolded as NextLine unfolds a
// block and given line by line to the record's ParseLine; so a header is taken apart without
// being held whole. A logical line is kept up to kLineCap characters, the rest passed over.
class CHeaderUnfolder {
  public:
    static constexpr std::size_t kLineCap = 2 * CEntityHeader::kFieldCap;

    explicit CHeaderUnfolder(CEntityHeader& record) : m_record(record) {}
    CHeaderUnfolder(const CHeaderUnfolder&) = delete;
    CHeaderUnfolder& operator=(const CHeaderUnfolder&) = delete;

    // A physical line or a piece of one, with its CR LF where it ends; lineStart when it begins
    // the physical line.
    void Add(std::string_view piece, bool lineStart);
    // After the last line: the logical line gathered last is taken apart.
    void Finish();

  private:
    CEntityHeader& m_record;
    std::string m_line; // the logical line being gathered
    bool m_open = false;
    // An empty line began a logical line: as in NextLine, everything after it is one line
    // without a header name.
    bool m_nameless = false;
};

} // namespace vellum
