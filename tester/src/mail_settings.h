// SPDX-License-Identifier: MIT
// The mail settings, section "Mail Address" of the profile: the seven of MAIL SETUP's fields and
// those of its "Secure connection" group. They are read each time they
// are needed, so a change saved in MAIL SETUP counts at the next mail command of every window.
#pragma once

#include <QString>

namespace quillet {

struct MailSettings {
    QString smtpHost;   // "Smtp Host"
    QString pop3Host;   // "Pop3 Host"
    QString domain;     // "Domain"
    QString userName;   // "User Name"
    QString smtpId;     // "Smtp id"
    QString pop3Id;     // "Pop3 id"
    QString pop3Passwd; // "Pop3 passwd", as the password itself (never as stored)

    // The secure connection; kept in the profile only when one is set, so a profile without
    // them stays as it was.
    enum Security { kNone = 0, kStartTls = 2, kTls = 3 }; // the library's security numbers
    int smtpSecurity = kNone;                             // "Smtp security": None, STARTTLS or TLS
    int pop3Security = kNone;                             // "Pop3 security"
    QString smtpUser;   // "Smtp user", the SMTP log-in (AUTH) when set
    QString smtpPasswd; // "Smtp passwd", sealed as the POP3 password
    QString caFile;     // "CA file": trust for the secure sessions, empty = the system's

    static QString SecurityName(int security);
    static int SecurityFromName(const QString& name); // None for an unknown name

    // Every key reads as the empty text when it is missing.
    static MailSettings Read();
    // Writes the seven keys in the program's order, then the secure ones that are set (the others
    // are removed), the passwords in their protected form;
    // false with the reason when nothing could be written.
    bool Write(QString* error) const;
};

// A host setting may name a port after a colon ("127.0.0.1:2525"); without one the library's
// service ports are used.
struct HostAndPort {
    QString host;
    int port = 0; // 0 = the service's own port
};
HostAndPort SplitHost(const QString& setting);

} // namespace quillet
