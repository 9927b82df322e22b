// SPDX-License-Identifier: MIT
// Mail files the viewer tests read.
#pragma once

#include <QByteArray>

namespace quillet::test {

inline const QByteArray kPlainMail = "From: Ann Smith <ann@example.com>\r\n"
                                     "To: joe@example.com\r\n"
                                     "Subject: Plain words\r\n"
                                     "Date: Tue, 5 Mar 1996 14:03:09 +0100\r\n"
                                     "Content-Type: text/plain\r\n"
                                     "\r\n"
                                     "Hello Joe,\r\n"
                                     "second line\r\n";

// A text part without a name, a zip named in its Content-Type, a PDF named only in its
// Content-Disposition (as most mailers do today).
inline const QByteArray kMultipartMail =
    "From: Ann Smith <ann@example.com>\r\n"
    "To: joe@example.com\r\n"
    "Subject: Parts\r\n"
    "Date: Wed, 6 Mar 1996 09:00:00 +0100\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n"
    "\r\n"
    "This is a multi-part message in MIME format.\r\n"
    "--XYZ\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "The body text.\r\n"
    "--XYZ\r\n"
    "Content-Type: application/zip; name=\"a.zip\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "UEsDBAoAAAAAAA==\r\n"
    "--XYZ\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--XYZ--\r\n";

inline const QByteArray kZipBytes = QByteArray("PK\x03\x04\x0a\x00\x00\x00\x00\x00", 10);

// The first part carries a name: no body is shown until a text line is chosen.
inline const QByteArray kNamedFirstPartMail = "From: ann@example.com\r\n"
                                              "Subject: Named\r\n"
                                              "MIME-Version: 1.0\r\n"
                                              "Content-Type: multipart/mixed; boundary=b1\r\n"
                                              "\r\n"
                                              "--b1\r\n"
                                              "Content-Type: text/plain; name=\"notes.txt\"\r\n"
                                              "\r\n"
                                              "Notes inside.\r\n"
                                              "--b1--\r\n";

} // namespace quillet::test
