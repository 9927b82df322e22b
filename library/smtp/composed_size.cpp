// SPDX-License-Identifier: MIT
// The size of a composed mail's data phase, known before it is sent, for the progress hook: the
// same filter the data goes through, run over the library's own texts, and the Base64 size of
// each attachment from its file's size.
#include "smtp/attachment.h"
#include "smtp/smtp_session.h"

#include <algorithm>
#include <string>
#include <sys/stat.h>

namespace vellum {
namespace {

// What the end-of-data mark adds (CloseData sends it).
constexpr int64_t kEndOfDataBytes = 5;

// 76-character lines of 57 bytes each, every line with CR LF (CBase64's reader).
int64_t Base64Bytes(int64_t raw) {
    return 4 * ((raw + 2) / 3) + 2 * ((raw + 56) / 57);
}

} // namespace

int64_t CSmtp::ComposedSize(std::string_view textPart, std::string_view boundary) const {
    CDataFilter filter;
    std::string scratch;
    int64_t total = 0;
    auto filtered = [&](std::string_view text) {
        // In slices, so a long body is never held twice.
        constexpr std::size_t kSlice = 16 * 1024;
        while (!text.empty()) {
            std::size_t take = std::min(kSlice, text.size());
            scratch.clear();
            filter.Filter(text.substr(0, take), scratch);
            total += static_cast<int64_t>(scratch.size());
            text.remove_prefix(take);
        }
    };
    filtered(textPart);
    if (!m_attachments.empty()) {
        const std::string delimiter = "--" + std::string(boundary);
        for (const auto& attachment : m_attachments) {
            // Content sent as it is goes through the filter: its size is known only once read.
            if (attachment->encode == 0) return -1;
            struct stat info {};
            if (::stat(attachment->path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
            filtered(delimiter + "\r\n");
            filtered(PartHeader(*attachment));
            const int64_t encoded = Base64Bytes(static_cast<int64_t>(info.st_size));
            total += encoded;
            if (encoded > 0) filter.Follow("\n");
        }
        filtered(delimiter + "--");
    }
    return total + kEndOfDataBytes;
}

} // namespace vellum
