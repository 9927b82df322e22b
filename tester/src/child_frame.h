// SPDX-License-Identifier: MIT
// CChildFrame: the frame of one compose window inside the main window.
#pragma once

#include <QMdiSubWindow>

namespace quillet {

class CSmtpView;

class CChildFrame : public QMdiSubWindow {
    Q_OBJECT
  public:
    explicit CChildFrame(CSmtpView* view);
    CSmtpView* View() const { return m_view; }
    // "Smtp1", or "Smtp1:2" when the document has several windows.
    void UpdateTitle();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    CSmtpView* m_view;
};

} // namespace quillet
