// SPDX-License-Identifier: MIT
// The main window: menus, toolbar, status bar and the framework commands on documents, printing,
// windows and recent files. The mail commands themselves belong to the compose view.
#include "main_frame.h"

#include "child_frame.h"
#include "dialogs.h"
#include "icons.h"
#include "mail_wait.h"
#include "profile.h"
#include "resource_ids.h"
#include "smtp_doc.h"
#include "smtp_view.h"
#include "ui_seam.h"
#include "wait_cursor.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTextDocument>
#include <QToolBar>

namespace quillet {

namespace {

// UpdateTitles builds every form of the window title from this text.
const QString kFrameTitle = QStringLiteral("Smtp Windows Application");
// The entries in this section are the keys File1, File2 and so on, newest first.
constexpr char kRecentSection[] = "Recent File List";

// X11 modifier bits of a key event: Lock is Caps Lock, Mod2 is Num Lock.
constexpr quint32 kX11Lock = 0x02;
constexpr quint32 kX11Mod2 = 0x10;

} // namespace

// The order of the build steps matters: the toolbar takes its actions from m_commands, which
// BuildMenus fills, and UpdateMenus needs the finished menus and recent-file actions. The event
// filter goes in after the indicator labels exist, because a key event writes to them.
CMainFrame::CMainFrame() : m_mdi(new QMdiArea(this)), m_printer(std::make_unique<QPrinter>()) {
    setObjectName(QStringLiteral("mainFrame"));
    setWindowTitle(kFrameTitle);
    setWindowIcon(ProgramIcon());
    // Dialogs and message boxes show the program's icon too.
    QApplication::setWindowIcon(ProgramIcon());
    m_mdi->setObjectName(QStringLiteral("mdiArea"));
    m_mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdi);
    BuildMenus();
    BuildToolBar();
    BuildStatusBar();
    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this] { UpdateMenus(); });
    // Installed on the application, so keys are seen whichever widget has the focus, and state
    // changes of compose windows are seen too.
    qApp->installEventFilter(this);
    UpdateMenus();
    UpdateEditCommands();
    resize(FirstSize());
}

QSize CMainFrame::FirstSize() const {
    // The usual first size, but never more than the screen holds (with room for the borders and
    // title bar a window manager adds).
    const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    // With no screen to measure, the usual size is taken as it is.
    if (!shown) return QSize(760, 600);
    // Example: an available area of 800 x 600 and a title bar of 24 leave 792 x 568. Each
    // dimension is then bounded by itself, so the window opens at 760 x 568.
    const QSize room = shown->availableGeometry().size() -
                       QSize(8, 8 + style()->pixelMetric(QStyle::PM_TitleBarHeight));
    return QSize(760, 600).boundedTo(room);
}

// The windows are deleted here, while the frame's members still exist. Left to the base class they
// would go after those members, and their signals could run handlers on a half-destroyed frame.
// The documents are children of the frame and go with it.
CMainFrame::~CMainFrame() {
    qApp->removeEventFilter(this);
    // The windows go first; what they tell their documents then no longer reaches this frame.
    for (CSmtpDoc* document : findChildren<CSmtpDoc*>(Qt::FindDirectChildrenOnly))
        document->disconnect(this);
    for (QMdiSubWindow* window : m_mdi->subWindowList()) {
        // Cuts the destroyed signal that CreateFrame connected, so deleting the window queues no
        // menu update.
        window->disconnect(this);
        delete window;
    }
}

// ---- Commands ---------------------------------------------------------------------------------

QAction* CMainFrame::AddCommand(int id, const QString& text, void (CMainFrame::*handler)()) {
    // The handler may be null; the caller then connects the action itself, as AddViewCommand does.
    auto* action = new QAction(text, this);
    action->setObjectName(QString::number(id));
    action->setProperty("commandId", id);
    if (handler)
        connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    // One number can own several actions, as the two About items do. They are kept in the order of
    // creation, on which Command relies.
    m_commands[id].append(action);
    addAction(action); // its accelerator works whichever menu is shown
    return action;
}

// The view is looked up when the command is triggered, not when the menu is built, so one action
// serves whichever compose window is active at that time. With no view the command does nothing.
QAction* CMainFrame::AddViewCommand(int id, const QString& text, void (CSmtpView::*handler)()) {
    QAction* action = AddCommand(id, text);
    // The Mail and Options commands act on the active compose window only.
    connect(action, &QAction::triggered, this, [this, handler] {
        if (CSmtpView* view = ActiveView()) (view->*handler)();
    });
    return action;
}

// Gives null for a number that was never registered. constFind is used because a plain lookup with
// [] would insert an empty list.
QAction* CMainFrame::Command(int id) const {
    const auto found = m_commands.constFind(id);
    if (found == m_commands.constEnd() || found->isEmpty()) return nullptr;
    // "About" has one item in each menu; the one of the menu shown counts.
    if (found->size() > 1 && m_menuShown == IDR_SMTPTYPE) return found->at(1);
    return found->first();
}

// Runs a command by its number through the same action as the menu item. True says that the action
// was triggered, not that the command succeeded.
bool CMainFrame::RunCommand(int id) {
    QAction* action = Command(id);
    if (!action || !action->isEnabled()) return false;
    action->trigger();
    return true;
}

