// SPDX-License-Identifier: MIT
// Reading and writing the private profile file line by line. Apart from the settings so it
// keeps every section, key and comment it does not know.
#include "profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

// Keeps a profile as a list of raw lines and edits them in place, so whatever it does not
// understand survives. The constructor loads the lines; Read, Write and Remove find a header with
// FindSection, then a key between that header and SectionEnd. Write and Remove touch just the
// loaded lines, and Save puts them all into the file at once. Line indexes hold only until the
// next insert or erase, so they are looked up anew in each call.
bool IsSectionLine(const QByteArray& line, QByteArray* name = nullptr) {
    const QByteArray trimmed = line.trimmed();
    if (!trimmed.startsWith('[')) return false;
    const qsizetype close = trimmed.indexOf(']');
    if (close < 0) return false;
    if (name) *name = trimmed.mid(1, close - 1).trimmed();
    return true;
}

// The key of a "key=value" line, or an empty text for other lines (comments, blanks).
QByteArray KeyOf(const QByteArray& line) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(';')) return {};
    const qsizetype equals = trimmed.indexOf('=');
    // A line without '=' or starting with it has no key, so "=x" is passed over like a comment.
    if (equals <= 0) return {};
    return trimmed.left(equals).trimmed();
}

QByteArray ValueOf(const QByteArray& line) {
    // The first '=' splits the line: "a=b=c" has the value "b=c". Blanks inside quotes survive
    // because trimming comes before the quotes are removed.
    QByteArray value = line.mid(line.indexOf('=') + 1).trimmed();
    // A value in matching quotes is taken without them.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

bool SameName(const QByteArray& a, const QByteArray& b) {
    return qstricmp(a, b) == 0;
}

QByteArray OneLine(QByteArray text) {
    // Cut at the line feed, then at a carriage return: "a\r\nb" becomes "a\r" and then "a".
    const qsizetype end = text.indexOf('\n');
    if (end >= 0) text.truncate(end);
    const qsizetype cr = text.indexOf('\r');
    if (cr >= 0) text.truncate(cr);
    return text;
}

} // namespace

QString ProfilePath() {
    const QByteArray chosen = qgetenv("QUILLET_INI");
    if (!chosen.isEmpty()) return QFile::decodeName(chosen);
    QString base = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(base).filePath(QStringLiteral("quillet/QUILLET.INI"));
}

CPrivateProfile::CPrivateProfile(QString path) : m_path(std::move(path)) {
    Load();
}

bool CPrivateProfile::Exists() const {
    return QFileInfo::exists(m_path);
}

void CPrivateProfile::Load() {
    QFile file(m_path);
    // Without a file there are no lines, so Read gives its fallbacks and the line end stays CR LF.
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray content = file.readAll();
    // A file written by hand with line feeds alone keeps them.
    if (content.contains('\n') && !content.contains("\r\n")) m_lineEnd = "\n";
    for (QByteArray line : content.split('\n')) {
        // Either line end is accepted here; Save then writes one kind throughout.
        if (line.endsWith('\r')) line.chop(1);
        m_lines.push_back(line);
    }
    // "a=1\r\n" splits into "a=1" and an empty rest. Kept, that rest would add a blank line at
    // each load and save.
    if (!m_lines.empty() && m_lines.back().isEmpty()) m_lines.pop_back();
}

qsizetype CPrivateProfile::FindSection(const QByteArray& section) const {
    QByteArray name;
    // The first section of that name wins; a later one with the same name is not consulted.
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        if (IsSectionLine(m_lines[i], &name) && SameName(name, section))
            return static_cast<qsizetype>(i);
    return -1;
}

// Gives the index of the next header, or the number of lines for the last section, so it also
// serves as an insert position.
qsizetype CPrivateProfile::SectionEnd(qsizetype header) const {
    qsizetype i = header + 1;
    while (i < static_cast<qsizetype>(m_lines.size()) && !IsSectionLine(m_lines[i]))
        ++i;
    return i;
}

qsizetype CPrivateProfile::FindKey(qsizetype header, const QByteArray& key) const {
    const qsizetype end = SectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i)
        if (SameName(KeyOf(m_lines[i]), key)) return i;
    return -1;
}

QByteArray CPrivateProfile::Read(const QByteArray& section, const QByteArray& key,
                                 const QByteArray& fallback) const {
    const qsizetype header = FindSection(section);
    if (header < 0) return fallback;
    const qsizetype line = FindKey(header, key);
    return line < 0 ? fallback : ValueOf(m_lines[line]);
}

void CPrivateProfile::Write(const QByteArray& section, const QByteArray& key,
                            const QByteArray& value) {
    const QByteArray line = OneLine(key) + '=' + OneLine(value);
    qsizetype header = FindSection(section);
    if (header < 0) {
        if (!m_lines.empty() && !m_lines.back().trimmed().isEmpty()) m_lines.emplace_back();
        m_lines.push_back('[' + OneLine(section) + ']');
        m_lines.push_back(line);
        return;
    }
    const qsizetype existing = FindKey(header, key);
    if (existing >= 0) {
        // The whole line is replaced, with any quotes or spacing the old one had.
        m_lines[existing] = line;
        return;
    }
    // After the section's last non-blank line, so a blank line before the next section stays.
    qsizetype at = SectionEnd(header);
    // With the header at 4, keys at 5 and 6, a blank at 7 and the next header at 8, this stops at
    // 7. An empty section stops at header + 1, directly below its header.
    while (at > header + 1 && m_lines[at - 1].trimmed().isEmpty())
        --at;
    m_lines.insert(m_lines.begin() + at, line);
}

void CPrivateProfile::Remove(const QByteArray& section, const QByteArray& key) {
    const qsizetype header = FindSection(section);
    if (header < 0) return;
    const qsizetype line = FindKey(header, key);
    if (line >= 0) m_lines.erase(m_lines.begin() + line);
}

bool CPrivateProfile::Save(QString* error) const {
    // A profile reached through a link is written where the link points.
    const QFileInfo info(m_path);
    const QString target = info.isSymLink() ? info.symLinkTarget() : m_path;
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir(folder).exists()) {
        if (!QDir().mkpath(folder)) {
            if (error) *error = QStringLiteral("cannot make the folder %1").arg(folder);
            return false;
        }
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    QByteArray content;
    for (const QByteArray& line : m_lines)
        content += line + m_lineEnd;
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    // The profile holds the mail settings of one user: only that user may read it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The result needs no test here: QSaveFile remembers a failed write, and commit() then fails
    // and leaves the old file as it was.
    file.write(content);
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    ::chmod(QFile::encodeName(target).constData(), 0600);
    return true;
}

} // namespace quillet
