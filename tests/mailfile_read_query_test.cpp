// SPDX-License-Identifier: MIT
// Reading a part while asking about the message: a header query between two reads must leave the
// read where it was, as for a caller that shows a part's headers while it reads the part.
#include "vellum16.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vellum {
namespace {

const std::filesystem::path kMultipart =
    std::filesystem::path(VELLUM_SOURCE_DIR) / "tests" / "fixtures" / "mail" / "multipart.eml";

// Far more reads than any part of the fixture needs: a read that starts over ends here.
constexpr int kMostReads = 200;

using Query = void (*)(int32_t handle, int32_t part);

struct QueryCase {
    const char* name;
    Query query;
};

// The queries that take the part's header from the file again.
const QueryCase kQueries[] = {
    {"POP3_GETHEADERFIELD",
     [](int32_t h, int32_t part) {
         char buffer[256];
         POP3_GETHEADERFIELD(h, part, "Content-Type", buffer, sizeof buffer, 0);
     }},
    {"POP3_GETHEADERTYPE",
     [](int32_t h, int32_t part) {
         char buffer[256];
         POP3_GETHEADERTYPE(h, part, "Content-Transfer-Encoding", buffer, sizeof buffer, 0);
     }},
    {"POP3_GETPARMVALUE",
     [](int32_t h, int32_t part) {
         char buffer[256];
         POP3_GETPARMVALUE(h, part, "Content-Type", "charset", buffer, sizeof buffer, 0);
     }},
    {"POP3_GETPARTHEADERS",
     [](int32_t h, int32_t part) {
         char buffer[1024];
         POP3_GETPARTHEADERS(h, part, buffer, sizeof buffer, 0);
     }},
};

// The part read to its end in reads of `size`, with `query` asked about part `asked` after every
// read.
std::string ReadWithQueries(int32_t h, int32_t part, int32_t size, Query query, int32_t asked) {
    std::string bytes;
    EXPECT_EQ(POP3_OPENATTACHED(h, part), 0);
    std::string buffer(static_cast<std::size_t>(size), '\0');
    for (int reads = 0; reads < kMostReads; ++reads) {
        int32_t got = POP3_READATTACHED(h, buffer.data(), size);
        if (got <= 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
        if (query != nullptr) query(h, asked);
    }
    return bytes;
}

// A header query reloads the part's header through the reader's own file position and read
// buffer; between two reads it must leave both as they were, or an encoded part starts over
// after each query (the same line for ever) and an unencoded one goes on from the header.
TEST(MailfileReadQuery, QueryBetweenReadsLeavesTheReadInPlace) {
    int32_t h = POP3_NEWHANDLE();
    ASSERT_GT(h, 0);
    ASSERT_EQ(POP3_OPENMAILFILE(h, kMultipart.c_str()), 0);
    // Reads smaller than each body: 7bit text in 5 bytes, Base64 and quoted-printable a decoded
    // line (the Base64 lines give 57 bytes) at a time.
    const struct {
        int32_t part;
        int32_t size;
    } reads[] = {{1, 5}, {2, 60}, {3, 60}};
    for (const auto& r : reads) {
        const std::string unasked = ReadWithQueries(h, r.part, r.size, nullptr, 0);
        ASSERT_FALSE(unasked.empty()) << "part " << r.part;
        for (const QueryCase& c : kQueries) {
            for (int32_t asked : {r.part, r.part % 3 + 1}) {
                SCOPED_TRACE(std::string(c.name) + " on part " + std::to_string(asked) +
                             " while part " + std::to_string(r.part) + " is read");
                EXPECT_EQ(ReadWithQueries(h, r.part, r.size, c.query, asked), unasked);
            }
        }
    }
    POP3_QUIT(h);
}

} // namespace
} // namespace vellum
