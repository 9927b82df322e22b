// SPDX-License-Identifier: MIT
// The header block of a composed mail: Date lines from the clock, quoting and folding rules.
#include "smtp/header_block.h"

#include "core/format.h"
#include "core/settings.h"
#include "core/text.h"
#include "smtp/header_words.h"
#include "smtp/smtp_session.h"

#include <cstdlib>

namespace vellum {
namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

std::tm LocalNow() {
    std::time_t now = std::time(nullptr);
    ::tzset(); // a TZ changed since the last call counts
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

// Taken for each Date line: an offset kept for the library's life goes wrong across a
// daylight-saving change.
std::string ZoneOffset(const std::tm& local) {
    long minutes = local.tm_gmtoff / 60;
    char sign = minutes < 0 ? '-' : '+';
    minutes = std::labs(minutes);
    return Format(32, "%c%.2ld%.2ld", sign, minutes / 60, minutes % 60);
}

std::string DateValue(const std::tm& local, std::string_view zone) {
    std::string zoneText = zone.empty() ? ZoneOffset(local) : std::string(zone);
    int weekDay = local.tm_wday >= 0 && local.tm_wday < 7 ? local.tm_wday : 0;
    int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
    return Format(256, "%s, %d %s %d %.2d:%.2d:%.2d ", kDays[weekDay], local.tm_mday,
                  kMonths[month], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec) +
           zoneText;
}

std::string QuotedString(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

bool FoldedTextSafe(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\r' && c != '\n') continue;
        bool folding = c == '\r' && i + 2 < text.size() && text[i + 1] == '\n' &&
                       (text[i + 2] == ' ' || text[i + 2] == '\t');
        if (!folding) return false;
        i += 2;
    }
    return true;
}

std::string CSmtp::HeaderBlock(const std::tm& local) const {
    std::string block = "From: " + m_from + "\r\n";
    block += "To: " + m_to + "\r\n";
    if (!m_cc.empty()) block += "CC: " + m_cc + "\r\n";
    if (KindOf(m_subject) == TextKind::Ascii) {
        block += "Subject: " + m_subject + "\r\n";
    } else {
        // Encoded words carry the text whole, so folds the caller made are taken out first.
        std::string unfolded;
        for (std::size_t i = 0; i < m_subject.size(); ++i) {
            if (m_subject[i] == '\r' && i + 1 < m_subject.size() && m_subject[i + 1] == '\n')
                ++i;
            else
                unfolded += m_subject[i];
        }
        block +=
            "Subject: " + EncodedWords(unfolded, std::string_view("Subject: ").size()) + "\r\n";
    }
    if (!m_date.empty())
        block += "Date: " + m_date + "\r\n";
    else
        block += "Date: " + DateValue(local, Settings().timeZone) + "\r\n";
    return block;
}

} // namespace vellum