// Makes each action once, then places it in the two sets of menus. Both sets share the actions, so
// a check mark or a disabled state holds in either; About alone has a separate item for each set,
// because its text differs.
void CMainFrame::BuildMenus() {
    QAction* fileNew = AddCommand(ID_FILE_NEW, QStringLiteral("&New\tCtrl+N"));
    // OnFileNew returns the new view, so it does not fit the void handler of AddCommand and is
    // connected through a lambda.
    connect(fileNew, &QAction::triggered, this, [this] { OnFileNew(); });
    QAction* fileOpen =
        AddCommand(ID_FILE_OPEN, QStringLiteral("&Open...\tCtrl+O"), &CMainFrame::OnFileOpen);
    QAction* fileClose =
        AddCommand(ID_FILE_CLOSE, QStringLiteral("&Close"), &CMainFrame::OnFileClose);
    QAction* fileSave =
        AddCommand(ID_FILE_SAVE, QStringLiteral("&Save\tCtrl+S"), &CMainFrame::OnFileSave);
    QAction* fileSaveAs =
        AddCommand(ID_FILE_SAVE_AS, QStringLiteral("Save &As..."), &CMainFrame::OnFileSaveAs);
    QAction* filePrint =
        AddCommand(ID_FILE_PRINT, QStringLiteral("&Print...\tCtrl+P"), &CMainFrame::OnFilePrint);
    QAction* filePreview = AddCommand(ID_FILE_PRINT_PREVIEW, QStringLiteral("Print Pre&view"),
                                      &CMainFrame::OnFilePrintPreview);
    QAction* printSetup = AddCommand(ID_FILE_PRINT_SETUP, QStringLiteral("P&rint Setup..."),
                                     &CMainFrame::OnFilePrintSetup);
    QAction* appExit = AddCommand(ID_APP_EXIT, QStringLiteral("E&xit"));
    // Exit goes through closeEvent, so a running command or a compose window that stays open can
    // stop it just as with the title bar's close button.
    connect(appExit, &QAction::triggered, this, &QWidget::close);
    // The text after the tab in a title is for display in the menu; these calls make the keys
    // work.
    fileNew->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    fileOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    fileSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    filePrint->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));

    // The first recent-file number stands for the empty list too.
    m_recentPlaceholder = new QAction(QStringLiteral("Recent File"), this);
    m_recentPlaceholder->setEnabled(false);
    // A fixed set of hidden actions is made once, and UpdateRecentMenu later gives them texts and
    // shows as many as there are files. The command numbers from ID_FILE_MRU_FILE1 upward must
    // stay free for kRecentFileCount entries.
    for (int i = 0; i < kRecentFileCount; ++i) {
        QAction* recent = AddCommand(ID_FILE_MRU_FILE1 + i, QString());
        connect(recent, &QAction::triggered, this, [this, i] { OpenRecentFile(i); });
        recent->setVisible(false);
        m_recentActions.append(recent);
    }

    // Edit commands act on the focused field, as its own keys and context menu do.
    QAction* undo = AddCommand(ID_EDIT_UNDO, QStringLiteral("&Undo\tCtrl+Z"));
    QAction* cut = AddCommand(ID_EDIT_CUT, QStringLiteral("Cu&t\tCtrl+X"));
    QAction* copy = AddCommand(ID_EDIT_COPY, QStringLiteral("&Copy\tCtrl+C"));
    QAction* paste = AddCommand(ID_EDIT_PASTE, QStringLiteral("&Paste\tCtrl+V"));
    const struct {
        QAction* action;
        QKeySequence::StandardKey key;
        // Called by name because QLineEdit and QPlainTextEdit both have these slots but no common
        // base class that declares them.
        const char* slot;
    } edits[] = {{undo, QKeySequence::Undo, "undo"},
                 {cut, QKeySequence::Cut, "cut"},
                 {copy, QKeySequence::Copy, "copy"},
                 {paste, QKeySequence::Paste, "paste"}};
    for (const auto& edit : edits) {
        edit.action->setShortcut(edit.key);
        connect(edit.action, &QAction::triggered, this, [this, slot = edit.slot] {
            // The field is looked up at the moment of the command. Without a focused field in this
            // window nothing is invoked.
            if (QWidget* field = EditField()) QMetaObject::invokeMethod(field, slot);
            UpdateEditCommands();
        });
    }
    // Each change of focus moves the watch to the new field, so the Edit commands follow its
    // selection and undo state.
    connect(qApp, &QApplication::focusChanged, this, [this] { WatchEditField(); });
    // Paste depends on the clipboard, which can change while the focused field does not.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            [this] { UpdateEditCommands(); });
    QAction* attach =
        AddViewCommand(ID_ATTACH_FILE, QStringLiteral("Attach File"), &CSmtpView::OnAttachFile);

    QAction* setup = AddViewCommand(ID_SETUP, QStringLiteral("S&etup"), &CSmtpView::OnSetup);
    QAction* send = AddViewCommand(ID_SEND, QStringLiteral("&Send"), &CSmtpView::OnSend);
    QAction* sendMail =
        AddViewCommand(ID_SEND_MAIL, QStringLiteral("Send&Mail"), &CSmtpView::OnSendMail);
    QAction* status = AddViewCommand(ID_MAIL_BOX_STATUS, QStringLiteral("M&ail Box Status"),
                                     &CSmtpView::OnMailBoxStatus);
    QAction* list =
        AddViewCommand(ID_LIST_MAIL, QStringLiteral("&List Mail"), &CSmtpView::OnListMail);
    QAction* retrieve = AddViewCommand(ID_RETRIEVE_MAIL, QStringLiteral("&Retrieve Mail"),
                                       &CSmtpView::OnRetrieveMail);
    QAction* remove =
        AddViewCommand(ID_DELETE_MAIL, QStringLiteral("&Delete Mail"), &CSmtpView::OnDeleteMail);
    QAction* openMailFile = AddViewCommand(ID_OPEN_MAIL_FILE, QStringLiteral("OpenMailFile"),
                                           &CSmtpView::OnOpenMailFile);
    QAction* toFile = AddViewCommand(ID_RETRIEVE_TO_FILE, QStringLiteral("RetrieveToFile"),
                                     &CSmtpView::OnRetrieveToFile);
    QAction* quickScan = AddViewCommand(ID_QUICK_SCAN_MAIL, QStringLiteral("&QuickScanMail"),
                                        &CSmtpView::OnQuickScanMail);
    QAction* lastRead = AddViewCommand(ID_LAST_MAIL_READ, QStringLiteral("L&astMailRead"),
                                       &CSmtpView::OnLastMailRead);
    QAction* traceOn =
        AddViewCommand(ID_TRACE_ON, QStringLiteral("Trace O&n"), &CSmtpView::OnTraceOn);
    QAction* traceOff =
        AddViewCommand(ID_TRACE_OFF, QStringLiteral("Trace O&ff"), &CSmtpView::OnTraceOff);

    QAction* windowNew =
        AddCommand(ID_WINDOW_NEW, QStringLiteral("&New Window"), &CMainFrame::OnWindowNew);
    QAction* cascade = AddCommand(ID_WINDOW_CASCADE, QStringLiteral("&Cascade"));
    // Cascade and Tile go straight to the window area, with no handler in this class.
    connect(cascade, &QAction::triggered, m_mdi, &QMdiArea::cascadeSubWindows);
    QAction* tile = AddCommand(ID_WINDOW_TILE_HORZ, QStringLiteral("&Tile"));
    connect(tile, &QAction::triggered, m_mdi, &QMdiArea::tileSubWindows);
    QAction* arrange = AddCommand(ID_WINDOW_ARRANGE, QStringLiteral("&Arrange Icons"),
                                  &CMainFrame::OnWindowArrange);

    QAction* viewToolBar = AddCommand(ID_VIEW_TOOLBAR, QStringLiteral("&Toolbar"));
    QAction* viewStatusBar = AddCommand(ID_VIEW_STATUS_BAR, QStringLiteral("&Status Bar"));
    viewToolBar->setCheckable(true);
    // Checked before toggled is connected below: the toolbar does not exist yet at this point, and
    // the handler would use m_toolBar.
    viewToolBar->setChecked(true);
    viewStatusBar->setCheckable(true);
    viewStatusBar->setChecked(true);
    connect(viewToolBar, &QAction::toggled, this, [this](bool on) { m_toolBar->setVisible(on); });
    connect(viewStatusBar, &QAction::toggled, this,
            [this](bool on) { statusBar()->setVisible(on); });

    QAction* about128 =
        AddCommand(ID_APP_ABOUT, QStringLiteral("&About Smtp..."), &CMainFrame::OnAppAbout);
    // Must be made after about128, because Command takes the second About action when menu 129 is
    // shown.
    QAction* about129 =
        AddCommand(ID_APP_ABOUT, QStringLiteral("&About quillet..."), &CMainFrame::OnAppAbout);

    // The menus belong to the frame, not to the menu bar, so UpdateMenus can clear the bar and put
    // the same menus back later.
    auto menu = [this](const QString& title, const QString& name) {
        auto* m = new QMenu(title, this);
        m->setObjectName(name);
        return m;
    };
    // Both File menus get the placeholder and all the recent-file actions at once. Visibility then
    // decides what is seen, so the menus need no rebuilding when the list changes.
    auto addRecent = [this](QMenu* file) {
        file->addAction(m_recentPlaceholder);
        for (QAction* recent : m_recentActions)
            file->addAction(recent);
    };

    // Menu 128: no compose window open.
    QMenu* file128 = menu(QStringLiteral("&File"), QStringLiteral("menu128File"));
    file128->addActions({fileNew, fileOpen});
    file128->addSeparator();
    file128->addAction(printSetup);
    file128->addSeparator();
    addRecent(file128);
    file128->addSeparator();
    file128->addAction(appExit);
    QMenu* view128 = menu(QStringLiteral("&View"), QStringLiteral("menu128View"));
    view128->addActions({viewToolBar, viewStatusBar});
    QMenu* help128 = menu(QStringLiteral("&Help"), QStringLiteral("menu128Help"));
    help128->addAction(about128);
    m_menus128 = {file128, view128, help128};

    // Menu 129: a compose window is open.
    QMenu* file129 = menu(QStringLiteral("&File"), QStringLiteral("menu129File"));
    file129->addActions({fileNew, fileOpen, fileClose, fileSave, fileSaveAs});
    file129->addSeparator();
    file129->addActions({filePrint, filePreview, printSetup});
    file129->addSeparator();
    addRecent(file129);
    file129->addSeparator();
    file129->addAction(appExit);
    QMenu* edit129 = menu(QStringLiteral("&Edit"), QStringLiteral("menu129Edit"));
    edit129->addAction(undo);
    edit129->addSeparator();
    edit129->addActions({cut, copy, paste});
    edit129->addSeparator();
    edit129->addAction(attach);
    QMenu* mail129 = menu(QStringLiteral("&Mail"), QStringLiteral("menu129Mail"));
    mail129->addAction(setup);
    mail129->addSeparator();
    mail129->addActions({send, sendMail});
    mail129->addSeparator();
    mail129->addActions({status, list, retrieve, remove});
    mail129->addSeparator();
    mail129->addActions({openMailFile, toFile, quickScan, lastRead});
    QMenu* options129 = menu(QStringLiteral("&Options"), QStringLiteral("menu129Options"));
    options129->addActions({traceOn, traceOff});
    m_windowMenu = menu(QStringLiteral("&Window"), QStringLiteral("menu129Window"));
    m_windowMenu->addActions({windowNew, cascade, tile, arrange});
    // The list of windows is made afresh each time the menu opens, so it needs no update when a
    // window is opened, closed or renamed.
    connect(m_windowMenu, &QMenu::aboutToShow, this, [this] { UpdateWindowMenu(); });
    QMenu* help129 = menu(QStringLiteral("&Help"), QStringLiteral("menu129Help"));
    help129->addAction(about129);
    m_menus129 = {file129, edit129, mail129, options129, m_windowMenu, help129};
    m_fileMenus = {file128, file129};

    // Status-bar prompts of the commands.
    const struct {
        QAction* action;
        const char* tip;
    } tips[] = {{fileNew, "Create a new document"},
                {fileOpen, "Open an existing document"},
                {fileClose, "Close the active document"},
                {fileSave, "Save the active document"},
                {fileSaveAs, "Save the active document with a new name"},
                {filePrint, "Print the active document"},
                {filePreview, "Display full pages"},
                {printSetup, "Change the printer and printing options"},
                {appExit, "Quit the application"},
                {undo, "Undo the last action"},
                {cut, "Cut the selection and put it on the Clipboard"},
                {copy, "Copy the selection and put it on the Clipboard"},
                {paste, "Insert Clipboard contents"},
                {attach, "Add a file to the list of attached files"},
                {setup, "Set the mail servers and the mail account"},
                {send, "Send the mail step by step"},
                {sendMail, "Send the mail in one call"},
                {status, "Show the status of the mailbox"},
                {list, "List the mails of the mailbox"},
                {retrieve, "Retrieve a mail and show it"},
                {remove, "Delete a mail from the mailbox"},
                {openMailFile, "Open a stored mail file and show it"},
                {toFile, "Retrieve a mail into a file"},
                {quickScan, "Retrieve the header of a mail and show it"},
                {lastRead, "Show the number of the last mail read"},
                {traceOn, "Write the library's trace log into a file"},
                {traceOff, "Stop the trace log"},
                {windowNew, "Open another window for the active document"},
                {cascade, "Arrange windows so they overlap"},
                {tile, "Arrange windows as non-overlapping tiles"},
                {arrange, "Arrange icons at the bottom of the window"},
                {viewToolBar, "Show or hide the toolbar"},
                {viewStatusBar, "Show or hide the status bar"},
                {about128, "Display program information and version number"},
                {about129, "Display program information and version number"}};
    for (const auto& one : tips)
        one.action->setStatusTip(QString::fromLatin1(one.tip));
}

