// SPDX-License-Identifier: MIT
// CEntityHeader: unfolding, header fields, Content-Type, parameter values, header queries.
#include "mailfile/entity_header.h"
#include "smtp/header_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellum {
namespace {

// Collects what NextLine hands out from the pending text until it returns an empty string. The
// empty string is the only end mark, so the loop relies on NextLine consuming text at each call.
// What follows a blank line comes back as one final item with its CR LF still in front.
std::vector<std::string> Lines(const std::string& block) {
    CEntityHeader header;
    header.SetPendingText(block);
    std::vector<std::string> lines;
    for (std::string line = header.NextLine(); !line.empty(); line = header.NextLine())
        lines.push_back(line);
    return lines;
}

// Unfolding drops the CR LF and turns the first blank of the continuation into a space, while
// further blanks stay as they are. So "a\r\n\t\tb" becomes "a \tb" and "a\r\n   b" keeps its three
// spaces.
TEST(MailfileEntityHeader, UnfoldsContinuationLines) {
    struct Case {
        std::string block;
        std::vector<std::string> lines;
    } cases[] = {
        {"Subject: first\r\n\tsecond\r\n", {"Subject: first second"}},
        {"Subject: a\r\n   b\r\nTo: x\r\n", {"Subject: a   b", "To: x"}},
        {"Subject: a\r\n\t\tb\r\n \tc\r\n", {"Subject: a \tb \tc"}},
        {"To: x\r\nCc: y", {"To: x", "Cc: y"}},               // a last line without CR LF
        {"To: x\r\n\r\nrest\r\n", {"To: x", "\r\nrest\r\n"}}, // a blank line ends the lines
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lines(c.block), c.lines) << c.block;
}

// Joins the thirteen parsed text fields with "|" so that one comparison covers them all. The
// entity offsets and the pending text are left out. A new header field has to be added here too,
// or the comparison of pieces with the whole block will not notice it.
std::string Fields(const CEntityHeader& h) {
    return h.m_toField + "|" + h.m_ccField + "|" + h.m_fromField + "|" + h.m_subjectField + "|" +
           h.m_dateField + "|" + h.m_contentType + "|" + h.m_contentSubtype + "|" +
           h.m_boundaryLine + "|" + h.m_closeBoundaryLine + "|" + h.m_transferEncoding + "|" +
           h.m_contentName + "|" + h.m_dispositionType + "|" + h.m_dispositionFilename;
}

// The scan hands header lines over as it reads them, a long one in pieces (never cut between CR
// and LF): the fields are those of the block unfolded line by line with NextLine.
TEST(MailfileEntityHeader, LinesFedInPiecesGiveTheFieldsOfTheWholeBlock) {
    // The blocks put folds where cutting is delicate: inside a Content-Type before its boundary,
    // in a continuation holding only a blank, and on a first line with nothing before it to
    // continue. Others hold escaped quotes, blank lines at the start and in the middle, a CR
    // without LF inside a line and one as the very last character.
    const std::string blocks[] = {
        "To: a\r\nSubject: one\r\n two\r\nTO: b\r\n\tc\r\nContent-Type: multipart/mixed;\r\n "
        "boundary=\"x y\"\r\n",
        "From: a\r\nCc: x\r\n \r\n\tDate: d\r\nDate: e",
        " Subject: leading blank\r\nSubject: s\r\n",
        "Content-Disposition: attachment;\r\n\tfilename=\"f \\\"q\\\".txt\"\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Type: image/gif; name=g.gif\r\n",
        "\r\nSubject: after a blank first line\r\n",
        "Subject: a\r\n\r\nTo: after a blank line\r\n",
        "Subject: cr\rin line\r\nTo: t\r\n\r",
        "",
    };
    for (const std::string& block : blocks) {
        CEntityHeader reference;
        reference.SetPendingText(block);
        // The reference result comes from the slowest path, one unfolded line at a time. ParseAll
        // and the unfolder are both measured against it, so no expected fields are written out by
        // hand.
        for (std::string line = reference.NextLine(); !line.empty(); line = reference.NextLine())
            reference.ParseLine(line);
        CEntityHeader whole;
        whole.SetPendingText(block);
        whole.ParseAll();
        EXPECT_EQ(Fields(whole), Fields(reference)) << block;
        EXPECT_TRUE(whole.PendingText().empty());
        // Sizes 1, 2, 3 and 7 move the cuts through names, colons, folds and quoted values. Size 1
        // makes each character a piece of its own, apart from a CR LF pair.
        for (std::size_t size : {1u, 2u, 3u, 7u}) {
            CEntityHeader pieces;
            // The unfolder is bound to the header it fills, so the parsed fields are read from
            // pieces after Finish.
            CHeaderUnfolder lines(pieces);
            for (std::size_t at = 0; at < block.size();) {
                // One physical line runs up to and including its CR LF. A last line without CR LF
                // runs to the end of the block.
                std::size_t end = block.find("\r\n", at);
                end = end == std::string::npos ? block.size() : end + 2;
                for (std::size_t from = at; from < end;) {
                    std::size_t n = std::min(size, end - from);
                    // A piece that would stop between CR and LF takes the LF as well. For "To:
                    // a\r\n" (end = 7) with size 3, the second piece starts at 3 and would stop at
                    // 6, which is end - 1, so n grows to 4. The first condition also guarantees
                    // that end is at least 2, so end - 2 cannot wrap around.
                    if (from + n == end - 1 && block.compare(end - 2, 2, "\r\n") == 0) ++n;
                    // The flag is true just for the piece that opens a physical line; only there
                    // can a leading blank mean a continuation.
                    lines.Add(std::string_view(block).substr(from, n), from == at);
                    from += n;
                }
                at = end;
            }
            // A header line is known to be complete only when the next one does not continue it.
            // The last line has no successor, so Finish has to close it before the fields are
            // compared.
            lines.Finish();
            EXPECT_EQ(Fields(pieces), Fields(reference)) << block << " in pieces of " << size;
        }
    }
}

// Repeated To and Cc lines are joined with ", ", while for Subject and From the later line
// replaces the earlier one. Names match in any case, and a line without a colon, such as "Subject
// hello", changes nothing.
TEST(MailfileEntityHeader, FieldsFromHeaderLines) {
    CEntityHeader header;
    header.SetPendingText("To: a\r\nTO: b\r\nCc: c\r\ncc: d\r\nSubject: one\r\nSUBJECT:    hello  "
                          "\r\nFrom: x\r\nfrom: y\r\nDate: today\r\nSubject hello\r\n"
                          "Date : tomorrow\r\nX-Other: z\r\n");
    header.ParseAll();
    EXPECT_EQ(header.m_toField, "a, b");
    EXPECT_EQ(header.m_ccField, "c, d");
    // Blanks after the colon are dropped, those at the end of the value are kept.
    EXPECT_EQ(header.m_subjectField, "hello  ");
    EXPECT_EQ(header.m_fromField, "y");
    EXPECT_EQ(header.m_dateField, "today"); // "Date " with a space before the colon is another name
}

// Type and subtype keep the case they were written in, and a value without "/" sets neither. The
// delimiter lines are built only for multipart types, so the boundary of text/plain is ignored. An
// empty "name=" is passed over in favour of a later one that has a value.
TEST(MailfileEntityHeader, ContentTypeSteps) {
    struct Case {
        const char* value;
        const char* type;
        const char* subtype;
        const char* boundaryLine;
        const char* closeLine;
        const char* name;
    } cases[] = {
        {"multipart/mixed; boundary=\"xyz\"", "multipart", "mixed", "--xyz\r\n", "--xyz--\r\n", ""},
        {"multipart/alternative; boundary=simple", "multipart", "alternative", "--simple\r\n",
         "--simple--\r\n", ""},
        {"multipart/mixed; boundary=\"a;b\"", "multipart", "mixed", "--a\r\n", "--a--\r\n", ""},
        {"MultiPart/Related; BOUNDARY=q", "MultiPart", "Related", "--q\r\n", "--q--\r\n", ""},
        {"multipart/mixed; boundary =x", "multipart", "mixed", "", "", ""},
        {"text/plain; charset=us-ascii", "text", "plain", "", "", ""},
        {"text/plain; boundary=x", "text", "plain", "", "", ""},
        {"text", "", "", "", "", ""},
        {"application/octet-stream; name=\"x.zip\"", "application", "octet-stream", "", "",
         "x.zip"},
        {"application/octet-stream; name=x.zip", "application", "octet-stream", "", "", "x.zip"},
        {"image/gif;name=\"a b.gif", "image", "gif", "", "", "a b.gif"},
        {"image/gif; name=; name=second", "image", "gif", "", "", "second"},
    };
    for (const Case& c : cases) {
        // A fresh header for each case, because fields set by one ParseLine call can outlast the
        // next.
        CEntityHeader header;
        header.ParseLine(std::string("Content-Type: ") + c.value);
        EXPECT_EQ(header.m_contentType, c.type) << c.value;
        EXPECT_EQ(header.m_contentSubtype, c.subtype) << c.value;
        EXPECT_EQ(header.m_boundaryLine, c.boundaryLine) << c.value;
        EXPECT_EQ(header.m_closeBoundaryLine, c.closeLine) << c.value;
        EXPECT_EQ(header.m_contentName, c.name) << c.value;
    }
    // A later multipart Content-Type without boundary keeps the delimiter lines.
    CEntityHeader header;
    header.ParseLine("Content-Type: multipart/mixed; boundary=one");
    // The type is replaced by "text", but the delimiter lines built from the first Content-Type
    // remain.
    header.ParseLine("Content-Type: text/plain");
    EXPECT_EQ(header.m_boundaryLine, "--one\r\n");
    EXPECT_EQ(header.m_contentType, "text");
}

TEST(MailfileEntityHeader, ParameterValues) {
    struct Case {
        const char* parameters;
        const char* name;
        // Ends at the first quote that is not escaped, so "q"uoted" gives q. Blanks before the
        // value are skipped even inside the quotes. Without quotes the value runs to the ";" with
        // its trailing blank kept.
        const char* quoted; // QuotedParam
        // Drops only the closing quote at the very end, so "q"uoted" gives q"uoted. Trailing
        // blanks are trimmed from an unquoted value, but those before a closing quote stay: "
        // x.txt " gives "x.txt ".
        const char* value;  // ParamValue
    } cases[] = {
        {"filename=\"a b.txt\"", "filename", "a b.txt", "a b.txt"},
        {"filename= report.doc ;", "filename", "report.doc ", "report.doc"},
        {"attachment; filename=\" x.txt \"", "filename", "x.txt ", "x.txt "},
        {"Content-Disposition: attachment; FILENAME=\"a.txt\"", "filename", "a.txt", "a.txt"},
        {"a=1; b=2", "b", "2", "2"},
        {"a=1; b =2", "b", "", ""},
        {"a=1", "c", "", ""},
        {"name=\"q\"uoted\"", "name", "q", "q\"uoted"},
        {"name=\"open", "name", "open", "open"},
        {"", "name", "", ""},
        // The walk from one ";" to the next: empty parameters, names without "=", a name that
        // is only found after the "=" of a later parameter, an empty value passed over.
        {";;;; name=x", "name", "x", "x"},
        {"charset; name=x", "name", "x", "x"},
        {"charset; name=x", "charset", "", ""},
        {"name; a=1; name=y", "name", "y", "y"},
        {"name=;;name=\"z\";name=w", "name", "z", "z"},
        {"a=1;\t name =2; name=3", "name", "3", "3"},
        {"a=1;b=2;c=3", "c", "3", "3"},
        // Quoted pairs: \" and \\ stand for their second character, an escaped quote does not
        // end the value, any other backslash stays.
        {"name=\"a \\\"q\\\" b.bin\"", "name", "a \"q\" b.bin", "a \"q\" b.bin"},
        {"name=\"back\\\\slash\"", "name", "back\\slash", "back\\slash"},
        {"name=\"C:\\dir\\x.txt\"", "name", "C:\\dir\\x.txt", "C:\\dir\\x.txt"},
        {"name=\"ends \\\\\"", "name", "ends \\", "ends \\"},
        {"name=\"open \\\"", "name", "open \"", "open \""},
        {"name=\"\\\\\\\"x\\\\\\\"\"; a=1", "name", "\\\"x\\\"", "\\\"x\\\""},
        {"name=\"a\\\"b\"c\"", "name", "a\"b", "a\"b\"c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CEntityHeader::QuotedParam(c.parameters, c.name), c.quoted) << c.parameters;
        EXPECT_EQ(CEntityHeader::ParamValue(c.parameters, c.name), c.value) << c.parameters;
    }
}

// A name as the composer quotes it reads back as it was, through Content-Type and
// Content-Disposition alike.
TEST(MailfileEntityHeader, ComposerQuotedNamesReadBack) {
    // The names ending in a backslash matter most: written unescaped, that backslash would stand
    // before the closing quote and be read as escaping it.
    for (const std::string name : {"a \"q\" b.bin", "back\\slash", "ends\\", "\"", "\\\"\\",
                                   "C:\\dir\\x.txt", "plain.txt"}) {
        CEntityHeader header;
        header.ParseLine("Content-Type: application/octet-stream; name=" + QuotedString(name));
        header.ParseLine("Content-Disposition: attachment; filename=" + QuotedString(name));
        EXPECT_EQ(header.m_contentName, name);
        EXPECT_EQ(header.m_dispositionFilename, name);
        // The same name once more through the pending text, where the search must pass the X-A
        // line and undo the fold before it reads the parameter.
        header.SetPendingText("X-A: 1\r\nContent-Type: image/gif;\r\n\tname=" + QuotedString(name) +
                              "\r\n");
        EXPECT_EQ(header.FindHeaderParam("content-type", "name"), name);
    }
}

TEST(MailfileEntityHeader, DispositionAndMainValue) {
    CEntityHeader header;
    header.ParseLine("Content-Disposition: attachment");
    EXPECT_EQ(header.m_dispositionType, "attachment");
    EXPECT_EQ(header.m_dispositionFilename, "");
    header.ParseLine("Content-Disposition: inline; FILENAME=\"a.txt\"");
    EXPECT_EQ(header.m_dispositionType, "inline");
    EXPECT_EQ(header.m_dispositionFilename, "a.txt");
    // The value ends at the ";" and loses the blanks after the colon, but the one before the ";"
    // stays. HeaderValue returns an empty string when the line carries another name.
    EXPECT_EQ(CEntityHeader::HeaderValue("content-type:  image/gif ; name=x", "CONTENT-TYPE"),
              "image/gif ");
    EXPECT_EQ(CEntityHeader::HeaderValue("Content-Type: image/gif", "content-id"), "");
}

TEST(MailfileEntityHeader, FindOperationsTakeTheFirstMatchingLine) {
    const std::string block = "Content-Type: image/gif;\r\n\tname=\"one.gif\"\r\n"
                              "Content-Type: text/plain\r\nX-Id: 7\r\n";
    CEntityHeader header;
    header.SetPendingText(block);
    EXPECT_EQ(header.FindHeaderLine("content-type"), "Content-Type: image/gif; name=\"one.gif\"");
    // Each search consumes pending text, so the block has to be set again before the next query.
    header.SetPendingText(block);
    EXPECT_EQ(header.FindHeaderValue("CONTENT-TYPE"), "image/gif");
    header.SetPendingText(block);
    EXPECT_EQ(header.FindHeaderParam("content-type", "name"), "one.gif");
    header.SetPendingText(block);
    // With no matching line the search reads through to the end, which is why nothing is left
    // pending afterwards.
    EXPECT_EQ(header.FindHeaderLine("subject"), "");
    EXPECT_TRUE(header.PendingText().empty()); // the search consumed the block
}

TEST(MailfileEntityHeader, ClearKeepsOnlyThePendingText) {
    CEntityHeader header;
    header.SetPendingText("To: a\r\nContent-Type: multipart/mixed; boundary=b\r\n");
    header.ParseLine("To: a");
    header.ParseLine("Content-Disposition: inline; filename=f");
    // Any nonzero value would do here; the four add up to 36 before Clear, so a sum of 0
    // afterwards shows that they were reset.
    header.m_entityStart = header.m_headerLength = header.m_bodyStart = header.m_bodyLength = 9;
    header.Clear();
    EXPECT_EQ(header.m_toField, "");
    EXPECT_EQ(header.m_dispositionFilename, "");
    EXPECT_EQ(
        header.m_entityStart + header.m_headerLength + header.m_bodyStart + header.m_bodyLength, 0);
    // ParseLine works on the line it is given and leaves the pending text alone, so the whole
    // block is still there after both calls and Clear.
    EXPECT_EQ(header.PendingText(), "To: a\r\nContent-Type: multipart/mixed; boundary=b\r\n");
}

} // namespace
} // namespace vellum
