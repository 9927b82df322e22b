// SPDX-License-Identifier: MIT
// CMainFrame: the main window of QUILLET with its compose windows, menus 128 and 129, toolbar
// and status bar, and the framework commands (documents, printing, windows, recent files).
#pragma once

#include <QHash>
#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QStringList>

#include <memory>
#include <tuple>

class QAction;
class QMdiArea;
class QMenu;
class QPrinter;
class QProgressBar;
class QPushButton;
class QToolBar;

namespace quillet {

class CChildFrame;
class CSmtpDoc;
class CSmtpView;

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    CMainFrame();
    ~CMainFrame() override;

    // The command's action in the menus shown now (or any action with that number).
    QAction* Command(int id) const;
    // Runs a command as the menu would; false when it is not available now.
    bool RunCommand(int id);

    CSmtpView* ActiveView() const;
    QList<CChildFrame*> ChildFrames() const;
    QMdiArea* MdiArea() const { return m_mdi; }
    // 128 while no compose window is open, 129 while one is.
    int MenuShown() const { return m_menuShown; }
    QStringList RecentFiles() const { return m_recentFiles; }

    // Framework commands.
    CSmtpView* OnFileNew();
    void OnFileOpen();
    CSmtpView* OpenDocumentFile(const QString& path);
    void OnFileClose();
    void OnFileSave();
    void OnFileSaveAs();
    void OnFilePrint();
    void OnFilePrintPreview();
    void OnFilePrintSetup();
    void OnWindowNew();
    void OnWindowArrange();
    void OnAppAbout();

    void LoadRecentFiles();
    // Prints the active form on the printer (used by Print and Print Preview).
    void PrintView(QPrinter* printer);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QAction* AddCommand(int id, const QString& text, void (CMainFrame::*handler)() = nullptr);
    QAction* AddViewCommand(int id, const QString& text, void (CSmtpView::*handler)());
    QSize FirstSize() const;
    // The focused field of this window the Edit commands act on, or null.
    QWidget* EditField() const;
    void WatchEditField();
    void UpdateEditCommands();
    void BuildMenus();
    void BuildToolBar();
    void BuildStatusBar();
    // The status bar during a mail command's wait.
    void ShowWait();
    void UpdateMenus();
    void UpdateTitles();
    void UpdateWindowMenu();
    void UpdateRecentMenu();
    void UpdateIndicators(Qt::KeyboardModifiers, quint32 nativeModifiers, int key, bool press);
    CSmtpDoc* NewDocument(const QString& title);
    CChildFrame* CreateFrame(CSmtpDoc* document);
    bool SaveDocument(CSmtpDoc* document, const QString& path);
    void AddRecentFile(const QString& path);
    void SaveRecentFiles();
    void OpenRecentFile(int index);

    QMdiArea* m_mdi;
    QToolBar* m_toolBar;
    QList<QMenu*> m_menus128;
    QList<QMenu*> m_menus129;
    QMenu* m_windowMenu = nullptr;
    QList<QMenu*> m_fileMenus;
    QHash<int, QList<QAction*>> m_commands;
    QList<QAction*> m_recentActions;
    QAction* m_recentPlaceholder = nullptr;
    QList<QAction*> m_windowListActions;
    QStringList m_recentFiles;
    int m_menuShown = 0;
    int m_untitledCount = 0;
    std::unique_ptr<QPrinter> m_printer;
    QLabel* m_messagePane;
    QProgressBar* m_waitProgress; // a transfer's progress while a mail command waits
    QPushButton* m_cancelWait;    // quits the waiting session
    QLabel* m_capIndicator;
    QLabel* m_numIndicator;
    QLabel* m_scrlIndicator;
    bool m_caps = false, m_num = false, m_scroll = false;
    std::tuple<quint64, int, int, quint32> m_lastKey{};
    QList<QMetaObject::Connection> m_editWatch;
};

} // namespace quillet
