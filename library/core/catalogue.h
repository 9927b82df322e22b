// SPDX-License-Identifier: MIT
// The fixed catalogue of coded messages that the last message is drawn from.
#pragma once

#include <cstddef>

namespace vellum {

// Public numbering: codes are only ever added, never renumbered or removed.
enum class MsgCode {
    // library group
    E2000,
    S2001,
    S2002,
    S2003,
    // conversation group
    E2100,
    E2101,
    E2102,
    E2103,
    E2104,
    I2105,
    E2106,
    E2107,
    E2108,
    // call group
    E1200,
    E1201,
    E1202,
    // connection group
    E0300,
    E2301,
    W0302,
    E2303,
    I2304,
    E2305,
    E2306,
    E2307,
    E2308,
    // socket group
    E2400,
    E2401,
    E2402,
    E2403,
    E2404,
    E2405,
    E2406,
    E2407,
    E2408,
    I2409,
    E2410,
    E2411,
    E2412,
    E2413,
    E2414,
    // secure sessions (added after the socket group: codes keep their numbers)
    E2110,
    E2111,
    E2112,
};

// The entry's format text, code first ("E2000 There is no opened handle").
const char* CatalogueFormat(MsgCode code);
// Number of entries: the codes are MsgCode 0 up to it.
std::size_t CatalogueSize();

} // namespace vellum
