// SPDX-License-Identifier: MIT
// The compose form and the mail commands of its window: each command logs in, works and quits
// here, so a session never outlives the command.
#include "smtp_view.h"

#include "dialog_units.h"
#include "dialogs.h"
#include "grow_layout.h"
#include "mail_message_dlg.h"
#include "mail_settings.h"
#include "mail_wait.h"
#include "resource_ids.h"
#include "smtp_doc.h"
#include "ui_seam.h"
#include "vellum_library.h"
#include "wait_cursor.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace quillet {

namespace {

// Builds the compose form and runs its mail commands over the library's SMTP and POP3 sessions. A
// command that needs a server hands its work to WithSmtpSession or WithPop3Session, which logs in,
// runs the work with the handle, quits, and notes a Cancel in the log. Text moves between controls
// and members through UpdateData; replies gather in m_strMailLog and are seen once the log is
// shown again. CMailWait is shared by all the session code: it carries the status line, the
// transfer and whether a Cancel has already quit the session, which decides who still has to quit
// it.
constexpr int kBufferSize = 512; // every reply or message reaches the form through 512 bytes

// A text of the library through the 512-byte buffer: read(args..., buffer, size) is the export.
template <class Read, class... Args> QString ReadText(Read read, Args... args) {
    // Zeroed first, so an export that writes nothing gives an empty text. The last byte is set to
    // zero again after the call, so at most 511 bytes are read as text even if the export filled
    // the buffer.
    char buffer[kBufferSize] = {};
    read(args..., buffer, kBufferSize);
    buffer[kBufferSize - 1] = '\0';
    return QString::fromUtf8(buffer);
}

// The places of the form in dialog units, and how they follow a larger window: the fields and
// the attached files share the added width, the Message text takes the added height and the
// Mail Log stays at the bottom.
struct Label {
    const char* text;
    int x, y;
    Follow follow;
};
constexpr Label kLabels[] = {{"TO:", 21, 14, {}},
                             {"CC:", 21, 32, {}},
                             {"BCC:", 15, 50, {}},
                             {"Subject:", 5, 67, {}},
                             {"Message", 12, 82, {}},
                             {"Mail Log", 12, 158, kDown},
                             {"Attached Files:", 185, 5, kHalfShift}};

struct Spot {
    int x, y, width, height;
    Follow follow;
};
// The constructor takes these by index: To, CC, BCC, Subject, Message, Mail Log, attached files.
// Changing the order here moves the wrong control.
constexpr Spot kSpots[] = {{43, 11, 130, 14, kHalfWiden}, {43, 29, 130, 14, kHalfWiden},
                           {43, 46, 130, 14, kHalfWiden}, {43, 64, 130, 14, kHalfWiden},
                           {11, 90, 274, 65, kFill},      {12, 166, 273, 49, kDownWiden},
                           {185, 15, 125, 70, kHalfRight}};
// In dialog units, like the places above, and large enough for them: the attached files end at 185
// + 125 = 310 across, the Mail Log at 166 + 49 = 215 down.
constexpr int kFormWidth = 318, kFormHeight = 231;

// The Message text: Tab moves on as in every other field; Ctrl+Tab puts in a tab. The window
// area takes Ctrl+Tab to switch windows through an application-wide filter, so while the text
// has the focus its own application-wide filter comes first.
class CMessageEdit : public QPlainTextEdit {
  public:
    using QPlainTextEdit::QPlainTextEdit;
    // The field can be destroyed while it still has the focus, so the filter is taken off here as
    // well as on focus out.
    ~CMessageEdit() override { qApp->removeEventFilter(this); }

  protected:
    void focusInEvent(QFocusEvent* event) override {
        qApp->removeEventFilter(this);
        // Qt calls the filter installed last before the older ones, so installing at each focus-in
        // puts this one ahead of any that were added earlier.
        qApp->installEventFilter(this);
        QPlainTextEdit::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        qApp->removeEventFilter(this);
        QPlainTextEdit::focusOutEvent(event);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Being application-wide, the filter sees the events of other objects too; those and all
        // other keys are passed on by returning false.
        if (watched != this || !IsCtrlTab(event)) return false;
        // Qt first offers a key as ShortcutOverride. Accepting it stops a shortcut from taking the
        // key, which then arrives as a KeyPress; the tab goes in only then, so one press gives one
        // tab.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        // In a read-only text the key is still used up, so Ctrl+Tab does not switch windows from
        // there either.
        if (!isReadOnly()) insertPlainText(QStringLiteral("\t"));
        return true;
    }

