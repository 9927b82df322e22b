// The mail settings in the profile and the host:port split. Apart from MAIL SETUP because every
// mail command reads them afresh.
#include "mail_settings.h"

#include "password_store.h"
#include "profile.h"

namespace quillet {

namespace {

constexpr char kSection[] = "Mail Address";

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
    const CPasswordStore store(profile.Path());
    settings.pop3Passwd = QString::fromUtf8(store.Reveal(profile.Read(kSection, "Pop3 passwd")));
    return settings;
}

bool MailSettings::Write(QString* error) const {
    CPrivateProfile profile(ProfilePath());
    const CPasswordStore store(profile.Path());
    QByteArray protectedPassword;
    if (!store.Protect(pop3Passwd.toUtf8(), &protectedPassword, error)) return false;
    profile.Write(kSection, "Domain", domain.toUtf8());
    profile.Write(kSection, "Smtp id", smtpId.toUtf8());
    profile.Write(kSection, "User Name", userName.toUtf8());
    profile.Write(kSection, "Pop3 Host", pop3Host.toUtf8());
    profile.Write(kSection, "Pop3 id", pop3Id.toUtf8());
    profile.Write(kSection, "Pop3 passwd", protectedPassword);
    profile.Write(kSection, "Smtp Host", smtpHost.toUtf8());
    return profile.Save(error);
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