// Reuses the menu actions, so a button is enabled, disabled and triggered together with its menu
// item.
void CMainFrame::BuildToolBar() {
    m_toolBar = new QToolBar(QStringLiteral("Toolbar"), this);
    m_toolBar->setObjectName(QStringLiteral("toolBar%1").arg(IDR_MAINFRAME));
    m_toolBar->setIconSize(QSize(16, 16));
    m_toolBar->setMovable(false);
    // A row without a tip stands for a separator, and its number and picture are not used.
    const struct {
        int id;
        ToolButton picture;
        const char* tip;
    } buttons[] = {
        {ID_FILE_NEW, ToolButton::kNew, "New"},       {ID_FILE_OPEN, ToolButton::kOpen, "Open"},
        {ID_FILE_SAVE, ToolButton::kSave, "Save"},    {0, ToolButton::kNew, nullptr},
        {ID_EDIT_CUT, ToolButton::kCut, "Cut"},       {ID_EDIT_COPY, ToolButton::kCopy, "Copy"},
        {ID_EDIT_PASTE, ToolButton::kPaste, "Paste"}, {0, ToolButton::kNew, nullptr},
        {ID_FILE_PRINT, ToolButton::kPrint, "Print"}, {ID_APP_ABOUT, ToolButton::kAbout, "About"}};
    for (const auto& button : buttons) {
        if (!button.tip) {
            m_toolBar->addSeparator();
            continue;
        }
        // Needs BuildMenus to have registered the number, since first() must not be called on an
        // empty list. For About this is the item of menu 128, which opens the same dialog as the
        // other.
        QAction* action = m_commands[button.id].first();
        action->setIcon(ToolbarIcon(button.picture));
        action->setToolTip(QString::fromLatin1(button.tip));
        action->setIconVisibleInMenu(false);
        m_toolBar->addAction(action);
    }
    addToolBar(Qt::TopToolBarArea, m_toolBar);
}

