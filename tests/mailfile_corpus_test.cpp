// SPDX-License-Identifier: MIT
// The mail-file reader over real messages from the test data of public mail parsers
// (tests/fixtures/corpus, see its README.md). Each message is read twice: as a CR LF copy made
// here, compared with reference.tsv, and as stored (most use bare LF), which must read the same.
#include "core/text.h"
#include "mailfile/stored_message.h"
#include "support/library_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace vellum {
namespace {

// Runs the stored-message reader over a corpus of messages and compares what it gives with values
// kept in a tab-separated reference. LoadReference turns that table into a map from message name
// to keys and values; Describe and DescribeLeaves build maps with the same keys from the reader,
// so a test is a walk over the reference's keys. Part bodies enter the maps as SHA-256 digests,
// worked out here. Expected differences stand in two tables, kKnown for the literal reading and
// kKnownLeaves for the leaf reading, which the tests consult by message name and key. Both tests
// write a CR LF copy of the message into a temporary directory before they read.
const std::filesystem::path kCorpus =
    std::filesystem::path(VELLUM_SOURCE_DIR) / "tests" / "fixtures" / "corpus";

// ---- SHA-256, for comparing saved parts with the reference digests ----
class Sha256 {
  public:
    // Hashes with a fresh object per call, because Final pads the block and changes the state,
    // after which the object cannot take more input. Each byte gives two lower-case digits, high
    // half first: 0x0a becomes "0a".
    static std::string Hex(const std::string& bytes) {
        Sha256 sha;
        sha.Update(bytes);
        std::array<uint8_t, 32> digest = sha.Final();
        static const char* kHex = "0123456789abcdef";
        std::string out;
        for (uint8_t b : digest) {
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
        return out;
    }

  private:
    // Collects input in m_block and compresses as soon as 64 bytes are there, so m_used is 0 to 63
    // whenever this returns. Final relies on that to have room for its first padding byte.
    void Update(const std::string& bytes) {
        for (unsigned char c : bytes) {
            m_block[m_used++] = c;
            // The length is counted in bits, as the padding needs it: three bytes of input make
            // 24.
            m_length += 8;
            if (m_used == 64) Compress();
        }
    }
    // Pads the message to whole 64-byte blocks: one 0x80 byte, zeros, then the bit length in the
    // last 8 bytes. It writes to m_block directly and not through Update, which would count the
    // padding as message length.
    std::array<uint8_t, 32> Final() {
        uint64_t length = m_length;
        m_block[m_used++] = 0x80;
        // The length needs bytes 56 to 63. With 55 bytes pending, the 0x80 makes 56 and everything
        // fits in this block; with 56 it makes 57, so this block is filled with zeros and
        // compressed, and the length goes into a further one.
        if (m_used > 56) {
            while (m_used < 64)
                m_block[m_used++] = 0;
            Compress();
        }
        while (m_used < 56)
            m_block[m_used++] = 0;
        // The most significant byte goes first, whatever the host's byte order: a length of 24
        // bits is written as seven zero bytes and 0x18.
        for (int i = 7; i >= 0; --i)
            m_block[m_used++] = static_cast<uint8_t>(length >> (i * 8));
        Compress();
        std::array<uint8_t, 32> out{};
        // Each state word is also written high byte first, so 0x12345678 gives the bytes 12 34 56
        // 78.
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j)
                out[i * 4 + j] = static_cast<uint8_t>(m_h[i] >> (24 - 8 * j));
        return out;
    }
    // Rotates right. n has to be 1 to 31, since 0 would shift a 32-bit value by 32, which is
    // undefined; the calls below use 2 to 25.
    static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    // Mixes the full m_block into m_h and empties the block. The callers must have filled all 64
    // bytes, as every one of them is read.
    void Compress() {
        static const uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        uint32_t w[64];
        // Reads the block as 16 big-endian words. The cast matters for the top byte only: a
        // uint8_t is promoted to int, and a value of 0x80 or more shifted by 24 would not fit in
        // it.
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<uint32_t>(m_block[i * 4]) << 24 | m_block[i * 4 + 1] << 16 |
                   m_block[i * 4 + 2] << 8 | m_block[i * 4 + 3];
        // Extends the 16 words to 64, each from four earlier ones: w[16] comes from w[0], w[1],
        // w[9] and w[14]. The sums wrap modulo 2^32, as the algorithm demands, which is why
        // everything here is unsigned.
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6],
                 h = m_h[7];
        for (int i = 0; i < 64; ++i) {
            // The term in e, f and g takes each bit from f where e has a 1 and from g where it has
            // a 0.
            uint32_t t1 =
                h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            // The term in a, b and c is the majority of the three bits at each position.
            uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The variables move down by one from the end, so each is read before it is
            // overwritten. t1 and t2 have to be computed before this, from the old values.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        uint32_t add[8] = {a, b, c, d, e, f, g, h};
        // The result is added to the state from before the block, not stored over it; this links
        // each block to those before it.
        for (int i = 0; i < 8; ++i)
            m_h[i] += add[i];
        // Reset here so that Update and Final both go on with an empty block.
        m_used = 0;
    }

