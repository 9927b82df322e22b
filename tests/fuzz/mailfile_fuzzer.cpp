// SPDX-License-Identifier: MIT
// The stored-message reader through the exports, on a mail file that is the whole input: every
// header query, every part's attributes and header queries, reads of every part with buffer
// sizes taken from the input's first bytes, saves into a private folder, and the header-only
// scan of the same file.
//
// Besides what the sanitizers catch, two rules are checked:
//  - a query copied into a small buffer from a start position takes as much of the text as fits
//    and gives the characters left out as its result (copy-out rule; for the queries that read
//    the file again, only what a piece alone shows);
//  - a part read to its end gives the same bytes whatever the buffer's size, and saving it
//    writes those bytes.
#include "fuzz_support.h"

#include "vellum16.h"

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace vellum::fuzz;

namespace {

// Parts beyond these add run time, not paths.
constexpr int32_t kMostParts = 8;
constexpr int32_t kLargestRead = 65535;

const char* const kHeaderNames[] = {"Content-Type", "content-disposition", "X-Absent"};
struct Parameter {
    const char* header;
    const char* name;
};
const Parameter kParameters[] = {{"Content-Type", "boundary"},
                                 {"content-type", "NAME"},
                                 {"Content-Disposition", "filename"},
                                 {"Content-Type", ""}};

// Taken from the first bytes of the input, which stay part of the mail file.
struct Choices {
    int32_t smallRead = 1;   // 1..64
    int32_t mediumRead = 64; // 64..4159
    int32_t pieceSize = 1;   // 1..16, for the copy-out check
    int32_t pieceStart = 0;  // 0..23
};

Choices ChoicesFrom(std::string_view input) {
    auto byte = [&](std::size_t i) -> int32_t {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : 0;
    };
    Choices c;
    c.smallRead = 1 + (byte(0) & 0x3F);
    c.mediumRead = 64 + (byte(1) | byte(2) << 8) % 4096;
    c.pieceSize = 1 + byte(3) % 16;
    c.pieceStart = byte(4) % 24;
    return c;
}

// One copy-out call into a buffer of exactly `size` bytes on the heap, so that a write past its
// end is caught; `call(buffer, size, start)` is the export. The result and the buffer.
template <class Call>
std::pair<int32_t, std::vector<char>> CopyInto(int32_t size, int32_t start, Call&& call) {
    std::vector<char> buffer(static_cast<std::size_t>(size), '\x7F');
    int32_t result = call(buffer.data(), size, start);
    return {result, std::move(buffer)};
}

// Runs a query into one byte, which gives the length of its whole text, and as a piece from a
// start position, whose result and terminating zero must agree with that length.
template <class Call> void CheckQuery(const Choices& c, Call&& call) {
    auto [length, probe] = CopyInto(1, 0, call);
    if (probe[0] != '\0') Broken("a copy into one byte is the empty text");
    auto [left, piece] = CopyInto(c.pieceSize, c.pieceStart, call);
    if (length < 0) {
        if (left != length || piece[0] != '\0')
            Broken("a query that fails gives the same result and an empty buffer for any buffer");
        return;
    }
    const int32_t rest = std::max(0, length - c.pieceStart);
    const int32_t copied = std::min(rest, c.pieceSize - 1);
    if (left != rest - copied) Broken("the result of a piece counts the characters left out");
    // The text may hold NUL bytes of its own, so only the zero after the piece is looked for.
    if (piece[static_cast<std::size_t>(copied)] != '\0')
        Broken("a piece is followed by its terminating zero");
}

// A query as a piece only: what the copy-out rule says without knowing the whole text.
template <class Call> void CheckPiece(const Choices& c, Call&& call) {
    auto [left, piece] = CopyInto(c.pieceSize, c.pieceStart, call);
    if (left < -1) Broken("a query gives -1 or the characters left out");
    if (left != 0 && piece[left < 0 ? 0 : piece.size() - 1] != '\0')
        Broken("a piece that left characters out fills the buffer and ends in its zero");
}

// Reads the open part to its end with one buffer size; the bytes read.
std::string ReadToEnd(int32_t handle, int32_t size) {
    // The largest buffer is made once: filling 64 KiB for every read would cost more than it.
    static const auto largest = std::make_unique_for_overwrite<char[]>(kLargestRead);
    std::vector<char> small(size < kLargestRead ? static_cast<std::size_t>(size) : 0);
    char* buffer = size < kLargestRead ? small.data() : largest.get();
    std::string bytes;
    for (int32_t got; (got = POP3_READATTACHED(handle, buffer, size)) > 0;) {
        if (got > size) Broken("a read gives at most the buffer's size");
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

void QueryHeaderFields(int32_t h, const Choices& c) {
    using Field = int32_t (*)(int32_t, char*, int32_t, int32_t);
    for (Field field :
         {POP3_GETMAILFROM, POP3_GETMAILTO, POP3_GETMAILCC, POP3_GETMAILSUBJECT, POP3_GETMAILDATE})
        CheckQuery(c, [&](char* b, int32_t n, int32_t s) { return field(h, b, n, s); });
}

// The stored header from an offset (its result counts header bytes, not the copy-out rule's).
void ReadMailHeader(int32_t h, const Choices& c) {
    for (int32_t offset : {0, c.pieceStart, -1}) {
        std::vector<char> buffer(static_cast<std::size_t>(c.mediumRead));
        POP3_GETMAILHEADER(h, buffer.data(), c.mediumRead, offset);
    }
}

void QueryPart(int32_t h, int32_t part, const Choices& c) {
    using Attribute = int32_t (*)(int32_t, int32_t, char*, int32_t, int32_t);
    for (Attribute attribute : {POP3_GETATTACHEDNAME, POP3_GETATTACHEDTYPE, POP3_GETDISPOSITIONTYPE,
                                POP3_GETDISPOSITIONFNAME})
        CheckQuery(c, [&](char* b, int32_t n, int32_t s) { return attribute(h, part, b, n, s); });
    // These read the part's header from the file again on every call: one call each.
    CheckPiece(
        c, [&](char* b, int32_t n, int32_t s) { return POP3_GETPARTHEADERS(h, part, b, n, s); });
    for (const char* name : kHeaderNames) {
        CheckPiece(c, [&](char* b, int32_t n, int32_t s) {
            return POP3_GETHEADERFIELD(h, part, name, b, n, s);
        });
        CheckPiece(c, [&](char* b, int32_t n, int32_t s) {
            return POP3_GETHEADERTYPE(h, part, name, b, n, s);
        });
    }
    for (const Parameter& p : kParameters)
        CheckPiece(c, [&](char* b, int32_t n, int32_t s) {
            return POP3_GETPARMVALUE(h, part, p.header, p.name, b, n, s);
        });
}

// The part's decoded bytes, read with the largest buffer, and the same again with smaller ones.
std::string ReadPart(int32_t h, int32_t part, const Choices& c) {
    if (POP3_OPENATTACHED(h, part) != 0) Broken("an existing part opens");
    const std::string whole = ReadToEnd(h, kLargestRead);
    for (int32_t size : {c.smallRead, c.mediumRead}) {
        if (POP3_OPENATTACHED(h, part) != 0) Broken("a part that opened once opens again");
        if (ReadToEnd(h, size) != whole)
            Broken("a part read in smaller pieces gives the same bytes", whole);
    }
    return whole;
}

class Harness {
  public:
    Harness() : m_home(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

    void Run(std::string_view input) {
        const Choices c = ChoicesFrom(input);
        const std::string mailFile = m_mail.File("message.eml");
        WriteFile(mailFile, input);

        int32_t h = POP3_NEWHANDLE();
        if (h <= 0) Broken("a new POP3 session has a handle");
        if (POP3_OPENMAILFILE(h, mailFile.c_str()) != 0) Broken("an existing mail file opens");
        QueryHeaderFields(h, c);
        ReadMailHeader(h, c);

        const int32_t count = POP3_GETATTACHCOUNT(h);
        const int32_t last = std::min(count, kMostParts);
        // Parts 0 and count + 1 do not exist.
        for (int32_t part : {0, count + 1})
            QueryPart(h, part, c);
        for (int32_t part = 1; part <= last; ++part)
            QueryPart(h, part, c);
        std::vector<std::string> decoded;
        for (int32_t part = 1; part <= last; ++part)
            decoded.push_back(ReadPart(h, part, c));
        if (POP3_OPENREADBODYTEXT(h) == 0) {
            std::vector<char> buffer(static_cast<std::size_t>(c.smallRead));
            while (POP3_READBODYTEXT(h, buffer.data(), c.smallRead) > 0) {
            }
        }
        SaveParts(h, decoded);

        // The header-only scan replaces the stored message with the header of the same file.
        POP3_QUICKSCANFILE(h, mailFile.c_str());
        QueryHeaderFields(h, c);
        POP3_GETATTACHCOUNT(h);
        POP3_QUIT(h);
        m_saves.Clear();
    }

  private:
    // Saves each part under a name of the harness's, then again under that name without the
    // overwrite flag, then under its own name.
    void SaveParts(int32_t h, const std::vector<std::string>& decoded) {
        const int32_t last = static_cast<int32_t>(decoded.size());
        for (int32_t part = 1; part <= last; ++part) {
            const std::string named = m_saves.File("part-" + std::to_string(part));
            if (POP3_SAVEATTACHEDTO(h, part, named.c_str(), 1) == 0 &&
                ReadFile(named) != decoded[static_cast<std::size_t>(part - 1)])
                Broken("a saved part holds what reading it gives", ReadFile(named));
            // The name exists now: without an ask hook the answer is No.
            POP3_SAVEATTACHEDTO(h, part, named.c_str(), 0);
        }
        // Under its own name a part is saved in the current folder: the private one, for now.
        if (::chdir(m_saves.Path().c_str()) != 0) Broken("the save folder can be entered");
        for (int32_t part = 1; part <= last; ++part)
            POP3_SAVEATTACHEDTO(h, part, "", 1);
        if (::fchdir(m_home) != 0) Broken("the starting folder can be entered again");
    }

    PrivateFolder m_mail{"vellum-fuzz-mail"};
    PrivateFolder m_saves{"vellum-fuzz-saves"};
    int m_home;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TraceWhenAsked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Harness harness;
    harness.Run(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
