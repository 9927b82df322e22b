// SPDX-License-Identifier: MIT
// Numbered results: SMTP_LASTCODE gives the number of the last message's code, and the header's
// enum vellum16_code names every code of the catalogue by that number.
#include "support/fake_server.h"
#include "support/library_helpers.h"

#include "core/catalogue.h"
#include "core/msglog.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

using namespace vellum::test;
using vellum::MsgCode;

namespace {

struct Named {
    int32_t value;
    const char* name;
    MsgCode code;
};

#define NAMED(enumerator, code)                                                                    \
    { enumerator, #enumerator, MsgCode::code }
// One row for each entry of the catalogue: a new entry needs its enumerator in vellum16.h and its
// row here.
const Named kNamed[] = {
    NAMED(VELLUM16_E2000_NO_HANDLE, E2000),
    NAMED(VELLUM16_S2001_UNKNOWN_TYPE, S2001),
    NAMED(VELLUM16_S2002_UNKNOWN_MODE, S2002),
    NAMED(VELLUM16_S2003_OUT_OF_MEMORY, S2003),
    NAMED(VELLUM16_E2100_REFUSED, E2100),
    NAMED(VELLUM16_E2101_DATA_OPEN, E2101),
    NAMED(VELLUM16_E2102_DATA_FAILED, E2102),
    NAMED(VELLUM16_E2103_OUT_OF_SYNC, E2103),
    NAMED(VELLUM16_E2104_NO_SESSION, E2104),
    NAMED(VELLUM16_I2105_REPLY, I2105),
    NAMED(VELLUM16_E2106_INVALID_ADDRESS, E2106),
    NAMED(VELLUM16_E2107_NO_CONNECTION, E2107),
    NAMED(VELLUM16_E2108_LINE_BREAK, E2108),
    NAMED(VELLUM16_E1200_INVALID_HANDLE, E1200),
    NAMED(VELLUM16_E1201_NUMBER_NEEDED, E1201),
    NAMED(VELLUM16_E1202_FILE_OPEN, E1202),
    NAMED(VELLUM16_E0300_SYSTEM, E0300),
    NAMED(VELLUM16_E2301_SEVERED, E2301),
    NAMED(VELLUM16_W0302_TRUNCATED, W0302),
    NAMED(VELLUM16_E2303_SEND, E2303),
    NAMED(VELLUM16_I2304_CLOSED, I2304),
    NAMED(VELLUM16_E2305_NO_CONTROL, E2305),
    NAMED(VELLUM16_E2306_SOCKET, E2306),
    NAMED(VELLUM16_E2307_FILE, E2307),
    NAMED(VELLUM16_E2308_EMPTY_REPLY, E2308),
    NAMED(VELLUM16_E2400_ERROR, E2400),
    NAMED(VELLUM16_E2401_SOCKET_CREATE, E2401),
    NAMED(VELLUM16_E2402_CONNECT, E2402),
    NAMED(VELLUM16_E2403_INVALID_SOCKET, E2403),
    NAMED(VELLUM16_E2404_GETSOCKNAME, E2404),
    NAMED(VELLUM16_E2405_COMMUNICATION, E2405),
    NAMED(VELLUM16_E2406_REUSE_ADDRESS, E2406),
    NAMED(VELLUM16_E2407_LISTEN, E2407),
    NAMED(VELLUM16_E2408_ACCEPT_DATA, E2408),
    NAMED(VELLUM16_I2409_CONNECTION_CLOSED, I2409),
    NAMED(VELLUM16_E2410_SOCKET_VERSION, E2410),
    NAMED(VELLUM16_E2411_SETSOCKOPT, E2411),
    NAMED(VELLUM16_E2412_ACCEPT, E2412),
    NAMED(VELLUM16_E2413_BIND, E2413),
    NAMED(VELLUM16_E2414_UNKNOWN_HOST, E2414),
    NAMED(VELLUM16_E2110_SECURE_FAILED, E2110),
    NAMED(VELLUM16_E2111_NOT_OFFERED, E2111),
    NAMED(VELLUM16_E2112_AUTH_FAILED, E2112),
};
#undef NAMED

// Records the entry as the library would, with an argument of the right kind for each of its
// placeholders; false for a pattern of placeholders this does not know.
bool Record(MsgCode code) {
    std::string kinds;
    for (const char* f = vellum::CatalogueFormat(code); *f != '\0'; ++f) {
        if (*f != '%') continue;
        while (f[1] != '\0' && !std::isalpha(static_cast<unsigned char>(f[1])))
            ++f;
        kinds += *++f;
    }
    vellum::MsgLog().ClearLastMsg();
    if (kinds.empty())
        vellum::SetLastMsg(code);
    else if (kinds == "s")
        vellum::SetLastMsg(code, "text");
    else if (kinds == "ss")
        vellum::SetLastMsg(code, "text", "reason");
    else if (kinds == "d")
        vellum::SetLastMsg(code, 7);
    else if (kinds == "dd")
        vellum::SetLastMsg(code, 1, 0);
    else
        return false;
    return true;
}

} // namespace

// Each enumerator carries its entry's code in its name and that code's number as its value, and
// SMTP_LASTCODE reads the same number out of the message the library records.
TEST(MessageCodes, EveryCatalogueEntryHasItsNamedNumber) {
    std::set<MsgCode> named;
    for (const Named& row : kNamed) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(named.insert(row.code).second) << "named twice";
        ASSERT_TRUE(Record(row.code)) << vellum::CatalogueFormat(row.code);
        const std::string message = LastMsg();
        ASSERT_GE(message.size(), 5u);
        const std::string code = message.substr(0, 5);
        EXPECT_EQ(std::string(row.name).rfind("VELLUM16_" + code + "_", 0), 0u) << message;
        EXPECT_EQ(row.value, std::stoi(code.substr(1))) << message;
        EXPECT_EQ(SMTP_LASTCODE(), row.value) << message;
        EXPECT_EQ(LastMsg(), message); // read, not changed
    }
    EXPECT_EQ(named.size(), vellum::CatalogueSize()) << "a catalogue entry has no name";
}

