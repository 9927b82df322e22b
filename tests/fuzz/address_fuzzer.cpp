// SPDX-License-Identifier: MIT
// The recipient-list parser over any list: addresses are taken until the end of the list or the
// first malformed one. Each address taken must move the parser on (a list has fewer addresses
// than characters), and from a well-formed list no line break reaches a RCPT TO line or the
// header.
#include "fuzz_support.h"

#include "smtp/address_parser.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace vellum::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view list(reinterpret_cast<const char*>(data), size);
    vellum::CAddressParser parser(list);
    const bool wellFormed = parser.WellFormed();
    std::size_t taken = 0;
    while (!parser.AtEnd()) {
        if (parser.NextAddress() != 0) break;
        if (++taken > list.size()) Broken("each address takes at least one character", list);
        if (parser.Address().empty()) Broken("an address taken is not empty", list);
        if (wellFormed && (parser.Address().find_first_of("\r\n") != std::string::npos ||
                           parser.HeaderForm().find_first_of("\r\n") != std::string::npos))
            Broken("a well-formed list gives no line break", list);
    }
    return 0;
}
