// SPDX-License-Identifier: MIT
// The wait of a mail command: its status, its progress and its Cancel.
#include "mail_wait.h"

#include "dialogs.h"
#include "ui_seam.h"
#include "vellum_library.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace quillet {

CMailWait& CMailWait::Get() {
    static CMailWait* wait = new CMailWait; // lives as long as the program
    return *wait;
}

CMailWait::Session::Session(const QString& status) {
    CMailWait& wait = Get();
    if (wait.m_depth++ == 0) {
        wait.m_cancelled = false;
        wait.m_sessionQuit = false;
        wait.m_waitsCancelled = false;
        wait.m_handle = 0;
        wait.m_done = -1;
        wait.m_total = -1;
    }
    wait.SetStatus(status);
}

CMailWait::Session::~Session() {
    CMailWait& wait = Get();
    if (--wait.m_depth == 0) {
        wait.m_handle = 0;
        wait.m_status.clear();
        wait.m_done = -1;
        wait.m_total = -1;
        emit wait.changed();
    }
}

void CMailWait::SetStatus(const QString& status) {
    m_status = status;
    m_done = -1;
    m_total = -1;
    emit changed();
}

void CMailWait::StartTransfer(const QString& status, bool sending) {
    m_sending = sending;
    SetStatus(status);
}

bool CMailWait::SetSession(int32_t handle, bool pop3) {
    m_handle = handle;
    m_pop3 = pop3;
    if (m_cancelled && m_handle > 0) Quit();
    return !m_sessionQuit;
}

void CMailWait::RequestCancel() {
    if (!Active() || m_cancelled) return;
    m_cancelled = true;
    emit changed();
    // The session is quit from the blocking hook, or when it is known.
    if (m_inHook) ActOnCancel();
}

bool CMailWait::ActOnCancel() {
    if (!m_cancelled) return false;
    if (m_handle > 0) {
        Quit();
        return true;
    }
    if (m_sessionQuit || m_waitsCancelled) return false; // the waits of a quit are left to finish
    // No session to quit yet (a log-in that makes its own): its waits end instead.
    m_waitsCancelled = true;
    Lib().SMTP_CANCELWAITS();
    return true;
}

void CMailWait::Quit() {
    const int32_t handle = m_handle;
    m_handle = 0;
    m_sessionQuit = true;
    // A server gone silent must not hold the way out for the session's whole time-out: the QUIT
    // waits a moment for its answer, no longer.
    constexpr int32_t kQuitSeconds = 2;
    if (m_pop3) {
        Lib().POP3_SETTIMEOUT(handle, kQuitSeconds);
        Lib().POP3_QUIT(handle);
    } else {
        Lib().SMTP_SETTIMEOUT(handle, kQuitSeconds);
        Lib().SMTP_QUIT(handle);
    }
}

bool CMailWait::AskToCancel(QWidget* parent) {
    if (!Active()) return false;
    // The question takes input of its own.
    const bool inHook = m_inHook;
    m_inHook = false;
    const bool yes =
        Ui().MessageBox(parent,
                        QStringLiteral("A mail command is waiting on the network. "
                                       "Cancel it?"),
                        kAppTitle, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    m_inHook = inHook;
    if (yes) RequestCancel();
    return yes;
}

void CMailWait::OnBlocking() {
    if (!m_filterInstalled) {
        qApp->installEventFilter(this);
        m_filterInstalled = true;
    }
    if (ActOnCancel()) return;
    // Paint, window and the Cancel button's input only: no timers and no sockets, so no second
    // mail command can start while the library waits.
    const bool inHook = m_inHook;
    m_inHook = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers |
                                    QEventLoop::X11ExcludeTimers);
    m_inHook = inHook;
    ActOnCancel();
}

void CMailWait::OnProgress(int64_t done, int64_t total) {
    m_done = done;
    m_total = total;
    emit changed();
}

QString CMailWait::ProgressText() const {
    if (m_done < 0) return {};
    if (!m_sending) return {};
    if (m_total > 0) return QStringLiteral("Sending %1 of %2").arg(Bytes(m_done), Bytes(m_total));
    return QStringLiteral("Sending %1").arg(Bytes(m_done));
}

QString CMailWait::Bytes(int64_t bytes) {
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}

bool CMailWait::eventFilter(QObject* watched, QEvent* event) {
    if (!m_inHook) return false;
    // Shortcuts go to actions; other input is taken at the widget it is for (the window passes
    // it on first).
    if (event->type() == QEvent::Shortcut) return true;
    if (!watched->isWidgetType()) return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            if (event->type() == QEvent::KeyPress) RequestCancel();
            event->accept();
            return true;
        }
        [[fallthrough]];
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        // The Cancel button of a status bar takes its own clicks.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->objectName() == QLatin1String("cancelWait") &&
            event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        return true;
    }
    default:
        return false;
    }
}

} // namespace quillet
