// SPDX-License-Identifier: MIT
// Base64 and quoted-printable codecs: tables of cases, fed whole and in small pieces.
#include "codec/base64.h"
#include "codec/quoted_printable.h"
#include "core/msglog.h"
#include "support/library_helpers.h"
#include "support/reference_base64.h"
#include "support/temp_dir.h"
#include "vellum16.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using vellum::CBase64;
using vellum::CBase64Decoder;
using vellum::CodecDirection;
using vellum::CodecMode;
using vellum::CQuotedPrintable;
using vellum::test::Base64;
using vellum::test::Base64Lines;
using vellum::test::RandomBytes;
using vellum::test::TempDir;

namespace {

// Gives each test a temporary directory and an emptied message log, and wraps one codec run in the
// Encode and Decode helpers. These check with EXPECT and not ASSERT, because the ASSERT macros
// return without a value and so do not compile in a function that returns a string.
class CodecTest : public ::testing::Test {
  protected:
    // The log is reached through a function and outlives one test, so a message left by an earlier
    // test would otherwise show up in LastMsg.
    void SetUp() override { vellum::MsgLog().ClearLastMsg(); }

    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }

    // Binary mode keeps CR LF and NUL bytes as they are, and trunc replaces a file that an earlier
    // call left under the same name. The stream closes, and so flushes, when the function returns.
    static void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The whole encoded text of a file, asked for readSize characters at a time; every result
    // goes into counts, the closing 0 included.
    std::string Encode(const std::string& bytes, std::size_t readSize,
                       std::vector<long>* counts = nullptr) {
        std::string path = PathOf("plain.bin");
        WriteFile(path, bytes);
        CBase64 codec;
        // Encoding is a reading role: the codec opens the plain file and hands out its text, while
        // Decode below opens the codec for writing.
        EXPECT_EQ(codec.Open(path.c_str(), CodecMode::Read, CodecDirection::Encode), 0);
        std::string text;
        std::vector<char> area(readSize);
        for (;;) {
            long got = codec.Read(area.data(), readSize);
            // Recorded before the loop can end, so the last result is in the list too: an empty
            // file gives {0}.
            if (counts) counts->push_back(got);
            EXPECT_GE(got, 0);
            EXPECT_LE(got, static_cast<long>(readSize));
            // A negative result ends the loop as well as 0, so a failing reader is reported by the
            // check above and does not spin or reach the append.
            if (got <= 0) break;
            text.append(area.data(), static_cast<std::size_t>(got));
        }
        EXPECT_EQ(codec.Close(), 0);
        return text;
    }

    // Bytes a decoding writer leaves in its file when given text in chunks of the sizes listed
    // (cycled); an empty list gives the text whole.
    std::string Decode(const std::string& text, const std::vector<std::size_t>& chunks = {}) {
        std::string path = PathOf("decoded.bin");
        CBase64 codec;
        EXPECT_EQ(codec.Open(path.c_str(), CodecMode::Create, CodecDirection::Decode), 0);
        std::size_t pos = 0;
        // The sizes are used in turn and the last piece is cut to what is left: with {2, 3} a text
        // of 6 characters goes in as 2, 3 and 1. The list needs at least one size above 0, or pos
        // would stop moving. An empty text makes no Write call, just Open and Close.
        for (std::size_t k = 0; pos < text.size(); ++k) {
            std::size_t n = chunks.empty() ? text.size() : chunks[k % chunks.size()];
            n = std::min(n, text.size() - pos);
            // The writer reports the characters it took in, not the bytes it decoded, so a piece
            // of one character returns 1 even though no group is complete yet.
            EXPECT_EQ(codec.Write(text.data() + pos, n), static_cast<long>(n));
            pos += n;
        }
        // Close comes before ReadFile, which opens the file on its own and must find the decoded
        // bytes there.
        EXPECT_EQ(codec.Close(), 0);
        return ReadFile(path);
    }

    // The result is cut at the first NUL of a zeroed 256-byte area, so with no message recorded it
    // is an empty string.
    std::string LastMsg() {
        char area[256] = {};
        SMTP_LASTMSG(area, sizeof area);
        return area;
    }

    // The test framework builds a new fixture object for each test, and this member goes with it,
    // so fixed names such as "plain.bin" can be used again.
    TempDir m_dir;
};