  private:
    static bool IsCtrlTab(QEvent* event) {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl must be the one modifier, the keypad flag aside, so Ctrl+Shift+Tab goes on to the
        // window area.
        return key->key() == Qt::Key_Tab &&
               (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
    }
};

} // namespace

// The form is built without a parent and handed to the scroll area near the end. The document is
// told last, since AddView emits TitleChanged and by then the controls exist.
CSmtpView::CSmtpView(CSmtpDoc* document, QWidget* parent)
    : QScrollArea(parent), m_document(document), m_form(new QWidget) {
    setObjectName(QStringLiteral("view%1").arg(IDD_SMTP_FORM));
    const DialogUnits units(*m_form);
    // The first size is the least: a smaller window scrolls the form.
    const QSize first = units.Size(kFormWidth, kFormHeight);
    m_form->resize(first);
    m_form->setMinimumSize(first);
    auto* grow = new CGrowLayout(m_form, first);
    ApplyDialogColours(*m_form);
    for (const Label& label : kLabels) {
        auto* control = new QLabel(QString::fromLatin1(label.text), m_form);
        units.PlaceLabel(control, label.x, label.y);
        grow->Add(control, label.follow);
    }
    // Gives a control its number, its place and its way of growing together. The labels do not
    // pass through here and so have no number.
    auto place = [&](QWidget* control, int id, const Spot& box) {
        SetControlId(control, id);
        units.Place(control, box.x, box.y, box.width, box.height);
        grow->Add(control, box.follow);
    };
    auto edit = [&](int id, const Spot& box) {
        auto* control = new QLineEdit(m_form);
        place(control, id, box);
        return control;
    };
    m_toEdit = edit(IDC_TO, kSpots[0]);
    m_ccEdit = edit(IDC_CC, kSpots[1]);
    m_bccEdit = edit(IDC_BCC, kSpots[2]);
    m_subjectEdit = edit(IDC_SUBJECT, kSpots[3]);

    m_messageEdit = new CMessageEdit(m_form);
    place(m_messageEdit, IDC_MESSAGE, kSpots[4]);
    m_messageEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_messageEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // This is what makes Tab leave the field, and why CMessageEdit has to offer Ctrl+Tab for a
    // real tab.
    m_messageEdit->setTabChangesFocus(true);

    // The log is not read-only: UpdateData(true) takes what the user changed in it back into
    // m_strMailLog.
    m_mailLogEdit = new QPlainTextEdit(m_form);
    place(m_mailLogEdit, IDC_MAIL_LOG, kSpots[5]);
    m_mailLogEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_mailLogEdit->setTabChangesFocus(true);

    m_attachList = new QListWidget(m_form);
    place(m_attachList, IDC_LIST, kSpots[6]);
    m_attachList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Delete, or the list's context menu, takes the selected files off the list.
    auto* remove = new QAction(QStringLiteral("&Remove"), m_attachList);
    remove->setObjectName(QStringLiteral("removeAttachment"));
    remove->setShortcut(QKeySequence::Delete);
    // Delete works while the list itself has the focus. With a window-wide shortcut it would also
    // be taken from the text fields.
    remove->setShortcutContext(Qt::WidgetShortcut);
    connect(remove, &QAction::triggered, this, [this] { RemoveSelectedAttachments(); });
    m_attachList->addAction(remove);
    m_attachList->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto enableRemove = [this, remove] {
        remove->setEnabled(!m_attachList->selectedItems().isEmpty());
    };
    connect(m_attachList, &QListWidget::itemSelectionChanged, remove, enableRemove);
    // No selection change has been signalled yet, so the first state is set by hand: the list is
    // empty and the action starts disabled.
    enableRemove();

    // Tab order as the template lists its controls.
    setTabOrder(m_toEdit, m_ccEdit);
    setTabOrder(m_ccEdit, m_bccEdit);
    setTabOrder(m_bccEdit, m_subjectEdit);
    setTabOrder(m_subjectEdit, m_messageEdit);
    setTabOrder(m_messageEdit, m_mailLogEdit);
    setTabOrder(m_mailLogEdit, m_attachList);

    // From here on the scroll area owns the form and deletes it.
    setWidget(m_form);
    // The form grows with the window.
    setWidgetResizable(true);
    ApplyDialogColours(*viewport());
    // Giving the focus to the view puts the cursor into the To field.
    setFocusProxy(m_toEdit);
    if (m_document) m_document->AddView(this);
}

CSmtpView::~CSmtpView() {
    // When this was the document's last view, RemoveView emits LastViewClosed; otherwise the
    // titles of the remaining windows are refreshed.
    if (m_document) m_document->RemoveView(this);
}

QSize CSmtpView::sizeHint() const {
    const int frame = 2 * frameWidth();
    // The least size of the form plus the frame on both sides, so a window of this size shows the
    // whole form without scrolling.
    return m_form->minimumSize() + QSize(frame, frame);
}

void CSmtpView::OnInitialUpdate() {
    // Only the two hosts are read here; with neither known the user is asked at once.
    const MailSettings settings = MailSettings::Read();
    m_strSmtpHost = settings.smtpHost;
    m_strPop3Host = settings.pop3Host;
    // The two members are not read again after the dialog. That does no harm, because each log-in
    // reads the settings afresh.
    if (m_strSmtpHost.isEmpty() && m_strPop3Host.isEmpty()) OnSetup();
}

// True copies the controls into the members, false copies the members back. A command that ends
// with false must have begun with true, or whatever was typed since would be overwritten by older
// text.
void CSmtpView::UpdateData(bool save) {
    if (save) {
        m_strTo = m_toEdit->text();
        m_strCc = m_ccEdit->text();
        m_strBcc = m_bccEdit->text();
        m_strSubject = m_subjectEdit->text();
        m_strMessage = FromScreen(m_messageEdit->toPlainText());
        m_strMailLog = FromScreen(m_mailLogEdit->toPlainText());
    } else {
        m_toEdit->setText(m_strTo);
        m_ccEdit->setText(m_strCc);
        m_bccEdit->setText(m_strBcc);
        m_subjectEdit->setText(m_strSubject);
        m_messageEdit->setPlainText(ToScreen(m_strMessage));
        ShowMailLog();
    }
}

void CSmtpView::ShowMailLog() {
    m_mailLogEdit->setPlainText(ToScreen(m_strMailLog));
    // The newest lines are the ones to see.
    m_mailLogEdit->verticalScrollBar()->setValue(m_mailLogEdit->verticalScrollBar()->maximum());
}

// ---- Library texts ----------------------------------------------------------------------------

QString CSmtpView::SmtpLastMsg() {
    // The lambda makes the export callable from ReadText, which adds buffer and size as the last
    // arguments. In the reply functions below, the handle comes before them.
    return ReadText([](auto... a) { return Lib().SMTP_LASTMSG(a...); });
}
QString CSmtpView::Pop3LastMsg() {
    return ReadText([](auto... a) { return Lib().POP3_LASTMSG(a...); });
}
QString CSmtpView::SmtpReply(int32_t handle) {
    return ReadText([](auto... a) { return Lib().SMTP_GETREPLY(a...); }, handle);
}
QString CSmtpView::Pop3Reply(int32_t handle) {
    return ReadText([](auto... a) { return Lib().POP3_GETREPLY(a...); }, handle);
}

// The text is returned as well as logged, so a caller can show the user the same words in a box.
QString CSmtpView::LogTheMessage() {
    const QString message = Pop3LastMsg();
    AppendLog(message);
    return message;
}

void CSmtpView::AppendLog(const QString& text) {
    // A line end is added before new text when the log lacks one, not after it. "A", then "B\r\n",
    // then "C" gives "A\r\nB\r\nC" without blank lines. The screen does not change until
    // ShowMailLog runs.
    if (!m_strMailLog.isEmpty() && !m_strMailLog.endsWith(QStringLiteral("\r\n")))
        m_strMailLog += QStringLiteral("\r\n");
    m_strMailLog += text;
}

// ---- Log-ins ------------------------------------------------------------------------------------

int32_t CSmtpView::SmtpLogin() {
    // Settings are read at each log-in, so a change made in MAIL SETUP counts from the next
    // command on. The result is a positive handle, or zero or less when there is no session to
    // work with.
    const MailSettings settings = MailSettings::Read();
    m_strDomain = settings.domain;
    m_strSmtpHost = settings.smtpHost;
    m_strSmtpId = settings.smtpId;
    const QString userName = settings.userName;

    const HostAndPort server = SplitHost(m_strSmtpHost);
    // The library gets bare pointers into these arrays, so they are named locals that stay alive
    // until the function returns.
    const QByteArray host = server.host.toUtf8();
    const QByteArray name = userName.toUtf8();
    const QByteArray user = m_strSmtpId.toUtf8();
    const QByteArray domain = m_strDomain.toUtf8();
    const bool secure = settings.smtpSecurity != MailSettings::kNone;
    // Starting at -1 lets a refused CA file run through to the common end as a failed log-in.
    int32_t handle = -1;
    QString message;
    if (!secure) {
        // A port of 0 means the host setting names none; then the call without a port argument is
        // used.
        handle = server.port ? Lib().SMTP_LOGINMAILPORT(host.constData(), int32_t(server.port),
                                                        name.constData(), user.constData(),
                                                        domain.constData())
                             : Lib().SMTP_LOGINMAIL(host.constData(), name.constData(),
                                                    user.constData(), domain.constData());
        message = SmtpLastMsg();
    } else if (UseCaFile(settings.caFile, &message)) {
        handle = Lib().SMTP_LOGINSECURE(host.constData(), int32_t(server.port),
                                        int32_t(settings.smtpSecurity), name.constData(),
                                        user.constData(), domain.constData());
        message = SmtpLastMsg();
        // The log-in gives no handle until it is done: a Cancel during its waits ended them (it
        // failed), one that came after its last wait acts here, before the credentials go out;
        // from now on a Cancel quits the session from the wait.
        if (handle > 0 && !CMailWait::Get().SetSession(handle, false)) {
            // Leaves before the error box below. The -1 keeps WithSmtpSession from starting the
            // work, and that function then logs "Cancelled.".
            AppendLog(message);
            return -1;
        }
        if (handle > 0 && !settings.smtpUser.isEmpty()) {
            // Logged now because message is about to be reused for the answer to SMTP_AUTH.
            // Without a user name in the settings this whole step is left out.
            AppendLog(message);
            const QByteArray login = settings.smtpUser.toUtf8();
            const QByteArray password = settings.smtpPasswd.toUtf8();
            const int32_t result =
                Lib().SMTP_AUTH(handle, "", login.constData(), Secret{password.constData()});
            message = SmtpLastMsg();
            if (result != 0) {
                // A Cancel during SMTP_AUTH may have quit the session from the wait already.
                // Asking first makes sure that a handle is quit once and not again after it was
                // released.
                if (!CMailWait::Get().SessionQuit()) Lib().SMTP_QUIT(handle);
                handle = -1;
            }
        }
        if (handle > 0) {
            // The log thus reads in order: log-in, then the authentication if there was one, then
            // the secure connection's details, which the common end appends.
            AppendLog(message);
            message =
                TlsLine(ReadText([](auto... a) { return Lib().SMTP_GETTLSINFO(a...); }, handle));
        }
    }
    AppendLog(message);
    // Failures from all branches meet here, so a failed log-in gives one log entry and one box
    // with the same text.
    if (handle <= 0) Tell(message, QStringLiteral("Logon Error"), QMessageBox::Ok);
    return handle;
}

bool CSmtpView::UseCaFile(const QString& caFile, QString* message) {
    const QByteArray path = QFile::encodeName(caFile);
    // Both the SMTP and the POP3 log-in set the file through this one export, before they connect.
    // When it is refused, the caller gets the library's reason and makes no connection.
    if (Lib().SMTP_SETCAFILE(path.constData()) == 0) return true;
    *message = SmtpLastMsg();
    return false;
}

QString CSmtpView::TlsLine(const QString& info) {
    return QStringLiteral("Secure connection: %1").arg(info);
}

int32_t CSmtpView::Pop3Login() {
    // The SMTP members are refreshed here too, although this log-in uses just the POP3 ones.
    const MailSettings settings = MailSettings::Read();
    m_strDomain = settings.domain;
    m_strSmtpHost = settings.smtpHost;
    m_strSmtpId = settings.smtpId;
    m_strPop3Host = settings.pop3Host;
    m_strPop3Id = settings.pop3Id;
    m_strPop3Passwd = settings.pop3Passwd;

    const HostAndPort server = SplitHost(m_strPop3Host);
    const QByteArray host = server.host.toUtf8();
    const QByteArray user = m_strPop3Id.toUtf8();
    const QByteArray password = m_strPop3Passwd.toUtf8();
    int32_t handle = -1;
    QString message;
    if (settings.pop3Security != MailSettings::kNone) {
        if (UseCaFile(settings.caFile, &message)) {
            handle = Lib().POP3_NEWHANDLE();
            if (handle > 0) {
                // Unlike the secure SMTP log-in, the handle exists before the connection is made.
                // Registering it now lets a Cancel quit the session while the log-in is still
                // waiting.
                CMailWait::Get().SetSession(handle, true);
                const int32_t result = Lib().POP3_LOGINSECURE(
                    handle, host.constData(), int32_t(server.port), int32_t(settings.pop3Security),
                    "", user.constData(), Secret{password.constData()});
                message = Pop3LastMsg();
                if (result != 0) {
                    // A failed log-in leaves the handle allocated, so it is released here unless a
                    // Cancel has done so.
                    if (!CMailWait::Get().SessionQuit()) Lib().POP3_QUIT(handle);
                    handle = -1;
                } else {
                    // The log-in's own message goes out first; the secure connection's line then
                    // takes its place and is appended at the end.
                    AppendLog(message);
                    message = TlsLine(
                        ReadText([](auto... a) { return Lib().POP3_GETTLSINFO(a...); }, handle));
                }
            } else {
                message = Pop3LastMsg();
            }
        }
    } else if (!server.port) {
        // This call makes the handle itself, so there is nothing to register or release here when
        // it fails.
        handle =
            Lib().POP3_LOGINMAIL(host.constData(), user.constData(), Secret{password.constData()});
        message = Pop3LastMsg();
    } else {
        // A host with its own port: a new session logged in on that port; a failed log-in
        // releases the session, as the one-call log-in does.
        handle = Lib().POP3_NEWHANDLE();
        if (handle > 0) {
            CMailWait::Get().SetSession(handle, true);
            const int32_t result =
                Lib().POP3_LOGINPORT(handle, host.constData(), int32_t(server.port),
                                     user.constData(), Secret{password.constData()});
            message = Pop3LastMsg();
            if (result != 0) {
                if (!CMailWait::Get().SessionQuit()) Lib().POP3_QUIT(handle);
                handle = -1;
            }
        } else {
            message = Pop3LastMsg();
        }
    }
    AppendLog(message);
    if (handle <= 0) Tell(message, QStringLiteral("Logon Error"), QMessageBox::Ok);
    return handle;
}

// ---- Sessions -----------------------------------------------------------------------------------

QMessageBox::StandardButton CSmtpView::Tell(const QString& text, const QString& caption,
                                            QMessageBox::StandardButtons buttons) {
    // A cancelled command says only "Cancelled.", in the Mail Log.
    if (CMailWait::Get().Active() && CMailWait::Get().Cancelled()) return QMessageBox::NoButton;
    // Outside a session no wait is active, and the box simply opens. After a Cancel the caller
    // gets NoButton without any box having been shown.
    if (CMailWait::Get().Active()) CMailWait::Get().ShowingResult();
    return Ui().MessageBox(this, text, caption, buttons);
}

QString CSmtpView::Connecting(const QString& hostSetting) {
    // Shows the host without the port that the setting may carry.
    return QStringLiteral("Connecting to %1…").arg(SplitHost(hostSetting).host);
}

void CSmtpView::EndSession(int32_t handle, bool pop3, const std::function<void()>& afterQuit) {
    CMailWait& wait = CMailWait::Get();
    // A Cancel may have ended the session during the work; quitting it again would use a released
    // handle.
    if (!wait.SessionQuit()) {
        wait.SetStatus(QStringLiteral("Closing the session…"));
        if (pop3)
            Lib().POP3_QUIT(handle);
        else
            Lib().SMTP_QUIT(handle);
    }
    // Asked after the quit, since a Cancel can also come while the session is closing. Then
    // afterQuit is skipped, and with it any box or log entry it would have made.
    if (afterQuit && !wait.Cancelled()) afterQuit();
}

void CSmtpView::WithSmtpSession(const SessionWork& work, const std::function<void()>& afterQuit) {
    // The work reads the members, not the controls, so what was typed must be fetched before it
    // starts. The UpdateData(false) at the end would otherwise put old text back over it.
    UpdateData(true);
    {
        // The inner block ends the wait before the form is filled again.
        CMailWait::Session wait(Connecting(MailSettings::Read().smtpHost));
        const int32_t handle = SmtpLogin();
        // SetSession refuses when a Cancel has already come; then neither the work nor afterQuit
        // runs.
        if (handle > 0 && CMailWait::Get().SetSession(handle, false)) {
            work(handle);
            EndSession(handle, false, afterQuit);
        }
        if (CMailWait::Get().Cancelled()) AppendLog(QStringLiteral("Cancelled."));
    }
    UpdateData(false);
}

void CSmtpView::WithPop3Session(const SessionWork& work, const std::function<void()>& afterQuit) {
    {
        // POP3 commands need nothing from the compose fields, so these are not fetched first. For
        // the same reason just the log is shown again afterwards, and a mail being written stays
        // untouched.
        CMailWait::Session wait(Connecting(MailSettings::Read().pop3Host));
        const int32_t handle = Pop3Login();
        if (handle > 0 && CMailWait::Get().SetSession(handle, true)) {
            work(handle);
            EndSession(handle, true, afterQuit);
        }
        if (CMailWait::Get().Cancelled()) AppendLog(QStringLiteral("Cancelled."));
    }
    ShowMailLog();
}

// ---- Settings and trace -----------------------------------------------------------------------

void CSmtpView::OnSetup() {
    CMailSetupDlg dialog(this);
    dialog.DoModal();
}

void CSmtpView::OnTraceOn() {
    const QString path = ChooseAnyFile(this, QStringLiteral("smtp.log"));
    // An empty path means that no file was chosen; logging then stays as it was.
    if (path.isEmpty()) return;
    const QByteArray file = QFile::encodeName(path);
    Lib().SMTP_ENABLELOG(file.constData(), 0);
}

void CSmtpView::OnTraceOff() {
    Lib().SMTP_DISABLELOG();
}

// ---- Compose and send -------------------------------------------------------------------------

int CSmtpView::AttachFlagFor(const QString& path) {
    // Only the file's own name counts, so a dot in a folder name does not matter. "notes.TXT"
    // gives 0; "notes.txt.gz" has the extension "gz" and gives 1, as does a name without a dot.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    return extension.compare(QLatin1String("txt"), Qt::CaseInsensitive) == 0 ? 0 : 1;
}

void CSmtpView::AddAttachment(const QString& path) {
    // Sorted without regard to case, as the list box of the form sorts.
    int row = 0;
    while (row < m_attachList->count()) {
        const QString other = m_attachList->item(row)->text();
        const int order = path.compare(other, Qt::CaseInsensitive);
        // Paths that differ just in case are put in exact order, "B.txt" before "b.txt". The same
        // path added twice is kept twice, the new one after the old.
        if (order < 0 || (order == 0 && path < other)) break;
        ++row;
    }
    auto* item = new QListWidgetItem(path);
    // The list widget is the only store of the attachments: the path is the item's text and the
    // flag its user data, which AttachPath and AttachFlag read back.
    item->setData(Qt::UserRole, AttachFlagFor(path));
    m_attachList->insertItem(row, item);
}

void CSmtpView::RemoveSelectedAttachments() {
    // selectedItems() returns a list of its own, so items can be deleted during the loop. Deleting
    // an item also takes it out of the widget.
    for (QListWidgetItem* item : m_attachList->selectedItems())
        delete item;
}

int CSmtpView::AttachCount() const {
    return m_attachList->count();
}
QString CSmtpView::AttachPath(int index) const {
    // The index must lie between 0 and AttachCount() - 1, here and in AttachFlag: for any other,
    // item() gives a null pointer.
    return m_attachList->item(index)->text();
}
int CSmtpView::AttachFlag(int index) const {
    return m_attachList->item(index)->data(Qt::UserRole).toInt();
}

void CSmtpView::OnAttachFile() {
    const QString path = ChooseAnyFile(this, QStringLiteral("*.*"));
    if (!path.isEmpty()) AddAttachment(path);
}

void CSmtpView::OnSend() {
    CWaitCursor wait;
    WithSmtpSession([this](int32_t handle) {
        // Sends step by step: start, attachments, To, CC, BCC, subject, text. result carries the
        // first failure among start, recipients and subject, and the steps after it are then left
        // out.
        int32_t result = Lib().SMTP_INITMAIL(handle);
        for (int i = 0; i < AttachCount(); ++i) {
            const QByteArray path = QFile::encodeName(AttachPath(i));
            const int flag = AttachFlag(i);
            Lib().SMTP_ADDATTACHFILE(handle, path.constData(), int32_t(flag), "", int32_t(flag));
        }
        // One reply is logged for the start and the attachments together; from here on each step
        // logs its own.
        AppendLog(SmtpReply(handle));
        if (result == 0) {
            const QByteArray to = m_strTo.toUtf8();
            result = Lib().SMTP_TO(handle, to.constData());
            AppendLog(SmtpReply(handle));
        }
        // CC, BCC and subject only while all went well, and only when given.
        auto further = [&](const QString& text, auto call) {
            // result is shared by reference with the steps around it. If CC fails, BCC, subject
            // and text are skipped; if CC is empty, result stays 0 and BCC is still tried.
            if (result != 0 || text.isEmpty()) return;
            const QByteArray bytes = text.toUtf8();
            result = call(handle, bytes.constData());
            AppendLog(SmtpReply(handle));
        };
        further(m_strCc, [](int32_t h, const char* t) { return Lib().SMTP_CC(h, t); });
        further(m_strBcc, [](int32_t h, const char* t) { return Lib().SMTP_BCC(h, t); });
        further(m_strSubject, [](int32_t h, const char* t) { return Lib().SMTP_SUBJECT(h, t); });
        if (result == 0) {
            const QByteArray body = m_strMessage.toUtf8();
            // Started before the blocking call, so the library's progress reports find a transfer
            // to update. The flag is true for sending; the retrieving commands pass false.
            CMailWait::Get().StartTransfer(QStringLiteral("Sending…"), true);
            Lib().SMTP_MAILBODYTEXT(handle, body.constData());
            AppendLog(Pop3LastMsg());
        }
    });
}

void CSmtpView::OnSendMail() {
    CWaitCursor wait;
    // Shared by both lambdas below: the first sets it during the session, the second reports it
    // after the quit.
    int32_t result = -1;
    WithSmtpSession(
        [&](int32_t handle) {
            AppendLog(SmtpReply(handle));
            QStringList paths;
            for (int i = 0; i < AttachCount(); ++i)
                paths << AttachPath(i);
            const QByteArray to = m_strTo.toUtf8(), cc = m_strCc.toUtf8(), bcc = m_strBcc.toUtf8();
            const QByteArray subject = m_strSubject.toUtf8(), body = m_strMessage.toUtf8();
            // The library takes all files as one text: "/a/x.txt" and "/b/y.pdf" go out as
            // "/a/x.txt, /b/y.pdf".
            const QByteArray files = QFile::encodeName(paths.join(QStringLiteral(", ")));
            CMailWait::Get().StartTransfer(QStringLiteral("Sending…"), true);
            result = Lib().SMTP_SENDMAIL(handle, to.constData(), cc.constData(), bcc.constData(),
                                         subject.constData(), body.constData(), files.constData(),
                                         static_cast<const void*>(nullptr));
            AppendLog(SmtpLastMsg());
        },
        [&] {
            // Comes after the quit, so the connection is not held open while the user reads the
            // box. After a failed log-in this does not run, and the log-in's own error box is the
            // only one.
            Tell(result == 0 ? QStringLiteral("Mail sent successful.")
                             : QStringLiteral("Mail sent failed."),
                 QStringLiteral("Send Mail"), QMessageBox::Ok);
        });
}

// ---- Mailbox commands ---------------------------------------------------------------------------

QString CSmtpView::Retrieving(int32_t number) {
    return QStringLiteral("Retrieving message %1…").arg(number);
}

bool CSmtpView::AskNumber(int32_t* number) {
    CMailNumberDlg dialog(this);
    // When the dialog is cancelled, *number keeps its value and the caller gives up before
    // connecting.
    if (dialog.DoModal() != QDialog::Accepted) return false;
    *number = dialog.m_nNumber;
    return true;
}

void CSmtpView::OnMailBoxStatus() {
    CWaitCursor wait;
    WithPop3Session([this](int32_t handle) {
        CMailWait::Get().SetStatus(QStringLiteral("Asking for the mailbox status…"));
        const int32_t count = Lib().POP3_MAILSTATUS(handle);
        LogTheMessage();
        // Zero is a valid answer, an empty mailbox, and still shows its reply; a negative count is
        // a failure and leaves just the log entry.
        if (count >= 0) {
            const QString reply = Pop3Reply(handle);
            CMailWait::Get().ShowingResult();
            ShowResult(this, reply);
        }
    });
}

void CSmtpView::OnListMail() {
    CWaitCursor wait;
    WithPop3Session([this](int32_t handle) {
        CMailWait::Get().SetStatus(QStringLiteral("Listing the mails…"));
        const int32_t count = Lib().POP3_LISTMAILS(handle);
        const QString message = LogTheMessage();
        // Here zero takes the other branch: with no mails there is no listing, so the library's
        // message is shown instead.
        if (count > 0) {
            const QString listing =
                ReadText([](auto... a) { return Lib().POP3_GETRESULTS(a...); }, handle);
            CMailWait::Get().ShowingResult();
            ShowResult(this, listing);
        } else {
            Tell(message, QStringLiteral("List Mail"), QMessageBox::Ok);
        }
    });
}

void CSmtpView::OnRetrieveMail() {
    CWaitCursor wait;
    int32_t number = 0;
    // The number is asked for before the log-in, so the server is not kept waiting by an open
    // dialog. Message numbers start at 1 in POP3, so 0 ends the command here.
    if (!AskNumber(&number) || number <= 0) return;
    WithPop3Session(
        [&](int32_t handle) {
            CMailWait::Get().StartTransfer(Retrieving(number), false);
            const int32_t size = Lib().POP3_RETRIEVEMAIL(handle, number);
            if (size > 0) {
                // On a line of its own even after a line that has no line end (the secure
                // connection's).
                AppendLog(Pop3LastMsg());
                CMailWait::Get().ShowingResult();
                CMailMessageDlg viewer(this);
                // The viewer works on the open session, so it must run inside this work function;
                // once EndSession has quit, the handle is no longer valid.
                viewer.m_pop3Handle = handle;
                viewer.DoModal();
            } else {
                const QString message = LogTheMessage();
                // Nothing was retrieved: size 0 and a negative size show the same library message
                // and differ in the caption.
                Tell(message,
                     size == 0 ? QStringLiteral("Retrieve Mail")
                               : QStringLiteral("Retrieve Mail Error"),
                     QMessageBox::Ok);
            }
        },
        [this] { LogTheMessage(); });
}

void CSmtpView::OnDeleteMail() {
    CWaitCursor wait;
    int32_t number = 0;
    if (!AskNumber(&number) || number <= 0) return;
    // Set while the session is open and reported after it has ended, because a deletion takes
    // effect with the quit.
    int32_t result = -1;
    WithPop3Session(
        [&](int32_t handle) {
            CMailWait::Get().SetStatus(QStringLiteral("Deleting message %1…").arg(number));
            result = Lib().POP3_DELETEMAIL(handle, number);
            LogTheMessage();
        },
        // The server removes the message when the session ends.
        [&] {
            LogTheMessage();
            // WithPop3Session shows the log again only after this function returns. Without this
            // call the box below would stand beside a log that lacks the deletion and the quit.
            ShowMailLog();
            Tell(result == 0 ? QStringLiteral("Delete mail # %1 successful.").arg(number)
                             : QStringLiteral("Delete mail # %1 failed.").arg(number),
                 QStringLiteral("Delete Mail"), QMessageBox::Ok);
        });
}

void CSmtpView::OnOpenMailFile() {
    COpenMailFileDlg dialog(this);
    dialog.DoModal();
}

void CSmtpView::OnRetrieveToFile() {
    CWaitCursor wait;
    int32_t number = 0;
    if (!AskNumber(&number)) return;
    const QString path = ChooseAnyFile(this, QStringLiteral("*.*"));
    if (path.isEmpty() || number <= 0) return;
    WithPop3Session([&](int32_t handle) {
        // Converted to the file system's encoding, not to UTF-8 as the mail texts are, since the
        // library opens this name as a file.
        const QByteArray file = QFile::encodeName(path);
        // An existing file is replaced without a question.
        CMailWait::Get().StartTransfer(Retrieving(number), false);
        Lib().POP3_RETRIEVEINTOFILE(handle, number, file.constData(), int32_t(1));
        LogTheMessage();
    });
}

void CSmtpView::OnQuickScanMail() {
    CWaitCursor wait;
    int32_t number = 0;
    // 0 asks for the header of the first message.
    if (!AskNumber(&number) || number < 0) return;
    WithPop3Session(
        [&](int32_t handle) {
            CMailWait::Get().StartTransfer(
                QStringLiteral("Retrieving the header of message %1…").arg(number), false);
            // A positive length opens the viewer, 0 means there is no such message, and a negative
            // value is an error explained by the library's message.
            const int32_t length = Lib().POP3_QUICKSCANMAIL(handle, number);
            const QString message = LogTheMessage();
            if (length > 0) {
                CMailWait::Get().ShowingResult();
                CMailMessageDlg viewer(this);
                viewer.m_pop3Handle = handle;
                viewer.DoModal();
            } else if (length == 0) {
                Tell(QStringLiteral("No such mail number(%1)").arg(number),
                     QStringLiteral("Retrieve Mail"), QMessageBox::Ok);
            } else {
                Tell(message, QStringLiteral("Retrieve Mail Error"), QMessageBox::Ok);
            }
        },
        [this] { LogTheMessage(); });
}

void CSmtpView::OnLastMailRead() {
    CWaitCursor wait;
    WithPop3Session([this](int32_t handle) {
        CMailWait::Get().SetStatus(QStringLiteral("Asking for the last message read…"));
        const int32_t last = Lib().POP3_LASTMAILREAD(handle);
        LogTheMessage();
        // Zero passes as well and is shown as the number; just a negative answer is a failure.
        if (last >= 0) {
            CMailWait::Get().ShowingResult();
            CMailNumberDlg dialog(this);
            // The dialog that otherwise asks for a number serves here to show one, so its result
            // is not looked at.
            dialog.m_nNumber = last;
            dialog.DoModal();
        }
    });
}

// ---- Printing -----------------------------------------------------------------------------------

void CSmtpView::Print(QPainter& painter, const QRect& page) const {
    // The form's labels and control frames, scaled to the page; no mail text is printed.
    const QSize form = m_form->size();
    // The smaller ratio keeps the whole form on the page in its proportions. A form of 600 x 400
    // on a page of 1200 x 1200 gives 2 and 3, so it is drawn at 2, as 1200 x 800.
    const double scale =
        std::min(double(page.width()) / form.width(), double(page.height()) / form.height());
    painter.save();
    // Moved before scaling, so the page's offset is not multiplied by the scale.
    painter.translate(page.topLeft());
    painter.scale(scale, scale);
    painter.setPen(Qt::black);
    painter.setFont(m_form->font());
    // The labels are direct children of the form, so their geometry is already in the coordinates
    // being drawn.
    for (QLabel* label : m_form->findChildren<QLabel*>())
        painter.drawText(label->geometry(), Qt::AlignLeft | Qt::AlignVCenter, label->text());
    // drawRect draws its right and bottom lines one unit beyond the given size, so each frame is
    // made one smaller to match its control.
    for (QWidget* control :
         {static_cast<QWidget*>(m_toEdit), static_cast<QWidget*>(m_ccEdit),
          static_cast<QWidget*>(m_bccEdit), static_cast<QWidget*>(m_subjectEdit),
          static_cast<QWidget*>(m_messageEdit), static_cast<QWidget*>(m_mailLogEdit),
          static_cast<QWidget*>(m_attachList)})
        painter.drawRect(control->geometry().adjusted(0, 0, -1, -1));
    painter.restore();
}

} // namespace quillet
