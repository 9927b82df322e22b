// SPDX-License-Identifier: MIT
// Both decoders on any text. The first two input bytes choose where the rest is cut; the rest is
// decoded whole and in the pieces between the cuts:
//  - Base64: one-line decoding into a buffer, and the decoding writer fed the text in one chunk
//    and in pieces, all give the same bytes (the writer carries a group cut between chunks);
//  - quoted-printable: each line decoded into a buffer gives what the file writer writes for it;
//  - for both, a buffer of exactly the decoded size takes the text and one byte less refuses it
//    whole, without a byte written outside the buffer (heap buffers of exact size).
#include "fuzz_support.h"

#include "codec/base64.h"
#include "codec/quoted_printable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace vellum;
using namespace vellum::fuzz;

namespace {

constexpr std::size_t kMostCuts = 6;

// decode(text, dest, size) into an exact heap buffer of each size around the decoded length;
// the decoded bytes.
template <class Decode> std::string CheckBufferSizes(std::string_view text, Decode&& decode) {
    // Neither decoding yields more bytes than the text has characters, but for a CR LF.
    std::vector<char> roomy(text.size() + 3);
    long length = decode(text, roomy.data(), roomy.size());
    if (length < 0) Broken("a buffer larger than any decoding takes the text", text);
    std::string decoded(roomy.data(), static_cast<std::size_t>(length));

    std::vector<char> exact(decoded.size());
    if (decode(text, exact.data(), exact.size()) != length ||
        std::string_view(exact.data(), exact.size()) != decoded)
        Broken("a buffer of exactly the decoded size takes the same bytes", text);
    if (length > 0) {
        std::vector<char> shorter(decoded.size() - 1);
        if (decode(text, shorter.data(), shorter.size()) != -1)
            Broken("a buffer one byte short refuses the text whole", text);
    }
    return decoded;
}

long DecodeBase64(std::string_view text, char* dest, std::size_t size) {
    CBase64 codec;
    return codec.DecodeString(text.data(), text.size(), dest, size);
}

long DecodeQuoted(std::string_view text, char* dest, std::size_t size) {
    CQuotedPrintable codec;
    return codec.DecodeLine(text.data(), text.size(), dest, size);
}

std::vector<std::string_view> Cut(std::string_view text, const std::vector<std::size_t>& cuts) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (std::size_t at : cuts) {
        pieces.push_back(text.substr(from, at - from));
        from = at;
    }
    pieces.push_back(text.substr(from));
    return pieces;
}

class Harness {
  public:
    void Run(std::string_view input) {
        uint32_t seed = 0;
        if (input.size() >= 2) {
            seed = static_cast<unsigned char>(input[0]) | static_cast<unsigned char>(input[1]) << 8;
            input.remove_prefix(2);
        }
        const auto pieces = Cut(input, CutPoints(seed, input.size(), 1 + seed % kMostCuts));
        Base64(input, pieces);
        QuotedPrintable(input, pieces);
    }

  private:
    void Base64(std::string_view text, const std::vector<std::string_view>& pieces) {
        const std::string line = CheckBufferSizes(text, DecodeBase64);
        if (WriteBase64({text}) != line)
            Broken("the Base64 writer gives what one-line decoding gives", text);
        if (WriteBase64(pieces) != line)
            Broken("the Base64 writer gives the same bytes for the text in pieces", text);
    }

    std::string WriteBase64(const std::vector<std::string_view>& chunks) {
        CBase64 codec;
        if (codec.Open(m_output.c_str(), CodecMode::Create, CodecDirection::Decode) != 0)
            Broken("the output file opens");
        for (std::string_view chunk : chunks)
            if (codec.Write(chunk.data(), chunk.size()) != static_cast<long>(chunk.size()))
                Broken("the Base64 writer takes every chunk whole");
        if (codec.Close() != 0) Broken("the output file closes");
        return ReadFile(m_output);
    }

    // The text as one line, then each piece as a line of its own.
    void QuotedPrintable(std::string_view text, const std::vector<std::string_view>& pieces) {
        CQuotedPrintable codec;
        if (codec.Open(m_output.c_str(), CodecMode::Create, CodecDirection::Decode) != 0)
            Broken("the output file opens");
        std::string decoded;
        auto line = [&](std::string_view text) {
            std::string bytes = CheckBufferSizes(text, DecodeQuoted);
            if (codec.WriteLine(text.data(), text.size()) != static_cast<long>(bytes.size()))
                Broken("the quoted-printable writer counts what line decoding gives", text);
            decoded += bytes;
        };
        line(text);
        for (std::string_view piece : pieces)
            line(piece);
        if (codec.Close() != 0) Broken("the output file closes");
        if (ReadFile(m_output) != decoded)
            Broken("the quoted-printable writer writes what line decoding gives", text);
    }

    PrivateFolder m_folder{"vellum-fuzz-codec"};
    const std::string m_output = m_folder.File("decoded");
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Harness harness;
    harness.Run(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
