// The seven mail settings, section "Mail Address" of the profile. They are read each time they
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

    // Every key reads as the empty text when it is missing.
    static MailSettings Read();
    // Writes all seven keys in the program's order, the password in its protected form;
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
