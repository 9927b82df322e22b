// SPDX-License-Identifier: MIT
// The mail settings in the profile and the host:port split. Apart from MAIL SETUP because every
// mail command reads them afresh.
#include "mail_settings.h"

#include "password_store.h"
#include "profile.h"

namespace quillet {

namespace {

constexpr char kSection[] = "Mail Address";

// Write encodes with toUtf8, so text outside ASCII comes back unchanged.
QString Value(const CPrivateProfile& profile, const char* key) {
    return QString::fromUtf8(profile.Read(kSection, key));
}

} // namespace

MailSettings MailSettings::Read() {
    const CPrivateProfile profile(ProfilePath());
    MailSettings settings;
    settings.smtpHost = Value(profile, "Smtp Host");
    settings.pop3Host = Value(profile, "Pop3 Host");
    settings.domain = Value(profile, "Domain");
    settings.userName = Value(profile, "User Name");
    settings.smtpId = Value(profile, "Smtp id");
    settings.pop3Id = Value(profile, "Pop3 id");
    // Write builds its store from the same profile path, so a password protected there is revealed
    // here by a store set up the same way.
    const CPasswordStore store(profile.Path());
    settings.pop3Passwd = QString::fromUtf8(store.Reveal(profile.Read(kSection, "Pop3 passwd")));
    settings.smtpSecurity = SecurityFromName(Value(profile, "Smtp security"));
    settings.pop3Security = SecurityFromName(Value(profile, "Pop3 security"));
    settings.smtpUser = Value(profile, "Smtp user");
    settings.smtpPasswd = QString::fromUtf8(store.Reveal(profile.Read(kSection, "Smtp passwd")));
    settings.caFile = Value(profile, "CA file");
    return settings;
}

// Both passwords are protected before the first key is written, so a failure there returns with
// the profile's keys untouched.
bool MailSettings::Write(QString* error) const {
    CPrivateProfile profile(ProfilePath());
    const CPasswordStore store(profile.Path());
    QByteArray protectedPassword;
    if (!store.Protect(pop3Passwd.toUtf8(), &protectedPassword, error)) return false;
    QByteArray protectedSmtpPassword;
    // An empty SMTP password skips Protect and leaves the array empty, which makes optional() drop
    // the key. The POP3 password is protected and written even when empty.
    if (!smtpPasswd.isEmpty() && !store.Protect(smtpPasswd.toUtf8(), &protectedSmtpPassword, error))
        return false;
    profile.Write(kSection, "Domain", domain.toUtf8());
    profile.Write(kSection, "Smtp id", smtpId.toUtf8());
    profile.Write(kSection, "User Name", userName.toUtf8());
    profile.Write(kSection, "Pop3 Host", pop3Host.toUtf8());
    profile.Write(kSection, "Pop3 id", pop3Id.toUtf8());
    profile.Write(kSection, "Pop3 passwd", protectedPassword);
    profile.Write(kSection, "Smtp Host", smtpHost.toUtf8());
    // Removing the key on an empty value clears what an earlier save left behind, so a setting
    // that is switched off does not come back at the next Read.
    auto optional = [&](const char* key, const QByteArray& value) {
        if (value.isEmpty())
            profile.Remove(kSection, key);
        else
            profile.Write(kSection, key, value);
    };
    // kNone has to be turned into an empty value first, because SecurityName would give "None" and
    // the key would be written.
    optional("Smtp security",
             smtpSecurity == kNone ? QByteArray() : SecurityName(smtpSecurity).toUtf8());
    optional("Pop3 security",
             pop3Security == kNone ? QByteArray() : SecurityName(pop3Security).toUtf8());
    optional("Smtp user", smtpUser.toUtf8());
    optional("Smtp passwd", protectedSmtpPassword);
    optional("CA file", caFile.toUtf8());
    return profile.Save(error);
}

QString MailSettings::SecurityName(int security) {
    switch (security) {
    case kStartTls:
        return QStringLiteral("STARTTLS");
    case kTls:
        return QStringLiteral("TLS");
    default:
        return QStringLiteral("None");
    }
}

// Case and outer spaces do not count: " starttls " gives kStartTls, while "None", an empty text or
// an unknown word falls through to kNone.
int MailSettings::SecurityFromName(const QString& name) {
    for (const int security : {kStartTls, kTls})
        if (name.trimmed().compare(SecurityName(security), Qt::CaseInsensitive) == 0)
            return security;
    return kNone;
}

HostAndPort SplitHost(const QString& setting) {
    const QString text = setting.trimmed();
    const qsizetype colon = text.lastIndexOf(u':');
    // Exactly one colon followed by digits: a host and a port.
    if (colon > 0 && text.indexOf(u':') == colon) {
        bool number = false;
        const int port = text.mid(colon + 1).toInt(&number);
        if (number && port > 0 && port < 65536) return {text.left(colon), port};
    }
    return {text, 0};
}

} // namespace quillet