void CMainFrame::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    auto* ready = new QLabel(QStringLiteral("Ready"), bar);
    ready->setObjectName(QStringLiteral("messagePane"));
    // The stretch of 1 gives this pane all the width that the permanent widgets on the right leave
    // over.
    bar->addWidget(ready, 1);
    m_messagePane = ready;
    m_waitProgress = new QProgressBar(bar);
    m_waitProgress->setObjectName(QStringLiteral("waitProgress"));
    m_waitProgress->setMaximumWidth(m_waitProgress->fontMetrics().horizontalAdvance(u'0') * 20);
    m_waitProgress->hide();
    bar->addPermanentWidget(m_waitProgress);
    m_cancelWait = new QPushButton(QStringLiteral("Cancel"), bar);
    // CMailWait's event filter recognises the button by this name and lets its mouse input through
    // while the library waits. Under another name, clicks on it would be dropped.
    m_cancelWait->setObjectName(QStringLiteral("cancelWait"));
    // Without focus of its own, a click on Cancel leaves the focus, and with it the state of the
    // Edit commands, in the field being edited.
    m_cancelWait->setFocusPolicy(Qt::NoFocus);
    m_cancelWait->hide();
    // This sets the request; the session itself is quit from inside the blocking hook or when its
    // handle becomes known.
    connect(m_cancelWait, &QPushButton::clicked, this, [] { CMailWait::Get().RequestCancel(); });
    bar->addPermanentWidget(m_cancelWait);
    connect(&CMailWait::Get(), &CMailWait::changed, this, &CMainFrame::ShowWait);
    auto indicator = [bar](const char* name) {
        auto* label = new QLabel(bar);
        label->setObjectName(QStringLiteral("indicator%1").arg(QLatin1String(name)));
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setAlignment(Qt::AlignCenter);
        // Every label is as wide as the longest text, so the bar does not shift when an indicator
        // goes on or off.
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("SCRL")) + 10);
        bar->addPermanentWidget(label);
        return label;
    };
    m_capIndicator = indicator("CAP");
    m_numIndicator = indicator("NUM");
    m_scrlIndicator = indicator("SCRL");
}

