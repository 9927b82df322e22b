// SPDX-License-Identifier: MIT
// The message sizes a POP3 session has been told (LIST, LIST n), kept so that a retrieval knows
// how large its message is before it arrives.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace vellum {

class CListedSizes {
  public:
    // A new log-in: the numbers may name other messages now.
    void Forget() { m_sizes.clear(); }
    void Note(int32_t number, int64_t size);
    // The lines of a LIST answer ("n size" with CR LF each).
    void NoteListing(std::string_view listing);
    // The size of message `number` as its RETR status line ("+OK N octets") gives it, else as
    // listed; -1 when neither says.
    int64_t Expected(int32_t number, std::string_view statusLine) const;

  private:
    std::unordered_map<int32_t, int64_t> m_sizes;
};

} // namespace vellum
