// SPDX-License-Identifier: MIT
// The frame around one compose window: its title and its refusal to close mid-command. Kept
// apart from the view so the form knows nothing of the window that holds it.
#include "child_frame.h"

#include "icons.h"
#include "mail_wait.h"
#include "smtp_doc.h"
#include "smtp_view.h"
#include "wait_cursor.h"

#include <QCloseEvent>

namespace quillet {

CChildFrame::CChildFrame(CSmtpView* view) : m_view(view) {
    setWidget(view);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(ProgramIcon());
    UpdateTitle();
}

void CChildFrame::UpdateTitle() {
    const CSmtpDoc* document = m_view->GetDocument();
    if (!document) return;
    const auto& views = document->Views();
    QString title = document->Title();
    if (views.size() > 1) title += QStringLiteral(":%1").arg(views.indexOf(m_view) + 1);
    setWindowTitle(title);
}

void CChildFrame::closeEvent(QCloseEvent* event) {
    // A mail command of this program is still waiting on the library.
    if (CWaitCursor::CommandRunning()) {
        CMailWait::Get().AskToCancel(this);
        event->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(event);
}

} // namespace quillet