    // The running state, carried from block to block. It starts from SHA-256's standard initial
    // values, so a new object is needed for each message.
    uint32_t m_h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t m_block[64] = {};
    std::size_t m_used = 0;
    // Message length in bits, without padding.
    uint64_t m_length = 0;
};

// Turns pairs of hex digits back into bytes: "0d0a" gives CR LF. An odd last digit is dropped, an
// empty text gives an empty value, and a pair that does not start with a hex digit makes std::stoi
// throw, which fails the test.
std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

using Values = std::map<std::string, std::string>;

// Reads rows of message name, key and hex-coded value, separated by tabs. The hex coding lets a
// value hold tabs and line ends without breaking the row. If a name and key occur twice, the later
// row wins. A file that cannot be opened gives an empty map, which the tests catch by the size
// they ask for.
std::map<std::string, Values> LoadReference() {
    std::map<std::string, Values> reference;
    std::ifstream in(kCorpus / "reference.tsv");
    for (std::string row; std::getline(in, row);) {
        std::size_t a = row.find('\t'), b = row.find('\t', a + 1);
        // Rows without two tabs, blank ones among them, are passed over without a message.
        if (a == std::string::npos || b == std::string::npos) continue;
        reference[row.substr(0, a)][row.substr(a + 1, b - a - 1)] = Unhex(row.substr(b + 1));
    }
    return reference;
}

// Every bare LF becomes CR LF; CR LF stays, a lone CR stays.
std::string ToCrLf(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 16);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Looks back in the input, not in the output, so an existing CR LF gets no second CR:
        // "a\nb\r\n" becomes "a\r\nb\r\n". An LF as the very first byte gets its CR too.
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out += '\r';
        out += bytes[i];
    }
    return out;
}

// Decides by the first line alone whether a message is also read as stored. A text without any LF
// gives false, so it is read just once, as the copy.
bool FirstLineEndsInBareLf(const std::string& bytes) {
    std::size_t lf = bytes.find('\n');
    return lf != std::string::npos && (lf == 0 || bytes[lf - 1] != '\r');
}

