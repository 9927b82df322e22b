// SPDX-License-Identifier: MIT
// The catalogue as one table in code order, checked at compile time against the codes.
#include "core/catalogue.h"

#include <array>
#include <utility>

namespace vellum {
namespace {

// One row of the table. The code is there for the compile-time order check; a lookup goes by
// position and does not read it.
struct Entry {
    MsgCode code;
    // Holds only what CMsgLog::Record understands: literal text, "%%", "%d", and "%s" with an
    // optional "-" and precision. The precision caps an argument, so "%-.80s" lets at most 80
    // bytes of it into the message.
    const char* format;
};

// Rows follow the enumerators, not the printed numbers: E2110 to E2112 stand after E2414 because
// MsgCode lists them there. A new row takes the same place here as its enumerator has there.
constexpr Entry kCatalogue[] = {
    {MsgCode::E2000, "E2000 There is no opened handle"},
    {MsgCode::S2001, "S2001 internal error: unknown type %d"},
    {MsgCode::S2002, "S2002 %-.80s: unknown mode"},
    {MsgCode::S2003, "S2003 Out of memory"},
    {MsgCode::E2100, "E2100 %-.200s"},
    {MsgCode::E2101, "E2101 Error opening DATA channel. %-.80s"},
    {MsgCode::E2102, "E2102 Mail DATA failed. %-.80s"},
    {MsgCode::E2103, "E2103 Command out of sync."},
    {MsgCode::E2104, "E2104 Error establishing session with mail server"},
    {MsgCode::I2105, "I2105 %-.200s"},
    {MsgCode::E2106, "E2106 Invalid address: %-.80s"},
    {MsgCode::E2107, "E2107 No connection or connection severed."},
    {MsgCode::E2108, "E2108 Line break not allowed in %-.80s"},
    {MsgCode::E1200, "E1200 Invalid handle"},
    {MsgCode::E1201, "E1201 Syntax: pop3_GetMailSize requires mail message number > 0"},
    {MsgCode::E1202, "E1202 Error opening file: %-.80s"},
    {MsgCode::E0300, "E0300 System error"},
    {MsgCode::E2301, "E2301 Connection Severed by server"},
    {MsgCode::W0302, "W0302 Internal buffer not big enough, reply truncated"},
    {MsgCode::E2303, "E2303 Error sending \"%-.80s\", possible connection severed"},
    {MsgCode::I2304, "I2304 Session closed successfully"},
    {MsgCode::E2305, "E2305 No control connection established"},
    {MsgCode::E2306, "E2306 Error on socket: %-.80s"},
    {MsgCode::E2307, "E2307 Error opening file %-.80s: %-.80s"},
    {MsgCode::E2308, "E2308 Error reading reply. Reply buffer is Empty."},
    {MsgCode::E2400, "E2400 Error"},
    {MsgCode::E2401, "E2401 Error creating a socket: %-.80s"},
    {MsgCode::E2402, "E2402 Error connecting to %-.80s: %-.80s"},
    {MsgCode::E2403, "E2403 Error invalid socket(%-.80s) connected"},
    {MsgCode::E2404, "E2404 Error getsockname: %-.80s"},
    {MsgCode::E2405, "E2405 Error communicating with SMTP server"},
    {MsgCode::E2406, "E2406 Error setsockopt (reuse address)"},
    {MsgCode::E2407, "E2407 Error listening: %-.80s"},
    {MsgCode::E2408, "E2408 Error accepting DATA IN connection"},
    {MsgCode::I2409, "I2409 Connection closed"},
    {MsgCode::E2410, "E2410 Winsock %d.%d, need winsock.dll version 1.1 and above to run"},
    {MsgCode::E2411, "E2411 Error setsockopt: %-.80s"},
    {MsgCode::E2412, "E2412 Error accept: %-.80s"},
    {MsgCode::E2413, "E2413 Error binding: %-.80s"},
    {MsgCode::E2414, "E2414 Error unknown host: %-.80s"},
    {MsgCode::E2110, "E2110 Secure connection failed: %-.160s"},
    {MsgCode::E2111, "E2111 Server does not offer %-.80s"},
    {MsgCode::E2112, "E2112 Authentication failed. %-.160s"},
};

// Compares each row's code with its index: S2003 is enumerator 3, so it must be in row 3. Swapping
// two rows, or leaving one out before others, makes a later comparison fail.
constexpr bool InCodeOrder() {
    for (std::size_t i = 0; i < std::size(kCatalogue); ++i)
        if (static_cast<std::size_t>(kCatalogue[i].code) != i) return false;
    return true;
}
// CatalogueFormat indexes without searching, so a misplaced row would give the wrong text for a
// code; here it stops the build instead.
static_assert(InCodeOrder(), "catalogue rows must follow the MsgCode order");

} // namespace

const char* CatalogueFormat(MsgCode code) {
    auto index = static_cast<std::size_t>(code);
    // A value past the last row gets the general text instead of a read outside the table. So does
    // a negative one, which the cast turns into a huge index.
    return index < std::size(kCatalogue) ? kCatalogue[index].format : "E2400 Error";
}

std::size_t CatalogueSize() {
    // Counted from the rows, so it follows the table without a number to maintain.
    return std::size(kCatalogue);
}

} // namespace vellum
