// SPDX-License-Identifier: MIT
// Start-up: the library bound before any window, its hooks into the event loop, the main
// window. Apart from main() so the tests install the same hooks.
#include "quillet_app.h"

#include "dialogs.h"
#include "mail_wait.h"
#include "main_frame.h"
#include "password_option.h"
#include "ui_seam.h"
#include "vellum_library.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace quillet {

namespace {

void BlockingHook(void*) {
    CMailWait::Get().OnBlocking();
}

void ProgressHook(int64_t done, int64_t total, void*) {
    // Only the widgets' state: the hook must not call the library.
    CMailWait::Get().OnProgress(done, total);
}

int32_t AskHook(const char* caption, const char* text, void*) {
    const QMessageBox::StandardButton answer = Ui().MessageBox(
        QApplication::activeWindow(), QString::fromUtf8(text ? text : ""),
        QString::fromUtf8(caption ? caption : ""), QMessageBox::Yes | QMessageBox::No);
    return answer == QMessageBox::Yes ? 1 : 0;
}

bool HasDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty())
        return !platform.startsWith("offscreen") && !platform.startsWith("minimal");
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

void InstallLibraryHooks() {
    Lib().SMTP_SETBLOCKINGHOOK(&BlockingHook, static_cast<void*>(nullptr));
    Lib().SMTP_SETASKHOOK(&AskHook, static_cast<void*>(nullptr));
    Lib().SMTP_SETPROGRESSHOOK(&ProgressHook, static_cast<void*>(nullptr));
}

int RunQuillet(int argc, char** argv) {
    // Needs neither the library nor a display.
    QString passwordKey;
    if (StorePasswordAsked(argc, argv, &passwordKey))
        return StorePassword(passwordKey, stdin, stderr);

    // The library first: without it, or without one of its ordinals, the program does not start.
    QString error;
    if (!Lib().Load(CVellum16::DefaultPath(), &error)) {
        const QString text = QStringLiteral("QUILLET cannot start: %1").arg(error);
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        if (HasDisplay()) {
            QApplication app(argc, argv);
            QMessageBox box(QMessageBox::Critical, QStringLiteral("QUILLET"), text,
                            QMessageBox::Ok);
            box.exec();
        }
        return EXIT_FAILURE;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QUILLET"));
    // Mail shown as text may hold any bytes; the font fall-back's remarks on them are no use to
    // the user (QT_LOGGING_RULES still turns them on).
    QLoggingCategory::setFilterRules(
        QStringLiteral("qt.text.font.db.warning=false\nqt.qpa.fonts.warning=false"));
    // The font engine's remark on a script its font cannot shape has no category to turn off.
    static QtMessageHandler s_next = nullptr;
    s_next = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type == QtWarningMsg && text.contains(QLatin1String("OpenType support missing")))
                return;
            if (s_next != nullptr) s_next(type, context, text);
        });
    InstallLibraryHooks();

    Qt::WindowState state = Qt::WindowNoState;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--minimized" || arg == "-iconic") state = Qt::WindowMinimized;
        if (arg == "--maximized") state = Qt::WindowMaximized;
    }

    CMainFrame frame;
    frame.LoadRecentFiles();
    // Shown first, so MAIL SETUP asked for at first use opens over it.
    frame.setWindowState(state);
    frame.show();
    frame.OnFileNew();
    const int code = app.exec();
    Lib().SMTP_SETBLOCKINGHOOK(static_cast<VELLUM16_BLOCKINGHOOK>(nullptr),
                               static_cast<void*>(nullptr));
    Lib().SMTP_SETASKHOOK(static_cast<VELLUM16_ASKHOOK>(nullptr), static_cast<void*>(nullptr));
    Lib().SMTP_SETPROGRESSHOOK(static_cast<VELLUM16_PROGRESSHOOK>(nullptr),
                               static_cast<void*>(nullptr));
    return code;
}

} // namespace quillet