// The tests' own encoder is the yardstick for the library's Base64, so it is held against the
// published test vectors first: a fault in it would otherwise pass wherever the two agree.
TEST(ReferenceBase64, PublishedVectorsAndLineShape) {
    // The lengths run from 0 to 6 bytes, so each remainder after division by 3 occurs: 1 byte left
    // over gives "==", 2 give "=", and none gives no padding.
    const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto& [bytes, text] : vectors)
        EXPECT_EQ(Base64(bytes), text) << bytes;
    // The length is passed because the bytes end in a NUL. Their bits, cut in sixes, are 62, 63,
    // 60 and 0, which are '+', '/', '8' and 'A'; this covers the two signs that the vectors above
    // do not reach.
    EXPECT_EQ(Base64(std::string("\xFB\xFF\x00", 3)), "+/8A");
    EXPECT_EQ(Base64Lines(""), "");
    // 57 bytes make 19 groups, a full line of 76 characters, so the 58th byte starts a second
    // line. That short last line gets its own CR LF as well.
    const std::string lines = Base64Lines(std::string(58, 'x'));
    EXPECT_EQ(lines, Base64(std::string(57, 'x')) + "\r\neA==\r\n");
}

// ---- Base64 encoding reader -------------------------------------------------------------------

TEST_F(CodecTest, EncodingReaderMatchesReferenceAndRoundTripsForEverySize) {
    // 56, 57 and 58 lie around the 57 bytes of a full line, where a line end could be lost or
    // doubled.
    const std::size_t sizes[] = {0, 1, 2, 56, 57, 58, 1000};
    // 76 to 79 lie around a line's 76 characters and its 78 with CR LF, so a read stops before,
    // inside or after the line end. A size of 1 stops after each character.
    const std::size_t readSizes[] = {512, 1, 7, 76, 77, 78, 79, 4096};
    const std::vector<std::vector<std::size_t>> chunkings = {{}, {1}, {2, 3}, {5}, {77}, {512}};
    for (std::size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::string bytes = RandomBytes(size, static_cast<unsigned>(size) + 1);
        std::string expected = Base64Lines(bytes);
        for (std::size_t readSize : readSizes) {
            SCOPED_TRACE("read size " + std::to_string(readSize));
            EXPECT_EQ(Encode(bytes, readSize), expected);
        }
        for (const auto& chunks : chunkings) {
            // The label names the first size of the list, so "2" stands for {2, 3}, and 0 stands
            // for the text given whole.
            SCOPED_TRACE("chunking " + std::to_string(chunks.empty() ? 0 : chunks[0]));
            EXPECT_EQ(Decode(expected, chunks), bytes);
        }
    }
}

TEST_F(CodecTest, EncodingReaderLineShapes) {
    std::string one = Encode(std::string(57, 'x'), 512);
    ASSERT_EQ(one.size(), 78u);
    // The first line end or padding sign is at 76, so the 76 characters before it are unbroken and
    // the full line needs no "=".
    EXPECT_EQ(one.find_first_of("\r\n="), 76u);
    EXPECT_EQ(one.substr(76), "\r\n");

    std::string two = Encode(std::string(58, 'x'), 512);
    // 84 is the full line of 78 plus "eA==" and CR LF for the one byte left over.
    ASSERT_EQ(two.size(), 84u);
    EXPECT_EQ(two.substr(0, 78), one);
    EXPECT_EQ(two.substr(78), "eA==\r\n");

    std::vector<long> counts;
    EXPECT_EQ(Encode("", 512, &counts), "");
    // An empty file ends at the first call and does not produce a lone CR LF.
    EXPECT_EQ(counts, std::vector<long>{0});
}

TEST_F(CodecTest, EncodingReaderDeliversThousandBytesIn512CharacterPieces) {
    std::vector<long> counts;
    std::string text = Encode(RandomBytes(1000, 7), 512, &counts);
    // Reads are filled across line ends: 512 is no multiple of 78, yet the first two calls return
    // the full 512. The rest is 1372 - 1024 = 348, and a 0 then marks the end.
    EXPECT_EQ(counts, (std::vector<long>{512, 512, 348, 0}));
    ASSERT_EQ(text.size(), 1372u);
    // 1000 bytes are 17 full lines of 57 and 31 bytes more. Those 31 make 11 groups, the last
    // holding a single byte, hence the "==" checked at the end.
    for (int line = 0; line < 17; ++line) {
        EXPECT_EQ(text.substr(static_cast<std::size_t>(line) * 78 + 76, 2), "\r\n");
        EXPECT_EQ(text.substr(static_cast<std::size_t>(line) * 78, 76).find_first_of("\r\n="),
                  std::string::npos);
    }
    EXPECT_EQ(text.size() - 17 * 78, 46u); // 44 characters and CR LF, no empty line after it
    EXPECT_EQ(text.substr(text.size() - 4), "==\r\n");
}