// Through real calls, the number follows whatever message the last call left.
TEST(MessageCodes, LastCodeFollowsTheLastCall) {
    FakeServer refusing;
    refusing.Send("554 go away\r\n").Reply("221 bye\r\n");
    EXPECT_EQ(SMTP_LOGINMAILPORT("127.0.0.1", refusing.Port(), "", "u", "d"), -1);
    EXPECT_EQ(SMTP_LASTCODE(), VELLUM16_E2104_NO_SESSION) << LastMsg();

    EXPECT_EQ(SMTP_NOOP(12345), -1);
    EXPECT_EQ(SMTP_LASTCODE(), VELLUM16_E2000_NO_HANDLE) << LastMsg();

    FakeServer server;
    server.Send("220 hi\r\n").Reply("250 hello\r\n").Reply("221 bye\r\n");
    const int32_t h = SMTP_LOGINMAILPORT("127.0.0.1", server.Port(), "", "u", "d");
    ASSERT_GT(h, 0) << LastMsg();
    EXPECT_EQ(SMTP_LASTCODE(), VELLUM16_I2105_REPLY) << LastMsg();
    EXPECT_EQ(SMTP_NOOP(h + 1), -1);
    EXPECT_EQ(SMTP_LASTCODE(), VELLUM16_E1200_INVALID_HANDLE) << LastMsg();

    // A call that records nothing leaves the message empty, and so no code.
    const int32_t pop3 = POP3_NEWHANDLE();
    ASSERT_GT(pop3, 0);
    EXPECT_EQ(LastMsg(), "");
    EXPECT_EQ(SMTP_LASTCODE(), VELLUM16_NO_CODE);
    EXPECT_EQ(POP3_GETMAILSIZE(pop3, 0), -1);
    EXPECT_EQ(SMTP_LASTCODE(), VELLUM16_E1201_NUMBER_NEEDED) << LastMsg();
    POP3_QUIT(pop3);
    EXPECT_EQ(SMTP_QUIT(h), 0);
    EXPECT_EQ(SMTP_LASTCODE(), VELLUM16_I2105_REPLY) << LastMsg();
}