// What the reader makes of one file, in the keys of reference.tsv.
Values Describe(const std::filesystem::path& file, const test::TempDir& dir) {
    // All values, numbers included, are kept as strings so that one map comparison covers them.
    // Failures in here are reported with EXPECT, so the caller still gets a map.
    CStoredMessage reader;
    Values values;
    EXPECT_EQ(reader.OpenMailFile(file.c_str()), 0) << file;
    const CEntityHeader& mail = reader.MailHeader();
    values["From"] = mail.m_fromField;
    values["To"] = mail.m_toField;
    values["Cc"] = mail.m_ccField;
    values["Subject"] = mail.m_subjectField;
    values["Date"] = mail.m_dateField;
    values["header_length"] = std::to_string(mail.m_headerLength);
    // A message without parts counts as one part, the message itself, and is then queried and
    // saved under index 0 like any other.
    const std::size_t count = reader.PartCount() == 0 ? 1 : reader.PartCount();
    values["attach_count"] = std::to_string(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<CEntityHeader> e = reader.FindPart(static_cast<int64_t>(i));
        // The keys count parts from 1, the reader's calls from 0: index 0 fills "1.type", "1.name"
        // and so on.
        const std::string p = std::to_string(i + 1) + ".";
        values[p + "type"] = e->m_contentType + "/" + e->m_contentSubtype;
        values[p + "name"] = e->m_contentName;
        values[p + "transfer_encoding"] = e->m_transferEncoding;
        values[p + "disposition_type"] = e->m_dispositionType;
        values[p + "disposition_filename"] = e->m_dispositionFilename;
        values[p + "entity_start"] = std::to_string(e->m_entityStart);
        values[p + "body_start"] = std::to_string(e->m_bodyStart);
        values[p + "body_length"] = std::to_string(e->m_bodyLength);
        // The names depend on the part number alone. The second reading of a message uses the same
        // directory, so its saves have to replace the files of the first.
        const std::filesystem::path saved = dir / ("part" + std::to_string(i + 1));
        EXPECT_EQ(reader.SaveAttached(static_cast<int64_t>(i), saved.c_str(), true), 0);
        const std::string bytes = test::ReadFile(saved);
        values[p + "saved_sha256"] = Sha256::Hex(bytes);
        // Reads give the bytes the save gives, whatever their size.
        for (std::size_t size : {65535u, 1000u, 57u, 5u}) {
            // Opened again for each buffer size, so that each pass starts at the part's first
            // byte.
            EXPECT_EQ(reader.OpenAttached(static_cast<int64_t>(i)), 0);
            std::string read;
            std::vector<char> buffer(size);
            // The loop ends on 0 and on a negative result alike; an error halfway shows up as a
            // text shorter than the saved file.
            for (int32_t n; (n = reader.ReadAttached(buffer.data(), size)) > 0;)
                read.append(buffer.data(), static_cast<std::size_t>(n));
            EXPECT_TRUE(read == bytes) << file << " part " << i + 1 << " read size " << size;
        }
    }
    return values;
}

// Where the reader's decided behaviour gives other values than the literal reading in
// reference.tsv. With `python` the part structure follows Python's reading instead: the part
// count is Python's, and every part Python decodes saves as Python decodes it.
struct Known {
    // The file name in the corpus, spelled exactly as in the reference.
    const char* message;
    const char* keys; // space-separated keys, or "*" for every key but the header fields
    bool python;
    const char* why;
};
// The keys listed here are left out of the comparison, whether or not the values differ. For
// cpython-msg_38.txt, "*" drops all but the header fields, the true flag brings in the comparison
// with Python's parts, and "2.python" takes part 2 out of that again.
const Known kKnown[] = {
    // Part 2 starts with a body line and no blank line before it: its header runs to the next
    // blank line here, Python's ends at once.
    {"cpython-msg_38.txt", "* 2.python", true,
     "delimiter lines with trailing blanks (transport padding)"},
    {"stalwart-rfc-007.eml", "*", true, "delimiter lines with trailing blanks (transport padding)"},
    {"mimekit-issue358.txt", "1.saved_sha256", false,
     "quoted-printable text with empty lines, and Python finds no parts in this message"},
    {"phpmime-issue84", "1.saved_sha256", false,
     "quoted-printable text with empty lines; Python ends the header early at a broken line"},
    {"stalwart-thirdparty-003.eml", "4.saved_sha256", false,
     "transfer encoding \"quoted-printable\" with trailing blanks decodes; Python keeps the raw "
     "text"},
    {"phpmime-m0028",
     "2.saved_sha256 3.saved_sha256 4.saved_sha256 5.saved_sha256 6.saved_sha256 7.saved_sha256 "
     "8.saved_sha256 9.saved_sha256 10.saved_sha256 11.saved_sha256",
     false, "Base64 parts that hold plain text: characters outside the alphabet are passed over"},
    {"mimekit-rfc2046.eml", "1.saved_sha256", false,
     "a Base64 body that holds plain text: characters outside the alphabet are passed over"},
};