// Runs on each change of the wait and derives everything from its current state. "Cancelling…"
// goes before the progress text, and that before the plain status.
void CMainFrame::ShowWait() {
    const CMailWait& wait = CMailWait::Get();
    // A command may be active with an empty status while it shows a result in its own window; the
    // bar then reads "Ready" and offers no Cancel.
    const bool waiting = wait.Active() && !wait.Status().isEmpty();
    const QString progress = wait.ProgressText();
    QString text = progress.isEmpty() ? wait.Status() : progress;
    if (wait.Cancelled()) text = QStringLiteral("Cancelling…");
    m_messagePane->setText(waiting ? text : QStringLiteral("Ready"));
    m_cancelWait->setVisible(waiting);
    // One request is enough, so the button stays visible but disabled until the command ends.
    m_cancelWait->setEnabled(!wait.Cancelled());
    // Done is -1 when no transfer runs, while 0 is a transfer that has just begun and already
    // shows the bar.
    const bool transfer = waiting && wait.Done() >= 0;
    if (transfer) {
        if (wait.Total() > 0) {
            // In thousandths, so sizes beyond the bar's int range fit.
            m_waitProgress->setRange(0, 1000);
            // Example: 12,900,000 of 42,000,000 bytes gives 307 of 1000. The limit keeps the value
            // in range when more is reported than the announced total.
            m_waitProgress->setValue(
                int(std::min<int64_t>(1000, wait.Done() * 1000 / wait.Total())));
        } else {
            m_waitProgress->setRange(0, 0); // busy: the size is not known
        }
    }
    m_waitProgress->setVisible(transfer);
}

// Works out the lock states in one of two ways. On X11 they are read from the modifier bits of
// ordinary keys; elsewhere, and for the lock keys themselves, a press flips the remembered state.
void CMainFrame::UpdateIndicators(Qt::KeyboardModifiers, quint32 nativeModifiers, int key,
                                  bool press) {
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    const bool lockKey = key == Qt::Key_CapsLock || key == Qt::Key_NumLock;
    // The bits of an X11 key event describe the state before that event, so for a lock key's own
    // press they would show the old state.
    if (x11 && !lockKey) {
        // The X server tells the lock states with every key.
        m_caps = (nativeModifiers & kX11Lock) != 0;
        m_num = (nativeModifiers & kX11Mod2) != 0;
    } else if (press && key == Qt::Key_CapsLock) {
        m_caps = !m_caps;
    } else if (press && key == Qt::Key_NumLock) {
        m_num = !m_num;
    }
    // Scroll Lock is counted by its presses on every platform, as no modifier bit is read for it.
    if (press && key == Qt::Key_ScrollLock) m_scroll = !m_scroll;
    m_capIndicator->setText(m_caps ? QStringLiteral("CAP") : QString());
    m_numIndicator->setText(m_num ? QStringLiteral("NUM") : QString());
    m_scrlIndicator->setText(m_scroll ? QStringLiteral("SCRL") : QString());
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    // Maximising or restoring a compose window changes how the title names it; once the window
    // area has put its own title back.
    if (event->type() == QEvent::WindowStateChange && qobject_cast<CChildFrame*>(watched))
        QMetaObject::invokeMethod(
            this, [this] { UpdateTitles(); }, Qt::QueuedConnection);
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        // A key event reaches the filter once for each widget it travels through; it counts once.
        auto* key = static_cast<QKeyEvent*>(event);
        // The event type is part of the stamp, so the press and the release of one key count as
        // two events.
        const auto stamp = std::make_tuple(key->timestamp(), int(event->type()), key->key(),
                                           key->nativeScanCode());
        // The window object may get the key before its widgets do. It is passed over, and the
        // first widget's event is the one counted.
        if (watched->isWidgetType() && stamp != m_lastKey) {
            m_lastKey = stamp;
            // Repeats of a held key are passed on as not pressed, otherwise holding Caps Lock
            // would flip the indicator again and again.
            UpdateIndicators(key->modifiers(), key->nativeModifiers(), key->key(),
                             event->type() == QEvent::KeyPress && !key->isAutoRepeat());
        }
    }
    // Key events are only observed here and still go on to their widgets.
    return QMainWindow::eventFilter(watched, event);
}

// ---- Edit commands ------------------------------------------------------------------------------

QWidget* CMainFrame::EditField() const {
    QWidget* focus = QApplication::focusWidget();
    // A dialog is a window of its own, so its fields do not count. Compose windows are embedded in
    // the area, and the window of their fields is this frame.
    if (!focus || focus->window() != this) return nullptr;
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus)) return focus;
    return nullptr;
}

// Moves the signal connections from the field that had the focus to the one that has it now.
void CMainFrame::WatchEditField() {
    // Without this, each return to a field would add another set of connections, and fields left
    // behind would keep causing updates.
    for (const QMetaObject::Connection& connection : m_editWatch)
        disconnect(connection);
    m_editWatch.clear();
    QWidget* field = EditField();
    auto update = [this] { UpdateEditCommands(); };
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        // QLineEdit has no signal for its undo state, so textChanged stands in for it.
        m_editWatch << connect(line, &QLineEdit::selectionChanged, this, update)
                    << connect(line, &QLineEdit::textChanged, this, update);
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(field)) {
        m_editWatch << connect(text, &QPlainTextEdit::selectionChanged, this, update)
                    << connect(text, &QPlainTextEdit::undoAvailable, this, update)
                    << connect(text, &QPlainTextEdit::textChanged, this, update);
    }
    UpdateEditCommands();
}

