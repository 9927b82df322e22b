// SPDX-License-Identifier: MIT
// The header block of a composed mail and its Date line.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace vellum {

// The local time now, from the C run time (so TZ is honoured).
std::tm LocalNow();
// The zone of a local time as a sign and four digits hhmm ("+0100", "-0500", "+0530").
std::string ZoneOffset(const std::tm& local);
// "Tue, 5 Mar 1996 14:03:09 +0100": the given zone text, or the local time's own offset when it
// is empty.
std::string DateValue(const std::tm& local, std::string_view zone);
// A quoted string with \ and " escaped, so a name cannot break the header line it goes into.
std::string QuotedString(std::string_view text);
// A header text that may be folded: every CR or LF must belong to a CR LF followed by a space or
// a tab.
bool FoldedTextSafe(std::string_view text);

} // namespace vellum
