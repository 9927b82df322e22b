// SPDX-License-Identifier: MIT
// Formatting cut to an area: the formats the library formats itself (the message catalogue's
// and the trace's) give what printf gives, cut where printf cuts; the others are printf's.
#include "core/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Format against snprintf into the same area, for one format and its arguments.
#define EXPECT_AS_PRINTF(area, ...)                                                                \
    do {                                                                                           \
        std::vector<char> want(area);                                                              \
        std::snprintf(want.data(), want.size(), __VA_ARGS__);                                      \
        EXPECT_EQ(vellum::Format(area, __VA_ARGS__), std::string(want.data()))                     \
            << "area " << (area) << ": " << #__VA_ARGS__;                                          \
    } while (0)

TEST(Format, AsPrintfForEveryArea) {
    // The reply is 306 characters long, so `%-.200s` cuts it whatever the area, while an area of
    // 1024 takes it whole through a plain `%s`.
    const std::string reply = "250 " + std::string(300, 'r') + "\r\n";
    // The explicit length of 9 keeps the NUL and the four bytes from there on in the string, but
    // `c_str()` hands them to a C format, which stops at the NUL and gives "E2100 550 a".
    const std::string withNul("550 a\0b\r\n", 9);
    // An area counts the terminating NUL: area 1 leaves room for no text at all, and area 201
    // holds 200 characters. The 206 characters of the first format below are therefore cut at 201
    // and whole at 256.
    for (std::size_t area : {1u, 2u, 5u, 8u, 13u, 81u, 100u, 201u, 256u, 1024u}) {
        EXPECT_AS_PRINTF(area, "I2105 %-.200s", reply.c_str());
        EXPECT_AS_PRINTF(area, "I2105 %-.200s", "");
        EXPECT_AS_PRINTF(area, "E2100 %-.200s", withNul.c_str());
        EXPECT_AS_PRINTF(area, "E2402 Error connecting to %-.80s: %-.80s", reply.c_str(), "x");
        EXPECT_AS_PRINTF(area, "E2303 Error sending \"%-.80s\", possible connection severed",
                         "NOOP\r\n");
        EXPECT_AS_PRINTF(area, "Set LastMsg: %s\n", reply.c_str());
        EXPECT_AS_PRINTF(area, "CSmtp:GetLine = %-.*s\n", 400, reply.c_str());
        // A precision passed as an argument: 3 gives "NOO", 0 gives nothing, and a negative one
        // counts as no precision, so -1 gives the whole "NOOP".
        EXPECT_AS_PRINTF(area, "cmd = %.*s\n", 3, "NOOP");
        EXPECT_AS_PRINTF(area, "cmd = %.*s\n", 0, "NOOP");
        EXPECT_AS_PRINTF(area, "cmd = %.*s\n", -1, "NOOP");
        // A point without digits means precision 0, so the result is "||ab".
        EXPECT_AS_PRINTF(area, "%.s|%.0s|%.2s", "abc", "abc", "abc");
        EXPECT_AS_PRINTF(area, "Command: m_soc = %d, rc = %d, code = %d\n", 7, -1, INT_MIN);
        EXPECT_AS_PRINTF(area, "CPop3::Query. rc = %ld\n", LONG_MIN);
        EXPECT_AS_PRINTF(area, "Total bytes = %ld\n", LONG_MAX);
        EXPECT_AS_PRINTF(area, "Xsoc:recv: begin, buffer len = %zu, sec = %d\n", SIZE_MAX, 60);
        EXPECT_AS_PRINTF(area, "%zu%d%ld", std::size_t{0}, 0, 0L);
        EXPECT_AS_PRINTF(area, "100%% of %s%%", "it");
        EXPECT_AS_PRINTF(area, "E2103 Command out of sync.");
        // Left to printf: widths, other conversions, precisions of numbers.
        EXPECT_AS_PRINTF(area, "%c%.2ld%.2ld", '+', 5L, 30L);
        EXPECT_AS_PRINTF(area, "___boundary__qv_%d%d%d.%2d%2d%2d__", 1, 2, 3, 4, 5, 6);
        EXPECT_AS_PRINTF(area, "%5d|%-5d|%x|%u", 42, 42, 255u, 7u);
        EXPECT_AS_PRINTF(area, "%10s|%-10s|", "ab", "cd");
    }
}

// Area 0 has no room even for the NUL. It is checked apart from the macro, whose comparison buffer
// would have no element to read a string from.
TEST(Format, NoAreaGivesNothing) {
    EXPECT_EQ(vellum::Format(0, "%s", "text"), "");
}

} // namespace