TEST_F(CodecTest, LargeFileRoundTripsByteForByte) {
    // The 17 extra bytes keep the size off a multiple of 3 and of 57, so the text ends in a padded
    // group on a short line.
    std::string bytes = RandomBytes(3 * 1024 * 1024 + 17, 42);
    std::string text = Encode(bytes, 512);
    EXPECT_EQ(text, Base64Lines(bytes));
    EXPECT_EQ(Decode(text, {512}), bytes);
    // None of these sizes is a multiple of 4, and one round of the list adds up to 74645, which
    // leaves 1 when divided by 4. Each round therefore starts at another place within a group.
    EXPECT_EQ(Decode(text, {1, 2, 3, 5, 7, 11, 13, 509, 4093, 70001}), bytes);
}

TEST_F(CodecTest, ReaderAndWriterRefuseTheOtherRole) {
    std::string path = PathOf("roles.bin");
    WriteFile(path, "abc");
    char area[16];
    CBase64 reader;
    ASSERT_EQ(reader.Open(path.c_str(), CodecMode::Read, CodecDirection::Encode), 0);
    // A call for the other role returns 0, not -1, and must leave the reader's position alone: the
    // Read below still gets the whole "YWJj" with CR LF, 6 characters.
    EXPECT_EQ(reader.Write("QUJD", 4), 0);
    EXPECT_EQ(reader.Read(nullptr, 16), 0);
    EXPECT_EQ(reader.Read(area, sizeof area), 6);
    EXPECT_EQ(reader.Close(), 0);
    // Closing again is allowed and returns 0, as does closing a codec that was never opened.
    EXPECT_EQ(reader.Close(), 0);

    CBase64 writer;
    ASSERT_EQ(writer.Open(path.c_str(), CodecMode::Create, CodecDirection::Decode), 0);
    EXPECT_EQ(writer.Read(area, sizeof area), 0);
    EXPECT_EQ(writer.Write(nullptr, 4), 0);
    EXPECT_EQ(writer.Close(), 0);
    // Create has emptied the file that held "abc", and the two refused calls put nothing into it.
    EXPECT_EQ(ReadFile(path), "");

    CBase64 never;
    EXPECT_EQ(never.Read(area, sizeof area), 0);
    EXPECT_EQ(never.Write("QUJD", 4), 0);
    EXPECT_EQ(never.Close(), 0);
}

// ---- Base64 decoding writer -------------------------------------------------------------------

TEST_F(CodecTest, DecodingWriterSurvivesEverySplitOfASample) {
    // Lines cut at CR|LF, inside groups, and a last line with padding.
    const std::string text = "QUJDREVG\r\nR0hJ\r\nSktM\r\nTQ==\r\n";
    const std::string expected = "ABCDEFGHIJKLM";
    // The undivided text is checked first and ends the test on failure, so that a plain decoding
    // error is not reported again for each split.
    ASSERT_EQ(Decode(text), expected);
    // i and j cut the text into three pieces. When i is 0, j equals i, or j is the text's length,
    // one of them is empty, so writes of length 0 are tried too and must return 0.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        for (std::size_t j = i; j <= text.size(); ++j) {
            SCOPED_TRACE("split at " + std::to_string(i) + " and " + std::to_string(j));
            std::string path = PathOf("split.bin");
            CBase64 codec;
            // The same file is used for each split; Create empties it, so bytes of the last round
            // cannot make this one pass.
            ASSERT_EQ(codec.Open(path.c_str(), CodecMode::Create, CodecDirection::Decode), 0);
            EXPECT_EQ(codec.Write(text.data(), i), static_cast<long>(i));
            EXPECT_EQ(codec.Write(text.data() + i, j - i), static_cast<long>(j - i));
            EXPECT_EQ(codec.Write(text.data() + j, text.size() - j),
                      static_cast<long>(text.size() - j));
            EXPECT_EQ(codec.Close(), 0);
            EXPECT_EQ(ReadFile(path), expected);
        }
    }
}