// Starts with all four commands off and turns on what the focused field allows. With no such field
// in this window they all stay off.
void CMainFrame::UpdateEditCommands() {
    bool undo = false, cut = false, copy = false, paste = false;
    // A line edit takes plain text only, so this decides its Paste. A QPlainTextEdit is asked
    // through canPaste instead.
    const bool clipboardText = !QGuiApplication::clipboard()->text().isEmpty();
    QWidget* field = EditField();
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        const bool shown = line->echoMode() == QLineEdit::Normal; // a password is not copied
        undo = !line->isReadOnly() && line->isUndoAvailable();
        copy = shown && line->hasSelectedText();
        // Cut follows Copy, so a password field offers neither, while Undo and Paste remain
        // possible there.
        cut = copy && !line->isReadOnly();
        paste = !line->isReadOnly() && clipboardText;
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(field)) {
        undo = !text->isReadOnly() && text->document()->isUndoAvailable();
        copy = text->textCursor().hasSelection();
        cut = copy && !text->isReadOnly();
        paste = !text->isReadOnly() && text->canPaste();
    }
    const struct {
        int id;
        bool on;
    } states[] = {
        {ID_EDIT_UNDO, undo}, {ID_EDIT_CUT, cut}, {ID_EDIT_COPY, copy}, {ID_EDIT_PASTE, paste}};
    for (const auto& state : states)
        for (QAction* action : m_commands.value(state.id))
            action->setEnabled(state.on);
}

// ---- State of the menus
// ---------------------------------------------------------------------------

QList<CChildFrame*> CMainFrame::ChildFrames() const {
    QList<CChildFrame*> frames;
    for (QMdiSubWindow* window : m_mdi->subWindowList())
        if (auto* frame = qobject_cast<CChildFrame*>(window)) frames.append(frame);
    return frames;
}

// When the area names no current compose window, the one created last is taken, so the result is
// null only if none is open.
CSmtpView* CMainFrame::ActiveView() const {
    if (auto* frame = qobject_cast<CChildFrame*>(m_mdi->currentSubWindow())) return frame->View();
    const QList<CChildFrame*> frames = ChildFrames();
    return frames.isEmpty() ? nullptr : frames.last()->View();
}

// Brings menus, enabled commands, titles and recent files into line with the open windows. It runs
// when a window is activated, created or destroyed, and may be called at any time after the menus
// are built.
void CMainFrame::UpdateMenus() {
    const bool hasView = ActiveView() != nullptr;
    const int wanted = hasView ? IDR_SMTPTYPE : IDR_MAINFRAME;
    // The bar is rebuilt only on the step between no compose window and at least one, not each
    // time another window is activated.
    if (wanted != m_menuShown) {
        menuBar()->clear();
        for (QMenu* m : hasView ? m_menus129 : m_menus128)
            menuBar()->addMenu(m);
        m_menuShown = wanted;
    }
    // These are the commands that need a compose window, and a new one of that kind belongs in
    // this list. Undo, Cut, Copy and Paste are absent because UpdateEditCommands sets them by the
    // focused field.
    for (int id : {ID_FILE_CLOSE,
                   ID_FILE_SAVE,
                   ID_FILE_SAVE_AS,
                   ID_FILE_PRINT,
                   ID_FILE_PRINT_PREVIEW,
                   ID_WINDOW_NEW,
                   ID_WINDOW_CASCADE,
                   ID_WINDOW_TILE_HORZ,
                   ID_WINDOW_ARRANGE,
                   ID_ATTACH_FILE,
                   ID_SETUP,
                   ID_SEND,
                   ID_SEND_MAIL,
                   ID_MAIL_BOX_STATUS,
                   ID_LIST_MAIL,
                   ID_RETRIEVE_MAIL,
                   ID_DELETE_MAIL,
                   ID_OPEN_MAIL_FILE,
                   ID_RETRIEVE_TO_FILE,
                   ID_QUICK_SCAN_MAIL,
                   ID_LAST_MAIL_READ,
                   ID_TRACE_ON,
                   ID_TRACE_OFF})
        for (QAction* action : m_commands[id])
            action->setEnabled(hasView);
    UpdateTitles();
    UpdateRecentMenu();
}

// The compose windows are named first, because the main title is built from the current one's
// name.
void CMainFrame::UpdateTitles() {
    for (CChildFrame* frame : ChildFrames())
        frame->UpdateTitle();
    QMdiSubWindow* current = m_mdi->currentSubWindow();
    // The same fallback as in ActiveView, so the title names the window on which the commands act.
    if (!current && ActiveView()) current = ChildFrames().last();
    // A maximised window's name is added by the window area itself ("... - [Smtp1]").
    if (current && current->isMaximized())
        setWindowTitle(kFrameTitle);
    else
        setWindowTitle(current ? kFrameTitle + QStringLiteral(" - ") + current->windowTitle()
                               : kFrameTitle);
}

