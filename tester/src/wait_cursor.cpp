// SPDX-License-Identifier: MIT
// The wait cursor and the running-command mark: set by the mail commands, read by the windows
// that must not close meanwhile and paused by the seam while the user is asked something.
#include "wait_cursor.h"

#include <QApplication>
#include <QCursor>

namespace quillet {

namespace {
int g_running = 0;
int g_waitCursors = 0;
} // namespace

CWaitCursor::CWaitCursor() {
    ++g_running;
    ++g_waitCursors;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

CWaitCursor::~CWaitCursor() {
    --g_running;
    if (g_waitCursors > 0) {
        --g_waitCursors;
        QApplication::restoreOverrideCursor();
    }
}

bool CWaitCursor::CommandRunning() {
    return g_running > 0;
}

CCursorPause::CCursorPause() {
    while (g_waitCursors > 0 && QApplication::overrideCursor()) {
        QApplication::restoreOverrideCursor();
        --g_waitCursors;
        ++m_paused;
    }
}

CCursorPause::~CCursorPause() {
    for (; m_paused > 0; --m_paused) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ++g_waitCursors;
    }
}

} // namespace quillet