TEST_F(CodecTest, DecodingWriterDropsAnUnfinishedGroupAtClose) {
    // The characters after "QUJD" are dropped even when they hold a full byte: "QU" carries 12
    // bits, but without a fourth character nothing is written. In the last case the CR does not
    // count as that fourth character.
    EXPECT_EQ(Decode("QUJDQ"), "ABC");
    EXPECT_EQ(Decode("QUJDQU"), "ABC");
    EXPECT_EQ(Decode("QUJDQUJ\r"), "ABC");
}

TEST_F(CodecTest, DecodingWriterOnExistingFileModes) {
    std::string path = PathOf("existing.bin");
    WriteFile(path, "0123456789");
    CBase64 keep;
    ASSERT_EQ(keep.Open(path.c_str(), CodecMode::Overwrite, CodecDirection::Decode), 0);
    keep.Write("QUJD", 4);
    EXPECT_EQ(keep.Close(), 0);
    // Overwrite keeps the file's length: three decoded bytes replace "012" and the other seven
    // stay. Create below cuts the file to what is written.
    EXPECT_EQ(ReadFile(path), "ABC3456789");

    CBase64 truncate;
    ASSERT_EQ(truncate.Open(path.c_str(), CodecMode::Create, CodecDirection::Decode), 0);
    truncate.Write("QUJD", 4);
    EXPECT_EQ(truncate.Close(), 0);
    EXPECT_EQ(ReadFile(path), "ABC");

    {
        CBase64 dropped; // destroyed without Close: what it decoded still reaches the file
        ASSERT_EQ(dropped.Open(path.c_str(), CodecMode::Create, CodecDirection::Decode), 0);
        dropped.Write("QUI=", 4);
    }
    EXPECT_EQ(ReadFile(path), "AB");

    // A second Open gives up the first file, with what was decoded into it.
    std::string second = PathOf("second.bin");
    CBase64 again;
    ASSERT_EQ(again.Open(path.c_str(), CodecMode::Create, CodecDirection::Decode), 0);
    again.Write("QUJD", 4);
    // No Close comes before this Open. "QQ==" must then decode to "A" in the second file, with
    // nothing carried over from the first.
    ASSERT_EQ(again.Open(second.c_str(), CodecMode::Create, CodecDirection::Decode), 0);
    again.Write("QQ==", 4);
    EXPECT_EQ(again.Close(), 0);
    EXPECT_EQ(ReadFile(path), "ABC");
    EXPECT_EQ(ReadFile(second), "A");
}

// ---- Base64 groups and lines ------------------------------------------------------------------

TEST(CodecBase64, EncodeAndDecodeGroups) {
    struct Case {
        const char* text;
        int yield;
        const char* bytes;
    };
    const Case cases[] = {{"QQ==", 1, "A"}, {"QUI=", 2, "AB"}, {"QUJD", 3, "ABC"}, {"====", 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The filler differs from any expected byte, so a byte counted in the yield but not stored
        // would show up.
        unsigned char out[3] = {0xEE, 0xEE, 0xEE};
        ASSERT_EQ(CBase64::DecodeGroup(c.text, out), c.yield);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(c.yield)),
                  c.bytes);
    }
    // The fifth byte stays 0 and ends the string for EXPECT_STREQ, whether or not the encoder
    // writes an end of its own.
    char out[5] = {};
    CBase64::EncodeGroup(reinterpret_cast<const unsigned char*>("ABC"), out);
    EXPECT_STREQ(out, "QUJD");
    CBase64::EncodeTail(reinterpret_cast<const unsigned char*>("AB"), 2, out);
    EXPECT_STREQ(out, "QUI=");
    CBase64::EncodeTail(reinterpret_cast<const unsigned char*>("A"), 1, out);
    EXPECT_STREQ(out, "QQ==");
    // No result is compared here: the call with a null group just has to return.
    CBase64::EncodeGroup(nullptr, out);
    EXPECT_EQ(CBase64::DecodeGroup(nullptr, nullptr), 0);
}

