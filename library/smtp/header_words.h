// SPDX-License-Identifier: MIT
// Header texts with bytes above 127 in the forms a header may carry them: encoded words
// (RFC 2047) for the subject, display names and old readers' name parameters, and extended
// parameters (RFC 2231) for file names. ASCII texts never come here: their lines stay as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellum {

// The text as encoded words in UTF-8 (or "unknown-8bit" for other 8-bit bytes), Q or B
// whichever is shorter, each at most 75 characters and never splitting a character. The words
// are folded with CR LF and a blank so that no line exceeds 78 characters, where `used`
// characters already stand on the line of the first word.
std::string EncodedWords(std::string_view text, std::size_t used);

// `name*=UTF-8''value` with the value percent-encoded, or, when that would make a long line,
// its numbered continuations (`name*0*=UTF-8''…;` CR LF blank `name*1*=…`).
std::string ExtendedParameter(std::string_view name, std::string_view value);

} // namespace vellum
