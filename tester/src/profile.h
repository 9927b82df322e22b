// SPDX-License-Identifier: MIT
// The program's private profile file: sections of "key=value" lines, read and written the way
// the Windows private-profile functions do (section and key names without regard to case, values
// trimmed, a written key replaces the old one in place or is added at the end of its section).
// Every other section, key and comment of the file is kept.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace quillet {

class CPrivateProfile {
  public:
    explicit CPrivateProfile(QString path);

    const QString& Path() const { return m_path; }
    bool Exists() const;

    // The value, or the fallback when the section or the key is missing.
    QByteArray Read(const QByteArray& section, const QByteArray& key,
                    const QByteArray& fallback = {}) const;
    // Writes one value into the loaded lines (a value is written up to its first line break, so
    // a value can never become a line of its own); Save() puts them into the file.
    void Write(const QByteArray& section, const QByteArray& key, const QByteArray& value);
    // Removes a key.
    void Remove(const QByteArray& section, const QByteArray& key);
    // Writes the file (mode 0600, its folder made 0700 when missing); false with the reason.
    bool Save(QString* error = nullptr) const;

  private:
    void Load();
    // Index of the section's header line, or -1.
    qsizetype FindSection(const QByteArray& section) const;
    // Index of the key's line within the section starting after `header`, or -1.
    qsizetype FindKey(qsizetype header, const QByteArray& key) const;
    qsizetype SectionEnd(qsizetype header) const;

    QString m_path;
    std::vector<QByteArray> m_lines;
    QByteArray m_lineEnd = "\r\n";
};

// Where the profile lives: $QUILLET_INI, else $XDG_CONFIG_HOME/quillet/QUILLET.INI (by default
// under ~/.config).
QString ProfilePath();

} // namespace quillet