// Characters outside the alphabet are passed over and a padded group takes only the bytes it
// yields: the same for one line and for the writer, whole or a character at a time.
TEST_F(CodecTest, DecodingIgnoresForeignCharactersAndKeepsBytesContiguous) {
    // Both fields are strings with a length, since some expected bytes are NUL. "QQ==QUJD" shows
    // the counting: 1 byte and then 3, so "ABC" starts at offset 1, not at 3.
    struct Case {
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"QUJD", "ABC"},
        {"QU JD", "ABC"},
        {"QUJD \t ", "ABC"},
        {" Q U J D", "ABC"},
        {"QU\rJD", "ABC"},
        {"QU\nJD", "ABC"},
        {"QU\r\nJD", "ABC"},
        {"QQ==QUJD", "AABC"},
        {"QUI=QUJD", "ABABC"},
        {"QUI=\r\nQUJD", "ABABC"},
        {"AA==", std::string(1, '\0')},
        {"AAAA"
         "QUJD",
         std::string("\0\0\0ABC", 6)},
        {"", ""},
        {"QUJDQU", "ABC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char area[32];
        long got = CBase64().DecodeString(c.text.data(), c.text.size(), area, sizeof area);
        ASSERT_GE(got, 0);
        EXPECT_EQ(std::string(area, static_cast<std::size_t>(got)), c.bytes);
        EXPECT_EQ(Decode(c.text), c.bytes);
        EXPECT_EQ(Decode(c.text, {1}), c.bytes);
    }
}