// Returns the first entry for the message, so all keys of one message have to stand in a single
// entry; a second one would have no effect. Null means that no differences are expected.
const Known* KnownFor(const std::string& name) {
    for (const Known& k : kKnown)
        if (name == k.message) return &k;
    return nullptr;
}

// Blanks around both texts make this match whole tokens. In the phpmime-m0028 entry,
// "1.saved_sha256" is not found inside "11.saved_sha256", so part 1 of that message is still
// compared.
bool HasToken(const Known* known, const std::string& token) {
    return known != nullptr &&
           (std::string(" ") + known->keys + " ").find(" " + token + " ") != std::string::npos;
}

// With "*" the header fields and header_length stay compared, even if the same entry names one of
// them as well, because the first branch returns before the single keys are looked up.
bool Listed(const Known* known, const std::string& key) {
    if (HasToken(known, "*"))
        return key != "From" && key != "To" && key != "Cc" && key != "Subject" && key != "Date" &&
               key != "header_length";
    return HasToken(known, key);
}

TEST(MailfileCorpus, EveryMessageReadsAsReferenceAndBareLfAsCrLf) {
    std::map<std::string, Values> reference = LoadReference();
    // Keeps a missing or mostly unreadable reference from passing as a loop over nothing.
    ASSERT_GT(reference.size(), 100u);
    for (const auto& [name, expected] : reference) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const std::string original = test::ReadFile(kCorpus / name);
        ASSERT_FALSE(original.empty());
        const std::filesystem::path crlf = dir / "crlf.eml";
        test::WriteFile(crlf, ToCrLf(original));
        Values actual = Describe(crlf, dir);
        const Known* known = KnownFor(name);
        for (const auto& [key, value] : expected) {
            // These rows hold Python's reading, which Describe has no keys for. They serve below
            // as accepted alternatives to the literal values.
            if (key.starts_with("python.") || key.find(".python_") != std::string::npos) continue;
            // The rows of the leaf reading belong to LeafReadingAgreesWithPythonsEmail.
            if (key.starts_with("leaf.") || key.starts_with("decoded.")) continue;
            // This comes before the digest check, so a listed digest is accepted whatever it is.
            if (Listed(known, key)) continue;
            // The fallback is for digests only. For "3.saved_sha256" the part is "3", and either
            // "3.python_sha256" or "3.python_compat32_sha256" may match instead.
            if (key.ends_with(".saved_sha256") && actual[key] != value) {
                // Decoded parts may follow Python's reading instead: Base64 text with characters
                // outside the alphabet, quoted-printable text with empty lines, and without the
                // hard line break the literal reading gives the last line before a delimiter.
                const std::string part = key.substr(0, key.find('.'));
                const std::string& encoding = actual[part + ".transfer_encoding"];
                // A part without a transfer encoding, or with a blank one, has nothing to decode
                // and must match the literal digest. Any other text opens the fallback, "7bit" as
                // much as "base64".
                if (encoding.find_first_not_of(" \t") != std::string::npos) {
                    auto python = expected.find(part + ".python_sha256");
                    auto compat = expected.find(part + ".python_compat32_sha256");
                    bool agrees = (python != expected.end() && python->second == actual[key]) ||
                                  (compat != expected.end() && compat->second == actual[key]);
                    if (agrees) continue;
                }
            }
            // A field keeps the first kFieldCap characters of a longer header value (the whole
            // header stays readable through the header queries); no other value is that long.
            const std::string want = value.substr(0, CEntityHeader::kFieldCap);
            // Indexing gives an empty string for a key that Describe did not fill, so a part the
            // reader missed fails here on its non-empty values.
            EXPECT_EQ(actual[key], want) << name << " " << key;
        }
        // The entry's "*" has switched off the literal part comparison, so this block is what
        // checks the parts of these messages.
        if (known != nullptr && known->python) {
            EXPECT_EQ(actual["attach_count"], expected.at("python.part_count")) << known->why;
            // Parts that are multipart themselves have no decoded form to compare.
            for (int part = 1; expected.count(std::to_string(part) + ".python_sha256"); ++part) {
                // The walk ends at the first number without a python_sha256 row. A part that lacks
                // just the compat32 row is skipped and the walk goes on.
                const std::string p = std::to_string(part) + ".";
                auto compat = expected.find(p + "python_compat32_sha256");
                if (compat == expected.end() || HasToken(known, p + "python")) continue;
                const std::string& saved = actual[p + "saved_sha256"];
                EXPECT_TRUE(saved == expected.at(p + "python_sha256") || saved == compat->second)
                    << name << " part " << part << ": " << known->why;
            }
        }
        // Compares the whole maps, offsets and lengths included: the reader has to count a bare LF
        // as if it were CR LF for the two readings to be equal.
        if (FirstLineEndsInBareLf(original)) {
            Values stored = Describe(kCorpus / name, dir);
            EXPECT_EQ(stored, actual) << name << ": stored with bare LF";
        }
    }
}

