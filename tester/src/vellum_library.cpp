// SPDX-License-Identifier: MIT
// Loading the library and binding its imports by ordinal: the one place that knows how the
// library is found and bound.
#include "vellum_library.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace quillet {

CVellum16& CVellum16::Get() {
    static CVellum16 library;
    return library;
}

QString CVellum16::DefaultPath() {
    const QByteArray chosen = qgetenv("QUILLET_LIBRARY");
    if (!chosen.isEmpty()) return QString::fromLocal8Bit(chosen);
    // Beside the program file (known before any application object exists).
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString beside = QFileInfo(program).absoluteDir().filePath("libvellum16.so");
    if (QFileInfo::exists(beside)) return beside;
    // Installed: the system's library of the soname built against (its development link,
    // libvellum16.so, need not be there).
    return QStringLiteral(QUILLET_LIBRARY_SONAME);
}

bool CVellum16::Load(const QString& path, QString* error) {
    auto fail = [&](const QString& reason) {
        if (error) *error = reason;
        return false;
    };
    if (m_handle) return fail(QStringLiteral("the library is already loaded"));
    const QByteArray file = QFile::encodeName(path);
    void* handle = ::dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return fail(QStringLiteral("cannot load %1: %2")
                        .arg(path, QString::fromLocal8Bit(why ? why : "unknown error")));
    }
    const auto* table =
        static_cast<const vellum16_ordinal_table*>(::dlsym(handle, "VELLUM16_ORDINAL_TABLE"));
    if (!table) {
        ::dlclose(handle);
        return fail(QStringLiteral("%1 has no ordinal table (VELLUM16_ORDINAL_TABLE)").arg(path));
    }
    QStringList missing;
    auto entry = [&](int ordinal, const char* name) -> vellum16_proc {
        vellum16_proc proc = nullptr;
        if (ordinal >= 0 && static_cast<uint32_t>(ordinal) < table->count &&
            ordinal < VELLUM16_ORDINAL_LIMIT)
            proc = table->entries[ordinal];
        if (!proc)
            missing << QStringLiteral("%1 (ordinal %2)").arg(QLatin1String(name)).arg(ordinal);
        return proc;
    };
#define QUILLET_BIND_(name)                                                                        \
    m_##name = reinterpret_cast<decltype(&::name)>(entry(VELLUM16_ORD_##name, #name));
    QUILLET_IMPORTS(QUILLET_BIND_)
#undef QUILLET_BIND_
    if (!missing.isEmpty()) {
#define QUILLET_UNBIND_(name) m_##name = nullptr;
        QUILLET_IMPORTS(QUILLET_UNBIND_)
#undef QUILLET_UNBIND_
        ::dlclose(handle);
        return fail(QStringLiteral("%1 lacks the ordinal(s) %2").arg(path, missing.join(", ")));
    }
    // The library stays loaded for the life of the program; it is unloaded at exit.
    m_handle = handle;
    return true;
}

QString CVellum16::Describe(const char* text) {
    if (!text) return QStringLiteral("null");
    QString out = QStringLiteral("\"");
    for (const QChar c : QString::fromUtf8(text)) {
        if (c == u'"' || c == u'\\')
            out += u'\\', out += c;
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out + u'"';
}

} // namespace quillet