TEST(CodecBase64, DecodeStringStoresNothingWhenTheBytesDoNotFit) {
    CBase64 codec;
    struct Case {
        std::string text;
        std::size_t size;
        long result;
    };
    const std::string line76(76, 'Q');
    // What counts is the bytes that the text yields, not its length: "QQ  ==" has 6 characters but
    // fits into 1 byte. "QUJDQQ==" needs 3 + 1 = 4, so with room for 3 even its first group must
    // not be stored.
    const Case cases[] = {
        {"QUJD", 3, 3},      {"QUJD", 2, -1},  {"QQ==", 1, 1},   {"QUI=", 1, -1},
        {line76, 57, 57},    {line76, 56, -1}, {"QQ  ==", 1, 1}, {"QUJDQQ==", 4, 4},
        {"QUJDQQ==", 3, -1}, {"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " into " + std::to_string(c.size));
        // The area is larger than any size passed, so the '#' filler shows a write past the result
        // as well as one made before a refusal.
        std::string area(64, '#');
        EXPECT_EQ(codec.DecodeString(c.text.data(), c.text.size(), area.data(), c.size), c.result);
        if (c.result < 0)
            EXPECT_EQ(area, std::string(64, '#'));
        else
            EXPECT_EQ(area.substr(static_cast<std::size_t>(c.result)),
                      std::string(64 - static_cast<std::size_t>(c.result), '#'));
    }
    // A null text counts as empty and gives 0. A null area gives -1 when there are bytes to store,
    // whatever size is claimed, but is accepted when the text yields none, as "====" does.
    EXPECT_EQ(codec.DecodeString(nullptr, 4, nullptr, 0), 0);
    EXPECT_EQ(codec.DecodeString("QUJD", 4, nullptr, 64), -1);
    EXPECT_EQ(codec.DecodeString("====", 4, nullptr, 0), 0);
}

// The decoder into buffers gives the writer's bytes whatever the pieces it is fed and the room it
// is given: a group cut between pieces waits for the next one, a group that does not fit the room
// waits for the next call.
TEST_F(CodecTest, BufferDecoderGivesTheWritersBytesPieceByPiece) {
    const std::string texts[] = {"QUJDREVGR0g=", "QU JD\r\nRE VG",   "QQ==QUI=QUJD",
                                 "QUJDQ",        "Q\r\nU\r\nJ\r\nD", Base64(RandomBytes(200, 3))};
    for (const std::string& text : texts) {
        const std::string expected = Decode(text);
        for (std::size_t piece : {1u, 2u, 3u, 5u, 1000u}) {
            // Rooms start at 3, the bytes of a full group; with less, such a group could never be
            // delivered and the loop below would not move on.
            for (std::size_t room : {3u, 4u, 5u, 64u}) {
                SCOPED_TRACE(text + " piece " + std::to_string(piece) + " room " +
                             std::to_string(room));
                CBase64Decoder decoder;
                std::string out;
                for (std::size_t at = 0; at < text.size(); at += piece) {
                    std::string_view rest = std::string_view(text).substr(at, piece);
                    // What the decoder did not use is offered again. The loop stops once the piece
                    // is used up and makes no extra call to collect output, so a finished group
                    // must not be held back after its last character has been taken.
                    while (!rest.empty()) {
                        char area[64];
                        std::size_t used = 0;
                        std::size_t got =
                            decoder.Decode(rest.data(), rest.size(), area, room, &used);
                        ASSERT_LE(got, room);
                        // Each call must store or use something; otherwise the loop would never
                        // end.
                        ASSERT_TRUE(got > 0 || used > 0);
                        out.append(area, got);
                        rest.remove_prefix(used);
                    }
                }
                EXPECT_EQ(out, expected);
            }
        }
    }
}

TEST(CodecBase64, BufferDecoderFitsCountsTheHeldGroup) {
    // Fits counts what the held characters and the new text complete together. After "QUJDQ" the
    // decoder holds "Q", and "UJDQUJD" completes two groups of 3 bytes, too many for a room of 5.
    // A group left unfinished needs no room, as "QUJDQ" into 3 shows.
    struct Case {
        const char* held; // fed first, into room enough
        const char* text;
        std::size_t room;
        bool fits;
    } cases[] = {
        {"", "QUJD", 3, true}, {"", "QUJD", 2, false},   {"", "QUJDQ", 3, true},
        {"", "QQ==", 1, true}, {"QU", "JD", 3, true},    {"QU", "JD", 2, false},
        {"QUJ", "", 0, true},  {"", "Q U J D", 3, true}, {"QUJDQ", "UJDQUJD", 5, false},
    };
    for (const Case& c : cases) {
        CBase64Decoder decoder;
        char area[16];
        std::size_t used = 0;
        // This call just brings the decoder into its starting state; its output and count are not
        // checked.
        decoder.Decode(c.held, std::strlen(c.held), area, sizeof area, &used);
        EXPECT_EQ(decoder.Fits(c.text, std::strlen(c.text), c.room), c.fits)
            << c.held << "|" << c.text << " in " << c.room;
    }
}

// ---- Opening -----------------------------------------------------------------------------------

TEST_F(CodecTest, OpenFailureRecordsE2307WithTheReason) {
    // The directory itself is missing, so even Create, which makes a missing file, has to fail.
    const std::string missing = PathOf("no-such-dir/part.bin");
    struct Case {
        std::string name;
        CodecMode mode;
        CodecDirection direction;
        std::string reason;
    };
    // Overwrite on "absent.bin" fails although its directory exists: that mode does not make a new
    // file. The last case is a directory, which POSIX lets a program open for reading, so Open has
    // to find this out and not leave it to the first Read.
    const Case cases[] = {
        {missing, CodecMode::Create, CodecDirection::Decode, "No such file or directory"},
        {missing, CodecMode::Overwrite, CodecDirection::Decode, "No such file or directory"},
        {missing, CodecMode::Read, CodecDirection::Encode, "No such file or directory"},
        {PathOf("absent.bin"), CodecMode::Overwrite, CodecDirection::Decode,
         "No such file or directory"},
        {m_dir.Path().string(), CodecMode::Read, CodecDirection::Encode, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " mode " + std::to_string(static_cast<int>(c.mode)));
        // Cleared for each case, or the message of the case before could stand in for one that was
        // not recorded.
        vellum::MsgLog().ClearLastMsg();
        CBase64 codec;
        EXPECT_EQ(codec.Open(c.name.c_str(), c.mode, c.direction), -1);
        EXPECT_EQ(LastMsg(), "E2307 Error opening file " + c.name + ": " + c.reason);
        EXPECT_EQ(codec.Close(), 0);
    }

    vellum::MsgLog().ClearLastMsg();
    CBase64 unnamed;
    // A null name is reported with an empty name in the message, and still with a reason.
    EXPECT_EQ(unnamed.Open(nullptr, CodecMode::Read, CodecDirection::Encode), -1);
    EXPECT_EQ(LastMsg(), "E2307 Error opening file : No such file or directory");

    vellum::MsgLog().ClearLastMsg();
    CQuotedPrintable qp;
    EXPECT_EQ(qp.Open(missing.c_str(), CodecMode::Create, CodecDirection::Decode), -1);
    // The quoted-printable codec reports the failed Open through its result alone and leaves the
    // log empty. Its WriteLine without an open file then gives -1, where the Base64 writer gives
    // 0.
    EXPECT_EQ(LastMsg(), "");
    EXPECT_EQ(qp.WriteLine("abc", 3), -1);
    EXPECT_EQ(qp.Close(), 0);
}

// ---- Quoted-printable --------------------------------------------------------------------------

struct QpCase {
    // The line comes without its line end. The expected bytes have CR LF added, unless the line
    // ends in "=", a soft break, which joins it to the next line.
    std::string line;
    std::string bytes;
};

// Shared by the tests of DecodeLine, DecodeText and WriteLine, so a new case must hold for all
// three. In "a==41" the first "=" has no two hex digits after it and stays as text, while the
// second starts "=41", giving "a=A". In "==" the last sign is the soft break and the first is
// text.
const QpCase kQpCases[] = {
    {"caf=E9", "caf\xE9\r\n"},
    {"soft=", "soft"},
    {"a=4", "a=4\r\n"},
    {"=3d", "=\r\n"},
    {"=3D", "=\r\n"},
    {"", "\r\n"},
    {"=", ""},
    {"a=3D=3Db", "a==b\r\n"},
    {"x=0D=0Ay", "x\r\ny\r\n"},
    {"=00", std::string("\0\r\n", 3)},
    {std::string("a\0b", 3), std::string("a\0b\r\n", 5)},
    {"tab\there ", "tab\there \r\n"},
    {"==", "="},
    // An "=" without two hex digits after it is text, as what follows it.
    {"=ZZ", "=ZZ\r\n"},
    {"=4", "=4\r\n"},
    {"=G1", "=G1\r\n"},
    {"=4g", "=4g\r\n"},
    {"=4=", "=4"},
    {"a==41", "a=A\r\n"},
    {"=3=41", "=3A\r\n"},
    {"= 41", "= 41\r\n"},
    {"=zz=", "=zz"},
};

TEST(CodecQuotedPrintable, DecodeLineTable) {
    CQuotedPrintable codec;
    for (const QpCase& c : kQpCases) {
        SCOPED_TRACE(c.line);
        char area[64];
        long got = codec.DecodeLine(c.line.data(), c.line.size(), area, sizeof area);
        ASSERT_EQ(got, static_cast<long>(c.bytes.size()));
        EXPECT_EQ(std::string(area, static_cast<std::size_t>(got)), c.bytes);
    }
}

TEST(CodecQuotedPrintable, DecodeLineNeedsRoomForTheWholeLineAndItsLineEnd) {
    CQuotedPrintable codec;
    struct Case {
        std::string line;
        std::size_t size;
        long result;
    };
    // The room needed is the decoded length plus 2 for CR LF: "abc" takes 5 and "=41=42" takes 2 +
    // 2 = 4. A soft break adds no line end, so "soft=" fits into 4.
    const Case cases[] = {
        {"abc", 5, 5},    {"abc", 4, -1},    {"abc", 3, -1}, {"abc", 2, -1},
        {"soft=", 4, 4},  {"soft=", 3, -1},  {"", 2, 2},     {"", 1, -1},
        {"=41=42", 4, 4}, {"=41=42", 3, -1}, {"ab=", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + " into " + std::to_string(c.size));
        char area[16];
        EXPECT_EQ(codec.DecodeLine(c.line.data(), c.line.size(), area, c.size), c.result);
    }
    EXPECT_EQ(codec.DecodeLine(nullptr, 5, nullptr, 0), -1);
    char area[4];
    // A null line is taken as an empty one, whatever its length says, and gives just CR LF. That
    // is why the call above, with no room, fails.
    EXPECT_EQ(codec.DecodeLine(nullptr, 5, area, sizeof area), 2);
    EXPECT_EQ(codec.DecodeLine("soft=", 5, nullptr, 64), -1);
}

// A line's text decoded into a small room call after call gives the bytes of the whole line, never
// ending inside an escape.
TEST(CodecQuotedPrintable, DecodeTextInParts) {
    for (const QpCase& c : kQpCases) {
        // Lines with a soft break are left out: their closing "=" is no text, and their bytes do
        // not end in the CR LF that is cut off next.
        if (CQuotedPrintable::SoftBreak(c.line.data(), c.line.size())) continue;
        const std::string expected = c.bytes.substr(0, c.bytes.size() - 2); // without its CR LF
        for (std::size_t room : {1u, 2u, 3u, 64u}) {
            std::string out;
            std::string_view rest = c.line;
            while (!rest.empty()) {
                char area[64];
                std::size_t used = 0;
                std::size_t got =
                    CQuotedPrintable::DecodeText(rest.data(), rest.size(), area, room, &used);
                // Even a room of 1 must bring a byte on each call, since an escape such as "=E9"
                // takes three characters but yields one byte. Without progress the loop would not
                // end.
                ASSERT_TRUE(got > 0 && got <= room && used > 0) << c.line;
                out.append(area, got);
                rest.remove_prefix(used);
            }
            EXPECT_EQ(out, expected) << c.line << " room " << room;
            EXPECT_TRUE(CQuotedPrintable::Fits(c.line.data(), c.line.size(), expected.size()));
            // With nothing expected, size() - 1 would wrap round to a huge room and the check
            // would fail.
            if (!expected.empty()) {
                EXPECT_FALSE(
                    CQuotedPrintable::Fits(c.line.data(), c.line.size(), expected.size() - 1));
            }
        }
    }
    // Starts at a value other than 0, so the check shows that DecodeText sets the count even when
    // it is given no text.
    std::size_t used = 9;
    EXPECT_EQ(CQuotedPrintable::DecodeText(nullptr, 4, nullptr, 4, &used), 0u);
    EXPECT_EQ(used, 0u);
}

// A piece of a longer line ends before an "=" whose meaning depends on what comes after the piece.
TEST(CodecQuotedPrintable, PieceEndsBeforeAnUndecidedEscape) {
    // "ab=4" ends at 2, as a "1" may follow and make "=41". In "==41" the first "=" is already
    // settled as text and the escape is whole, so all 4 characters count. "=Z" gives 0, although
    // "Z" is no hex digit: the sign is held until two characters follow it. A caller that gets 0
    // for a piece with text needs more of the line.
    struct Case {
        std::string piece;
        std::size_t end;
    };
    const Case cases[] = {
        {"abc", 3},  {"ab=", 2},  {"ab=4", 2}, {"ab=41", 5}, {"=41=", 3},
        {"==41", 4}, {"a==4", 2}, {"=ZZ", 3},  {"=Z", 0},    {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CQuotedPrintable::PieceEnd(c.piece.data(), c.piece.size()), c.end) << c.piece;
    EXPECT_EQ(CQuotedPrintable::PieceEnd(nullptr, 5), 0u);
}

TEST(CodecQuotedPrintable, HexValues) {
    struct Case {
        char high, low;
        unsigned value;
    };
    // A character that is no hex digit counts as 0, so 'G' and '1' give 0x01, and "zz" cannot be
    // told from "00" by the value. Whether an escape is valid has to be decided before this is
    // called.
    const Case cases[] = {{'0', '0', 0x00}, {'F', 'F', 0xFF}, {'f', 'f', 0xFF}, {'3', 'd', 0x3D},
                          {'E', '9', 0xE9}, {'G', '1', 0x01}, {'z', 'z', 0x00}, {'\0', '7', 0x07}};
    for (const Case& c : cases)
        EXPECT_EQ(CQuotedPrintable::HexValue(c.high, c.low), c.value) << c.high << c.low;
}

TEST_F(CodecTest, QuotedPrintableWriteLineGivesTheSameBytesAsDecodeLine) {
    std::string path = PathOf("qp.bin");
    std::string expected;
    {
        CQuotedPrintable codec;
        ASSERT_EQ(codec.Open(path.c_str(), CodecMode::Create, CodecDirection::Decode), 0);
        for (const QpCase& c : kQpCases) {
            SCOPED_TRACE(c.line);
            // The result counts the bytes produced, with CR LF where one is added, and not the
            // characters passed in: "caf=E9" gives 6, "soft=" gives 4 and "=" gives 0.
            EXPECT_EQ(codec.WriteLine(c.line.data(), c.line.size()),
                      static_cast<long>(c.bytes.size()));
            expected += c.bytes;
        }
        EXPECT_EQ(codec.Close(), 0);
    }
    EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(CodecTest, QuotedPrintableFileOfManyLines) {
    // A soft break joins lines; paragraph breaks stay; the output outgrows any one buffer.
    std::string path = PathOf("qp-long.bin");
    std::string expected;
    CQuotedPrintable codec;
    ASSERT_EQ(codec.Open(path.c_str(), CodecMode::Create, CodecDirection::Decode), 0);
    const std::string longLine(100000, 'z');
    // A single line of 100000 characters goes through one call, and its CR LF makes the result
    // 100002.
    EXPECT_EQ(codec.WriteLine(longLine.data(), longLine.size()), 100002);
    expected += longLine + "\r\n";
    // Each round adds 17 bytes: 6 for the first line, 4 and 5 for the two joined by the soft
    // break, and 2 for the empty line. With 5000 rounds that is 85000 bytes after the long line.
    for (int i = 0; i < 5000; ++i) {
        const char* lines[] = {"caf=E9", "soft=", "end", ""};
        for (const char* line : lines)
            codec.WriteLine(line, std::strlen(line));
        expected += "caf\xE9\r\nsoftend\r\n\r\n";
    }
    EXPECT_EQ(codec.Close(), 0);
    EXPECT_EQ(ReadFile(path), expected);
}

} // namespace