// Removes the entries of the last opening, including their separator, and adds one for each
// compose window after the fixed commands.
void CMainFrame::UpdateWindowMenu() {
    for (QAction* action : m_windowListActions) {
        m_windowMenu->removeAction(action);
        action->deleteLater();
    }
    m_windowListActions.clear();
    const QList<CChildFrame*> frames = ChildFrames();
    if (frames.isEmpty()) return;
    m_windowListActions.append(m_windowMenu->addSeparator());
    int number = 1;
    for (CChildFrame* frame : frames) {
        // The title is put in last, so a percent sign followed by a digit in it is not taken for a
        // placeholder.
        QAction* action = m_windowMenu->addAction(
            QStringLiteral("&%1 %2").arg(number++).arg(frame->windowTitle()));
        action->setCheckable(true);
        action->setChecked(frame == m_mdi->currentSubWindow());
        // The guarded pointer becomes null if the window is destroyed before its entry is chosen,
        // and the entry then does nothing.
        connect(action, &QAction::triggered, this, [this, window = QPointer<CChildFrame>(frame)] {
            if (window) m_mdi->setActiveSubWindow(window);
        });
        m_windowListActions.append(action);
    }
}

// ---- Documents and windows ----------------------------------------------------------------------

CSmtpDoc* CMainFrame::NewDocument(const QString& title) {
    auto* document = new CSmtpDoc(title, this);
    connect(document, &CSmtpDoc::TitleChanged, this, [this] { UpdateTitles(); });
    connect(document, &CSmtpDoc::LastViewClosed, this, [this](CSmtpDoc* closed) {
        closed->disconnect(this);
        // The document is still sending its own signal here, so the deletion has to wait for the
        // event loop.
        closed->deleteLater();
    });
    return document;
}

// Opens one window on a document. Several windows may share a document, as New Window calls this
// with one that is already open.
CChildFrame* CMainFrame::CreateFrame(CSmtpDoc* document) {
    // Inside the main window from the start, so MAIL SETUP asked for now is centred on it.
    auto* view = new CSmtpView(document, m_mdi);
    // Before the window is shown: asks for the settings when no host is known.
    view->OnInitialUpdate();
    auto* frame = new CChildFrame(view);
    m_mdi->addSubWindow(frame);
    // The signal comes from inside the window's destructor. Queued, the update runs after the
    // window is gone and no longer finds it.
    connect(
        frame, &QObject::destroyed, this, [this] { UpdateMenus(); }, Qt::QueuedConnection);
    frame->show();
    // The frame fits its form (as far as the main window leaves room).
    const QSize missing = view->sizeHint() - view->size();
    if (missing.width() > 0 || missing.height() > 0)
        frame->resize(frame->size() + missing.expandedTo(QSize(0, 0)));
    m_mdi->setActiveSubWindow(frame);
    UpdateMenus();
    return frame;
}

CSmtpView* CMainFrame::OnFileNew() {
    // The count goes up with each new document and is not taken back when one closes, so an
    // untitled name is not used twice.
    CSmtpDoc* document = NewDocument(QStringLiteral("Smtp%1").arg(++m_untitledCount));
    return CreateFrame(document)->View();
}

void CMainFrame::OnFileOpen() {
    FileChoice choice;
    choice.kind = FileChoice::kOpenExisting;
    choice.title = QStringLiteral("Open");
    choice.filter = kAllFiles;
    const QString path = Ui().ChooseFile(this, choice);
    if (!path.isEmpty()) OpenDocumentFile(path);
}

// Returns the view that shows the file, or null after telling the user that it could not be
// opened. OpenRecentFile relies on the null to drop the entry.
CSmtpView* CMainFrame::OpenDocumentFile(const QString& path) {
    // Open documents are compared by path as text, so a relative name must first become absolute
    // to match. Symbolic links are not resolved.
    const QString full = QFileInfo(path).absoluteFilePath();
    // A document already open is only brought forward.
    for (CChildFrame* frame : ChildFrames()) {
        if (frame->View()->GetDocument()->PathName() == full) {
            m_mdi->setActiveSubWindow(frame);
            AddRecentFile(full);
            return frame->View();
        }
    }
    QString error;
    CSmtpDoc* document = NewDocument(QFileInfo(full).fileName());
    if (!document->OnOpenDocument(full, &error)) {
        // No view was made for this document, so LastViewClosed would not come to delete it.
        document->deleteLater();
        Ui().MessageBox(this, QStringLiteral("Failed to open document."), kAppTitle,
                        QMessageBox::Ok);
        return nullptr;
    }
    // The path is set after a successful load and before the window is made, so the view's first
    // update already finds it.
    document->SetPathName(full);
    CSmtpView* view = CreateFrame(document)->View();
    AddRecentFile(full);
    return view;
}

// The windows are walked in a list of their own, so closing one does not disturb the loop.
void CMainFrame::OnFileClose() {
    CSmtpView* view = ActiveView();
    if (!view) return;
    // Closing a document closes all its windows.
    for (CChildFrame* frame : ChildFrames())
        if (frame->View()->GetDocument() == view->GetDocument()) frame->close();
}

// The path and the recent list change only after the file was written, so a failed Save As leaves
// the document under its old name.
bool CMainFrame::SaveDocument(CSmtpDoc* document, const QString& path) {
    QString error;
    if (!document->OnSaveDocument(path, &error)) {
        Ui().MessageBox(this, QStringLiteral("Failed to save document."), kAppTitle,
                        QMessageBox::Ok);
        return false;
    }
    document->SetPathName(path);
    AddRecentFile(document->PathName());
    return true;
}

void CMainFrame::OnFileSave() {
    CSmtpView* view = ActiveView();
    if (!view) return;
    // An empty path marks a document that has never been saved or loaded, so a name has to be
    // asked for first.
    if (view->GetDocument()->PathName().isEmpty())
        OnFileSaveAs();
    else
        SaveDocument(view->GetDocument(), view->GetDocument()->PathName());
}

void CMainFrame::OnFileSaveAs() {
    CSmtpView* view = ActiveView();
    if (!view) return;
    FileChoice choice;
    choice.kind = FileChoice::kSave;
    choice.title = QStringLiteral("Save As");
    const CSmtpDoc* document = view->GetDocument();
    // A document without a file offers its title, such as "Smtp1", as the file name.
    choice.initialName = document->PathName().isEmpty() ? document->Title() : document->PathName();
    choice.filter = kAllFiles;
    const QString path = Ui().ChooseFile(this, choice);
    if (!path.isEmpty()) SaveDocument(view->GetDocument(), path);
}

