// SPDX-License-Identifier: MIT
// Sealing and opening the POP3 password with a key file of this user. Kept apart so nothing
// else touches the key or libsodium.
#include "password_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

// Seals a password into printable text with libsodium's secretbox and opens it again, using one
// random key kept in a file beside the profile. Protect and Reveal both get the key through Key(),
// which reads the file and, for Protect alone, makes it when it is absent. The stored text is the
// mark followed by the Base64 of nonce, authentication tag and ciphertext, so Reveal splits it by
// fixed lengths. Text without the mark comes back from Reveal unchanged.
constexpr char kMark[] = "{secretbox}";

// sodium_init gives 1 when the library was already started, so just a negative result is a
// failure; the static runs it once.
bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QString ErrnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Reads the whole key file; it must be this user's own, readable by nobody else.
bool ReadKeyFile(const QByteArray& path, QByteArray* key, QString* error, bool* missing) {
    *missing = false;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Only ENOENT counts as missing, since that flag is what lets Key() create a file.
    if (fd < 0) {
        *missing = errno == ENOENT;
        if (error) *error = ErrnoText();
        return false;
    }
    struct stat info {};
    // The checks look at the opened descriptor, so they hold for the very file that is read. Mode
    // 0600 passes; 0640 & 077 is 040 and fails.
    bool good = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
                (info.st_mode & 077) == 0;
    if (!good && error) *error = QStringLiteral("the key file is not private to this user");
    // One byte more than a key, so a file that is too long is noticed: it reads as 33 bytes, not
    // 32.
    QByteArray bytes(crypto_secretbox_KEYBYTES + 1, '\0');
    const ssize_t got = good ? ::read(fd, bytes.data(), bytes.size()) : -1;
    ::close(fd);
    if (good && got != static_cast<ssize_t>(crypto_secretbox_KEYBYTES)) {
        good = false;
        if (error) *error = QStringLiteral("the key file is damaged");
    }
    if (good) *key = bytes.left(crypto_secretbox_KEYBYTES);
    sodium_memzero(bytes.data(), bytes.size());
    return good;
}

} // namespace

CPasswordStore::CPasswordStore(const QString& profilePath)
    : m_keyPath(QFileInfo(profilePath).absoluteDir().filePath(QStringLiteral("QUILLET.KEY"))) {}

bool CPasswordStore::IsProtected(const QByteArray& stored) {
    return stored.startsWith(kMark);
}

bool CPasswordStore::Key(QByteArray* key, bool create, QString* error) const {
    if (!SodiumReady()) {
        if (error) *error = QStringLiteral("libsodium cannot start");
        return false;
    }
    const QByteArray path = QFile::encodeName(m_keyPath);
    bool missing = false;
    if (ReadKeyFile(path, key, error, &missing)) return true;
    // A key file that exists but is refused is not replaced, because values sealed under it could
    // then no longer be opened.
    if (!missing || !create) return false;
    QDir().mkpath(QFileInfo(m_keyPath).absolutePath());
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = ErrnoText();
        return false;
    }
    QByteArray fresh(crypto_secretbox_KEYBYTES, '\0');
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(fresh.data()));
    const bool written = ::write(fd, fresh.constData(), fresh.size()) == fresh.size();
    const bool closed = ::close(fd) == 0;
    // A partly written key must not stay: later reads would refuse it and Key() would not make
    // another.
    if (!written || !closed) {
        if (error) *error = ErrnoText();
        ::unlink(path.constData());
        return false;
    }
    *key = fresh;
    return true;
}

bool CPasswordStore::Protect(const QByteArray& password, QByteArray* stored, QString* error) const {
    QByteArray key;
    if (!Key(&key, true, error)) return false;
    // An 8-byte password takes 24 + 16 + 8 = 48 bytes, which become 64 Base64 characters after the
    // mark.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + password.size(),
                      '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(password.constData()),
                          static_cast<unsigned long long>(password.size()), nonce,
                          reinterpret_cast<const unsigned char*>(key.constData()));
    sodium_memzero(key.data(), key.size());
    *stored = QByteArray(kMark) + sealed.toBase64();
    return true;
}

QByteArray CPasswordStore::Reveal(const QByteArray& stored) const {
    if (!IsProtected(stored)) return stored;
    // sizeof counts the closing zero, so 12 - 1 skips the mark's 11 characters.
    const QByteArray sealed = QByteArray::fromBase64(stored.mid(sizeof kMark - 1));
    const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    QByteArray key;
    // The length test keeps the password size below from going negative. No key is created here,
    // as a new one could not open an old value.
    if (sealed.size() < overhead || !Key(&key, false, nullptr)) return {};
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
    QByteArray password(sealed.size() - overhead, '\0');
    const int opened = crypto_secretbox_open_easy(
        reinterpret_cast<unsigned char*>(password.data()), nonce + crypto_secretbox_NONCEBYTES,
        static_cast<unsigned long long>(sealed.size() - crypto_secretbox_NONCEBYTES), nonce,
        reinterpret_cast<const unsigned char*>(key.constData()));
    sodium_memzero(key.data(), key.size());
    return opened == 0 ? password : QByteArray();
}

} // namespace quillet
