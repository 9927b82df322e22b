// SPDX-License-Identifier: MIT
// Message sizes from LIST answers and RETR status lines.
#include "pop3/listed_sizes.h"

#include "core/text.h"

#include <charconv>

namespace vellum {
namespace {

// A decimal number at the start of text, with what follows it; false when there is none.
bool LeadingNumber(std::string_view& text, int64_t& value) {
    const char* end = text.data() + text.size();
    // from_chars skips no blanks and reports a number too large for int64_t as an error, but it
    // accepts a minus sign, hence the check for negative values. On failure text stays as it was.
    auto [next, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || value < 0) return false;
    text.remove_prefix(static_cast<std::size_t>(next - text.data()));
    return true;
}

} // namespace

void CListedSizes::Note(int32_t number, int64_t size) {
    if (number > 0 && size >= 0) m_sizes[number] = size;
}

void CListedSizes::NoteListing(std::string_view listing) {
    while (!listing.empty()) {
        std::size_t end = listing.find('\n');
        std::string_view line = Trim(listing.substr(0, end));
        // A last line without a line feed takes all that is left, so the loop ends.
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
        int64_t number = 0;
        int64_t size = 0;
        // A status line or the closing dot has no leading number and is passed over; "2 1200"
        // leaves " 1200" for the size.
        if (!LeadingNumber(line, number) || line.empty() || line.front() != ' ') continue;
        line = Trim(line);
        // The range is checked before the cast, which could otherwise turn a huge number into that
        // of another message.
        if (LeadingNumber(line, size) && number <= INT32_MAX)
            Note(static_cast<int32_t>(number), size);
    }
}

int64_t CListedSizes::Expected(int32_t number, std::string_view statusLine) const {
    std::string_view rest = statusLine;
    int64_t octets = 0;
    if (rest.starts_with("+OK ")) {
        rest = Trim(rest.substr(4));
        // "+OK 120 octets" gives 120; "+OK 120" alone lacks the word, so the listed size decides.
        if (LeadingNumber(rest, octets) && rest.starts_with(" ") &&
            SameText(Trim(rest).substr(0, 6), "octets"))
            return octets;
    }
    auto found = m_sizes.find(number);
    return found == m_sizes.end() ? -1 : found->second;
}

} // namespace vellum