// Serves both printing and the preview. The view gets the printer's whole page area in device
// units, and nothing is drawn when the painter cannot start on the printer.
void CMainFrame::PrintView(QPrinter* printer) {
    CSmtpView* view = ActiveView();
    if (!view) return;
    QPainter painter;
    if (!painter.begin(printer)) return;
    view->Print(painter, QRect(0, 0, printer->width(), printer->height()));
    painter.end();
}

void CMainFrame::OnFilePrint() {
    if (!ActiveView()) return;
    if (Ui().PrintDialog(this, *m_printer)) PrintView(m_printer.get());
}

void CMainFrame::OnFilePrintPreview() {
    if (!ActiveView()) return;
    // The preview, Print and Print Setup use the same printer object, so choices made in one hold
    // for the others during the run.
    QPrintPreviewDialog preview(m_printer.get(), this);
    preview.setObjectName(QStringLiteral("printPreview"));
    // The preview asks for the pages again whenever its settings change, so PrintView may run
    // several times for one dialog.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
            [this](QPrinter* printer) { PrintView(printer); });
    Ui().RunModal(preview);
}

void CMainFrame::OnFilePrintSetup() {
    Ui().PageSetupDialog(this, *m_printer);
}

void CMainFrame::OnWindowNew() {
    if (CSmtpView* view = ActiveView()) CreateFrame(view->GetDocument());
}

// Example: in an area 500 high, two minimized windows of 160 x 30 go to 0, 470 and 160, 470. The
// row does not wrap.
void CMainFrame::OnWindowArrange() {
    // Minimized windows in a row along the bottom of the client area.
    int x = 0;
    const int bottom = m_mdi->viewport()->height();
    for (CChildFrame* frame : ChildFrames()) {
        if (!frame->isMinimized()) continue;
        frame->move(x, bottom - frame->height());
        x += frame->width();
    }
}

void CMainFrame::OnAppAbout() {
    CAboutDlg dialog(this);
    dialog.DoModal();
}

// Refuses to close while a command runs, whatever the answer to the question: the command's code
// is still active beneath this event and needs its windows.
void CMainFrame::closeEvent(QCloseEvent* event) {
    if (CWaitCursor::CommandRunning()) {
        // Waiting on the network: the user may cancel the wait; the window stays until the
        // command has ended.
        CMailWait::Get().AskToCancel(this);
        event->ignore();
        return;
    }
    m_mdi->closeAllSubWindows();
    // A window still listed has refused to close, so the main window stays open with it.
    if (!m_mdi->subWindowList().isEmpty()) {
        event->ignore();
        return;
    }
    event->accept();
}

// ---- Recent files -------------------------------------------------------------------------------

void CMainFrame::LoadRecentFiles() {
    const CPrivateProfile profile(ProfilePath());
    m_recentFiles.clear();
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString path = QString::fromUtf8(
            profile.Read(kRecentSection, QByteArray("File") + QByteArray::number(i)));
        if (!path.isEmpty()) m_recentFiles.append(path);
    }
    UpdateRecentMenu();
}

void CMainFrame::SaveRecentFiles() {
    CPrivateProfile profile(ProfilePath());
    for (int i = 0; i < kRecentFileCount; ++i) {
        // The keys count from 1, so the first entry is File1, as LoadRecentFiles expects.
        const QByteArray key = QByteArray("File") + QByteArray::number(i + 1);
        // Keys beyond the end of the list are removed, otherwise entries of a longer list would
        // return at the next start.
        if (i < m_recentFiles.size())
            profile.Write(kRecentSection, key, m_recentFiles[i].toUtf8());
        else
            profile.Remove(kRecentSection, key);
    }
    profile.Save();
}

// Removing the path first moves a file that is already listed to the front instead of entering it
// twice. The oldest entries fall off the end, and the list is saved at once.
void CMainFrame::AddRecentFile(const QString& path) {
    m_recentFiles.removeAll(path);
    m_recentFiles.prepend(path);
    while (m_recentFiles.size() > kRecentFileCount)
        m_recentFiles.removeLast();
    SaveRecentFiles();
    UpdateRecentMenu();
}

// Needs the actions from BuildMenus, one for each possible entry. The placeholder shows exactly
// when the list is empty.
void CMainFrame::UpdateRecentMenu() {
    m_recentPlaceholder->setVisible(m_recentFiles.isEmpty());
    for (int i = 0; i < kRecentFileCount; ++i) {
        QAction* action = m_recentActions[i];
        const bool used = i < m_recentFiles.size();
        action->setVisible(used);
        if (used) {
            QString shown = m_recentFiles[i];
            // A single ampersand would mark a shortcut letter and vanish: "a&b.txt" as the first
            // entry becomes "&1 a&&b.txt" and is shown with its ampersand.
            shown.replace(u'&', QStringLiteral("&&"));
            action->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(shown));
            action->setStatusTip(QStringLiteral("Open this document"));
        }
    }
}

void CMainFrame::OpenRecentFile(int index) {
    // The action may be triggered with a number beyond the current list, which is ignored.
    if (index >= m_recentFiles.size()) return;
    // A copy, because opening the file reorders m_recentFiles and a reference would then point at
    // another entry.
    const QString path = m_recentFiles[index];
    if (!OpenDocumentFile(path)) {
        // A file that is gone leaves the list.
        m_recentFiles.removeAll(path);
        SaveRecentFiles();
        UpdateRecentMenu();
    }
}

} // namespace quillet
