// SPDX-License-Identifier: MIT
// CAddressParser: splits a recipient list into the address for RCPT TO and the text for the
// header, by a small state machine over character classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellum {

class CAddressParser {
  public:
    // Final codes of one run of the state machine.
    static constexpr int16_t kEnd = -1;         // end in state 0, or inside an unclosed quote
    static constexpr int16_t kBareWord = -100;  // a bare word ended (comma or end)
    static constexpr int16_t kQuoted = -200;    // a quoted name ended, or a comma was last
    static constexpr int16_t kCommaMore = -313; // a comma followed by more text

    // The list must outlive the parser: tokens and addresses are views into it where they can be.
    explicit CAddressParser(std::string_view list);

    // A line break would reach the command line or the header: such a list is malformed as a
    // whole, before any of its addresses is read.
    bool WellFormed() const;

    // 0 when an address was read, -1 when the list is malformed. Address and HeaderForm are
    // valid until the next call.
    int16_t NextAddress();
    bool AtEnd() const { return m_position >= m_text.size(); }

    std::string_view Address() const { return m_address; }
    std::string_view HeaderForm() const { return m_headerForm; }

  private:
    int16_t NextToken();
    // A bare word as address and header form; false when it holds no address at all.
    bool TakeBareWord();

    std::string_view m_text;
    std::size_t m_position = 0;
    std::string_view m_token;
    std::string_view m_address;
    std::string_view m_headerForm;
    // The texts that are not in the list as they stand: a bare address in brackets, a quoted
    // name joined to its address. Kept between addresses, so a list costs an allocation or two.
    std::string m_bracketed;
    std::string m_joined;
};

} // namespace vellum
