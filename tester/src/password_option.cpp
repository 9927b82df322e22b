// SPDX-License-Identifier: MIT
// Sealing a password into the profile from the command line, without a window or the library.
#include "password_option.h"

#include "password_store.h"
#include "profile.h"

#include <QByteArray>
#include <QStringList>

#include <sodium.h>

namespace quillet {

namespace {

constexpr char kOption[] = "--store-password";
constexpr char kSection[] = "Mail Address";
// Only the keys the program reads as sealed passwords: anything else would be stored where no
// reader opens it.
const QStringList kKeys = {QStringLiteral("Pop3 passwd"), QStringLiteral("Smtp passwd")};

} // namespace

bool StorePasswordAsked(int argc, char** argv, QString* key) {
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) != kOption) continue;
        *key = i + 1 < argc ? QString::fromUtf8(argv[i + 1]) : QString();
        return true;
    }
    return false;
}

int StorePassword(const QString& key, std::FILE* in, std::FILE* err) {
    QString known;
    for (const QString& one : kKeys)
        if (one.compare(key, Qt::CaseInsensitive) == 0) known = one;
    if (known.isEmpty()) {
        std::fprintf(err, "quillet: %s takes \"%s\" or \"%s\"\n", kOption,
                     kKeys[0].toUtf8().constData(), kKeys[1].toUtf8().constData());
        return 1;
    }
    QByteArray password;
    for (int c; (c = std::fgetc(in)) != EOF && c != '\n';)
        password.append(char(c));
    if (password.endsWith('\r')) password.chop(1);

    CPrivateProfile profile(ProfilePath());
    const CPasswordStore store(profile.Path());
    QByteArray sealed;
    QString error;
    const bool protectedOk = store.Protect(password, &sealed, &error);
    sodium_memzero(password.data(), size_t(password.size()));
    if (protectedOk) {
        profile.Write(kSection, known.toUtf8(), sealed);
        if (profile.Save(&error)) return 0;
    }
    std::fprintf(err, "quillet: the password could not be stored in %s: %s\n",
                 profile.Path().toLocal8Bit().constData(), error.toLocal8Bit().constData());
    return 1;
}

} // namespace quillet
