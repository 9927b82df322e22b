// SPDX-License-Identifier: MIT
// One file to be sent with a mail, with its part header lines worked out when it is added.
#pragma once

#include <cstdint>
#include <string>

namespace vellum {

struct CAttachment {
    std::string fileName;         // name parameter: the path without its directories
    std::string path;             // as given, white space removed at both ends
    std::string contentTypeLine;  // complete header line with CR LF
    std::string dispositionLine;  // extended file name of a non-ASCII name, or empty
    std::string subtype;          // as given
    std::string transferEncoding; // "Content-Transfer-Encoding: base64\r\n" or empty
    int16_t encode = 0;           // non-zero: sent in Base64
};

// The header of the attachment's part, with the empty line that ends it.
inline std::string PartHeader(const CAttachment& attachment) {
    return attachment.contentTypeLine + attachment.dispositionLine + attachment.transferEncoding +
           "\r\n";
}

} // namespace vellum
