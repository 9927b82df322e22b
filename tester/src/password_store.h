// SPDX-License-Identifier: MIT
// The protected form of the POP3 password in the profile: sealed with libsodium's secretbox under
// a random key of this user, kept in a file of mode 0600 beside the profile. The protected form
// starts with a mark, so a plain password written into the profile by hand is still recognised.
#pragma once

#include <QByteArray>
#include <QString>

namespace quillet {

class CPasswordStore {
  public:
    // The key lives in "QUILLET.KEY" in the profile's folder.
    explicit CPasswordStore(const QString& profilePath);

    static bool IsProtected(const QByteArray& stored);
    // The stored value for a password; false (and no value) when no key could be had.
    bool Protect(const QByteArray& password, QByteArray* stored, QString* error) const;
    // The password of a stored value: a protected one is opened (an empty password when that
    // fails, e.g. with another user's key), any other value is the password itself.
    QByteArray Reveal(const QByteArray& stored) const;

    const QString& KeyPath() const { return m_keyPath; }

  private:
    // Reads the key, or makes and stores a new one when `create` is set and none exists.
    bool Key(QByteArray* key, bool create, QString* error) const;

    QString m_keyPath;
};

} // namespace quillet