// ---- The leaf reading (leaf parts, decoded texts, UTF-8 text) against Python's email ----

std::string Lower(std::string text) {
    // Changes ASCII letters only, independent of the locale; bytes above 127 stay as they are.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// What the reader makes of one file with every reading option, in the keys of the leaf rows of
// reference.tsv.
Values DescribeLeaves(const std::filesystem::path& file, const test::TempDir& dir) {
    CStoredMessage reader;
    // Set before the file is opened, so that the opening already runs with the options on.
    reader.SetReadOptions(CStoredMessage::kReadOptions);
    Values values;
    EXPECT_EQ(reader.OpenMailFile(file.c_str()), 0) << file;
    values["decoded.Subject"] = reader.MailField(&CEntityHeader::m_subjectField);
    const std::size_t count = reader.PartCount() == 0 ? 1 : reader.PartCount();
    values["leaf.count"] = std::to_string(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<CEntityHeader> e = reader.FindPart(static_cast<int64_t>(i));
        const std::string p = "leaf." + std::to_string(i + 1) + ".";
        // Trimmed and lower-cased, so that "TEXT/Plain " compares equal to "text/plain". A part
        // that names no type gives "/", which the test treats apart.
        values[p + "type"] = Lower(std::string(Trim(e->m_contentType)) + "/" +
                                   std::string(Trim(e->m_contentSubtype)));
        // The disposition's file name goes first; the content type's name stands in when there is
        // none.
        values[p + "filename"] =
            e->m_dispositionFilename.empty() ? e->m_contentName : e->m_dispositionFilename;
        const std::filesystem::path saved = dir / ("leaf" + std::to_string(i + 1));
        EXPECT_EQ(reader.SaveAttached(static_cast<int64_t>(i), saved.c_str(), true), 0);
        values[p + "sha256"] = Sha256::Hex(test::ReadFile(saved));
        EXPECT_EQ(reader.OpenAttached(static_cast<int64_t>(i)), 0);
        std::string read;
        char buffer[1000];
        for (int32_t n; (n = reader.ReadAttached(buffer, sizeof buffer)) > 0;)
            read.append(buffer, static_cast<std::size_t>(n));
        // Saved and read bytes get a digest each and are not compared with each other, unlike in
        // Describe: the reference has its own row for the text, and an entry such as
        // cpython-msg_15.txt lists one without the other.
        values[p + "text_sha256"] = Sha256::Hex(read);
    }
    return values;
}

// Where the leaf reading differs from Python's, and why. `keys` as in kKnown; a key ending in
// "*" stands for every key that starts so.
struct KnownLeaf {
    const char* message;
    const char* keys;
    const char* why;
};
// Consulted only after a value has been found to differ, so an entry whose difference has gone
// does not fail the test. "leaf.1.*" covers "leaf.1.type" but not "leaf.10.type", as the dot
// belongs to the prefix; "leaf.*" takes in "leaf.count" too.
const KnownLeaf kKnownLeaves[] = {
    // The part structure as the literal reading finds it.
    {"cpython-msg_38.txt", "leaf.count",
     "delimiter lines with trailing blanks (transport padding)"},
    {"stalwart-malformed-000.eml", "leaf.count",
     "part headers without their blank line run to the next blank line, delimiter lines "
     "included; Python's end at the next delimiter line"},
    {"stalwart-malformed-007.eml", "leaf.1.*",
     "a part header without its blank line runs to the next blank line, so the nested "
     "multipart's delimiter line is header text"},
    {"cpython-msg_19.txt", "leaf.1.sha256 leaf.1.text_sha256",
     "a message without header: its first lines are taken as the header"},
    {"cpython-msg_35.txt", "leaf.1.sha256 leaf.1.text_sha256",
     "no empty line after the header: the last line is a header line, the body is empty"},
    {"mikel-raw_email_incorrect_header.eml", "decoded.Subject leaf.1.sha256 leaf.1.text_sha256",
     "a header line without a colon: the header goes on, Python's ends there"},
    {"phpmime-issue84", "decoded.Subject leaf.1.sha256 leaf.1.text_sha256",
     "a header line without a colon: the header goes on, Python's ends there"},
    {"mimekit-feedback-report.txt", "leaf.count",
     "the file starts with a byte order mark, after which Python finds no header"},
    {"mimekit-issue358.txt", "leaf.count", "Python finds no parts in this message"},
    {"mikel-raw_email_with_binary_encoded.eml", "decoded.Subject leaf.1.*",
     "two Subject fields (the reader takes the last, Python the first), and an unquoted "
     "boundary holding \"=\", which Python's default policy does not take"},
    {"mikel-raw_email_with_illegal_boundary.eml", "leaf.count",
     "an unquoted boundary holding \"=\", which Python's default policy does not take"},
    {"cpython-msg_15.txt", "leaf.1.sha256",
     "a nested multipart with its parent's boundary is one leaf; its body ends before the CR "
     "LF of the next delimiter line, Python's keeps it"},
    {"mimekit-empty-multipart.txt", "leaf.1.sha256",
     "a nested multipart without delimiter lines is one leaf; its body ends before the CR LF "
     "of the next delimiter line, Python's keeps it"},
    {"stalwart-thirdparty-005.eml", "leaf.5.sha256 leaf.5.text_sha256",
     "the last part of a message without closing delimiter keeps its last CR LF; Python drops "
     "it"},
    // Header texts.
    {"cpython-msg_27.txt", "decoded.Subject",
     "a folded line's leading TAB reads as one space, as in the literal reading"},
    {"stalwart-malformed-017.eml", "leaf.1.type",
     "a folded line's leading TAB reads as one space, as in the literal reading"},
    {"spamscope-mail_test_6", "decoded.Subject",
     "white space in front of a value is dropped, as in the literal reading"},
    {"mikel-attachment_with_base64_encoded_name.eml", "leaf.2.filename",
     "an encoded word in an unquoted name, which Python's default policy leaves out"},
    {"mikel-attachment_with_unquoted_name.eml", "leaf.2.filename",
     "an unquoted name with spaces: the reader takes it to the \";\", Python its first word"},
    {"phpmime-issue133", "leaf.3.filename",
     "an unquoted file name holding \"/\": the reader takes it whole (and saves under its last "
     "component), Python up to the \"/\""},
    {"phpmime-issue126", "leaf.1.*",
     "two Content-Transfer-Encoding fields: Python's default policy takes neither them nor the "
     "file name"},
    // Bodies.
    {"spamscope-mail_test_15", "leaf.3.sha256",
     "transfer encoding x-uuencode, which the reader does not decode"},
    {"stalwart-thirdparty-003.eml", "leaf.4.sha256 leaf.4.text_sha256",
     "transfer encoding \"quoted-printable\" with trailing blanks decodes; Python keeps the raw "
     "text"},
    {"phpmime-m0028", "leaf.*",
     "Base64 parts that hold plain text: characters outside the alphabet are passed over"},
    {"mimekit-rfc2046.eml", "leaf.1.sha256",
     "a Base64 body that holds plain text: characters outside the alphabet are passed over"},
    {"stalwart-rfc-000.eml", "leaf.4.sha256",
     "a Base64 body that holds plain text: characters outside the alphabet are passed over"},
    {"phpmime-m0018", "leaf.2.sha256",
     "Base64 text one character longer than whole groups: the reader drops that character, "
     "Python decodes the text otherwise"},
};

// Goes through all entries of the message, so its keys may be spread over several, unlike in
// kKnown. *why is written only when the result is true.
bool ListedLeaf(const std::string& name, const std::string& key, const char** why) {
    for (const KnownLeaf& k : kKnownLeaves) {
        if (name != k.message) continue;
        const std::string keys = std::string(" ") + k.keys + " ";
        // Cuts out the text between one blank and the next; the blank that ends a token starts the
        // following one. In " leaf.1.sha256 leaf.1.text_sha256 " the blanks are at 0, 14 and 33,
        // which gives two tokens, and the search from 34 finds nothing and ends the loop.
        for (std::size_t at = 0; (at = keys.find(' ', at)) != std::string::npos;) {
            const std::size_t end = keys.find(' ', at + 1);
            if (end == std::string::npos) break;
            const std::string token = keys.substr(at + 1, end - at - 1);
            at = end;
            // Two blanks in a row give an empty token, on which back() below would be undefined.
            if (token.empty()) continue;
            const bool matches = token.back() == '*'
                                     ? key.starts_with(token.substr(0, token.size() - 1))
                                     : key == token;
            if (matches) {
                *why = k.why;
                return true;
            }
        }
    }
    return false;
}

TEST(MailfileCorpus, LeafReadingAgreesWithPythonsEmail) {
    std::map<std::string, Values> reference = LoadReference();
    ASSERT_GT(reference.size(), 100u);
    std::size_t compared = 0, agreed = 0, listed = 0;
    for (const auto& [name, expected] : reference) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const std::filesystem::path crlf = dir / "crlf.eml";
        test::WriteFile(crlf, ToCrLf(test::ReadFile(kCorpus / name)));
        Values actual = DescribeLeaves(crlf, dir);
        // With another leaf count no leaf can be compared with the leaf of that number.
        const bool sameCount = actual["leaf.count"] == expected.at("leaf.count");
        for (const auto& [key, value] : expected) {
            if (!key.starts_with("leaf.") && !key.starts_with("decoded.")) continue;
            // When the counts differ, leaf.count is the only key compared, and decoded.Subject is
            // passed over with the leaves. The count itself then has to be listed, or the message
            // fails.
            if (!sameCount && key != "leaf.count") continue;
            ++compared;
            const char* why = nullptr;
            // A part without Content-Type: the reader gives "/", as in the literal reading;
            // Python names the default (text/plain, message/rfc822 in a digest).
            const bool untyped = key.ends_with(".type") && actual[key] == "/" &&
                                 (value == "text/plain" || value == "message/rfc822");
            if (actual[key] == value) {
                ++agreed;
            } else if (untyped || ListedLeaf(name, key, &why)) {
                // Untyped parts count as listed differences although no table entry names them.
                ++listed;
            } else {
                ADD_FAILURE() << name << " " << key << ": reader \"" << actual[key]
                              << "\", Python \"" << value << "\"";
            }
        }
    }
    // Whatever the first number has beyond the sum of the other two are the failures reported
    // above.
    std::cout << "leaf reading: " << compared << " values compared, " << agreed
              << " agree with Python, " << listed << " differ as listed\n";
}

} // namespace
} // namespace vellum
