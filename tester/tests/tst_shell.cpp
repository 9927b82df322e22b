// SPDX-License-Identifier: MIT
// The shell of QUILLET: start-up, menus 128 and 129, toolbar and status bar, MAIL SETUP and the
// profile, the Mail Log rule, log-in failures, Trace On/Off, the About and Result dialogs, the
// framework's file, print and window commands, and the refusal to start without the library.
#include "quillet_test_support.h"

#include "child_frame.h"
#include "mail_settings.h"
#include "password_store.h"
#include "profile.h"
#include "support/fake_server.h"
#include "wait_cursor.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QProcess>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <sys/stat.h>

using namespace quillet;
using namespace quillet::test;

namespace {

// The titles keep their ampersands, so a comparison such as "&File" also checks which letter opens
// the menu.
QStringList MenuTitles(CMainFrame& frame) {
    QStringList titles;
    for (QAction* action : frame.menuBar()->actions())
        titles << action->text();
    return titles;
}

// The items of a menu, "-" for a separator, hidden items left out.
QStringList Items(QMenu* menu) {
    // Visibility is tested before the separator check, so a hidden separator leaves no "-" behind
    // either.
    QStringList items;
    for (QAction* action : menu->actions()) {
        if (!action->isVisible()) continue;
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return items;
}

// The title must match in full, ampersand included, or the result is null. The menu bar is read at
// the time of the call, so a menu has to be looked up again after a compose window opens or closes
// and the bar changes.
QMenu* MenuOf(CMainFrame& frame, const QString& title) {
    for (QAction* action : frame.menuBar()->actions())
        if (action->text() == title) return action->menu();
    return nullptr;
}

// Makes an answer that types into MAIL SETUP and presses OK. The lambda holds its own copy of the
// values, because it runs later, when the dialog opens, and the caller's list is usually a
// temporary that is gone by then.
ScriptedUi::DialogAnswer FillSetup(const QStringList& values) {
    // In the order of the dialog: SMTP Host, POP3 Host, This domain, Your Name, Your mail ID,
    // POP3 UserID, POP3 Password.
    return [values](QDialog& dialog) {
        const int ids[] = {IDC_SMTP_HOST, IDC_POP3_HOST, IDC_DOMAIN,     IDC_USER_NAME,
                           IDC_SMTP_ID,   IDC_POP3_ID,   IDC_POP3_PASSWD};
        // QStringList::value gives an empty string past the end of the list, so a short list
        // clears the remaining fields. {"", "pop.example"} empties SMTP Host, fills POP3 Host and
        // empties the other five, whatever they showed before.
        for (int i = 0; i < 7; ++i)
            SetText(&dialog, ids[i], values.value(i));
        Click(&dialog, IDOK);
    };
}

// The program itself, offscreen, told to load the given library file.
void StartWithLibrary(QProcess& program, const QString& library) {
    // setProcessEnvironment replaces the whole environment of the child, so the copy starts from
    // the current one and only the two variables below differ.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUILLET_LIBRARY", library);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    // start() returns at once. The caller has to wait for the program to finish before reading its
    // exit code or error output.
    program.start(QStringLiteral(QUILLET_PROGRAM), {});
}

// Gives only the permission bits: a regular file with st_mode 0100600 yields 0600. A file that
// cannot be examined yields 0, so a missing file fails a comparison with 0600 instead of passing
// unnoticed.
mode_t ModeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

} // namespace

// Qt Test runs each private slot as one test, in the order declared. Most slots build their own
// Fixture, queue answers in f.ui, run menu commands by number and then look at what was recorded:
// dialogs, message boxes, file choosers and library calls. An answer must be queued before the
// command that needs it, because the dialog opens and closes inside that command.
class ShellTest : public QObject {
    Q_OBJECT

  private slots:
    void firstStartAsksForSettingsAndCancelWritesNothing();
    void setupWritesEveryKeyInOrderWithThePasswordProtected();
    void handWrittenProfileWithPlainPasswordLogsInAndIsProtectedOnSave();
    void keyFileThatIsNotPrivateKeepsTheSettingsUnsaved();
    void onlyPop3HostStopsThePrompt();
    void menusFollowTheComposeWindows();
    void toolbarAndStatusBar();
    // Qt Test pairs this slot with the next one by the _data suffix and runs the test once for
    // each row it adds. Renaming one of the two means renaming the other.
    void appendLogPutsOneLineEndBetweenTexts_data();
    void appendLogPutsOneLineEndBetweenTexts();
    void failedLogInShowsLogonErrorWithTheLastMessage();
    void traceOnAndOff();
    void aboutBoxShowsTheLibraryVersion();
    void resultDialogShowsItsText();
    void fileCommandsAndRecentFiles();
    void windowCommands();
    void printAndPreviewTheForm();
    void libraryWaitsRepaintButRunNoTimers();
    void libraryQuestionIsAYesNoBox();
    void allFilesFilterMatchesNamesWithoutADot();
    void refusesToStartWithoutTheLibrary();
    void refusesToStartWhenAnOrdinalIsMissing();
    void storePasswordSealsItIntoTheProfile();
};

void ShellTest::firstStartAsksForSettingsAndCancelWritesNothing() {
    Fixture f;
    // Queued before Start, because the first compose window already brings up the setup dialog.
    f.ui.AnswerDialog(Cancel());
    CSmtpView* view = f.Start();
    QVERIFY(view);
    QCOMPARE(f.ui.dialogs, QStringList{QStringLiteral("MAIL SETUP")});
    QVERIFY(!QFileInfo::exists(f.ProfileFile()));
    // The next window asks again.
    f.ui.AnswerDialog(Cancel());
    // Cancelling stored no host, so the condition for the prompt still holds and the count of
    // dialogs goes from 1 to 2.
    f.frame->RunCommand(ID_FILE_NEW);
    QCOMPARE(f.ui.dialogs.size(), 2);
    QVERIFY(!QFileInfo::exists(f.ProfileFile()));
    QVERIFY(f.ui.unexpected.isEmpty());
}

void ShellTest::setupWritesEveryKeyInOrderWithThePasswordProtected() {
    Fixture f;
    f.ui.AnswerDialog(FillSetup(
        {"smtp.example", "pop.example", "client.example", "Ann Smith", "ann", "joe", "s3cr3t-pw"}));
    f.Start();
    const QByteArray profile = f.ProfileBytes();
    // Splitting at LF leaves the CR on each piece, which is why the section line is expected as
    // "[Mail Address]\r".
    const QList<QByteArray> lines = profile.split('\n');
    QCOMPARE(lines.value(0), QByteArray("[Mail Address]\r"));
    QStringList keys;
    // The section line is skipped, and pieces without "=" (such as the empty one after the last
    // line end) are ignored. A key ends at the first "=", so further ones inside a value do no
    // harm.
    for (const QByteArray& line : lines.mid(1))
        if (line.contains('=')) keys << QString::fromLatin1(line.left(line.indexOf('=')));
    QCOMPARE(keys, (QStringList{"Domain", "Smtp id", "User Name", "Pop3 Host", "Pop3 id",
                                "Pop3 passwd", "Smtp Host"}));
    QVERIFY(profile.contains("Domain=client.example\r\n"));
    QVERIFY(profile.contains("Smtp Host=smtp.example\r\n"));
    // Looks for a fragment of the password, so a partly readable value would fail as well.
    QVERIFY(!profile.contains("s3cr3t"));
    QVERIFY(profile.contains("Pop3 passwd={secretbox}"));
    QCOMPARE(ModeOf(f.ProfileFile()), mode_t(0600));
    QCOMPARE(ModeOf(f.Path("QUILLET.KEY")), mode_t(0600));
    // Reading the value back shows that the protected form can be opened again with the key file
    // just written, not merely that the plain text is gone.
    QCOMPARE(MailSettings::Read().pop3Passwd, QStringLiteral("s3cr3t-pw"));
    // The dialog shows the saved values again, the password masked.
    f.ui.AnswerDialog([](QDialog& dialog) {
        QCOMPARE(Text(&dialog, IDC_SMTP_HOST), QStringLiteral("smtp.example"));
        QCOMPARE(Text(&dialog, IDC_POP3_PASSWD), QStringLiteral("s3cr3t-pw"));
        QCOMPARE(Find<QLineEdit>(&dialog, IDC_POP3_PASSWD)->echoMode(), QLineEdit::Password);
        Click(&dialog, IDCANCEL);
    });
    f.frame->RunCommand(ID_SETUP);
    // Empty fields are written as empty values.
    f.ui.AnswerDialog(FillSetup({"", "pop.example"}));
    // Saving over the earlier values must clear them: "Domain=client.example" becomes "Domain=".
    // The CR LF in the texts searched for proves that nothing follows the equals sign.
    f.frame->RunCommand(ID_SETUP);
    QVERIFY(f.ProfileBytes().contains("Domain=\r\n"));
    QVERIFY(f.ProfileBytes().contains("Smtp Host=\r\n"));
    QVERIFY(f.ui.unexpected.isEmpty());
    // The password is never named in a library call the program makes.
    for (const QString& call : f.calls)
        QVERIFY(!call.contains(QStringLiteral("s3cr3t")));
}

void ShellTest::handWrittenProfileWithPlainPasswordLogsInAndIsProtectedOnSave() {
    Fixture f;
    // The script plays one POP3 session: the greeting is sent unasked, then each Reply answers one
    // command, here the user name, the password, the status request and the sign-off.
    vellum::test::FakeServer pop3;
    pop3.Send("+OK ready\r\n")
        .Reply("+OK user\r\n")
        .Reply("+OK pass\r\n")
        .Reply("+OK 0 0\r\n")
        .Reply("+OK bye\r\n");
    {
        // The inner block closes the file, which flushes it, before Start reads the profile.
        QFile file(f.ProfileFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // This profile differs from one the program writes: lower-case section and key names,
        // spaces around "=", bare LF line ends, a comment and foreign sections before and after.
        // All of it has to be understood on reading and, apart from the mail keys, kept on saving.
        file.write("; written by hand\n[Other]\nkeep=me\n\n[mail address]\n"
                   "pop3 host = 127.0.0.1:" +
                   QByteArray::number(pop3.Port()) +
                   "\nPop3 id=joe\nPop3 passwd=plain pw\n\n[Last]\nx=1\n");
    }
    CSmtpView* view = f.Start();
    QVERIFY(f.ui.dialogs.isEmpty()); // a host is known
    QString result;
    f.ui.AnswerDialog(ReadResult(&result));
    f.frame->RunCommand(ID_MAIL_BOX_STATUS);
    // Waiting for the connection to end makes sure the record of received bytes is complete before
    // it is searched.
    QVERIFY(pop3.WaitClosed());
    QVERIFY(pop3.Received().find("PASS plain pw\r\n") != std::string::npos);
    // The expected text ends in a bare LF because the result is read from a text control, which
    // holds line breaks in that form.
    QCOMPARE(result, QStringLiteral("+OK 0 0\n"));
    QVERIFY(!LogLines(view).isEmpty());
    // Saving the settings writes the password protected and keeps the rest of the file.
    f.ui.AnswerDialog(PressOk());
    // OK is pressed without changing a field, so the stored values make a full trip from file to
    // dialog and back.
    f.frame->RunCommand(ID_SETUP);
    const QByteArray saved = f.ProfileBytes();
    QVERIFY(!saved.contains("plain pw"));
    // The section keeps its lower-case name, so the save found it without regard to case and wrote
    // into it instead of adding a second one.
    QVERIFY(saved.contains("; written by hand\n[Other]\nkeep=me\n\n[mail address]\n"));
    QVERIFY(saved.contains("\n[Last]\nx=1\n"));
    QVERIFY(saved.contains("Pop3 Host=127.0.0.1:"));
    QVERIFY(!saved.contains('\r')); // the file's own line ends stay
    QCOMPARE(MailSettings::Read().pop3Passwd, QStringLiteral("plain pw"));
}

void ShellTest::keyFileThatIsNotPrivateKeepsTheSettingsUnsaved() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example", "first");
    // Someone made the key readable by others: it is no longer trusted, for reading or writing.
    QVERIFY(::chmod(QFile::encodeName(f.Path("QUILLET.KEY")).constData(), 0644) == 0);
    // Taken after the mode change and before the failed save, so the comparison at the end covers
    // that save alone.
    const QByteArray before = f.ProfileBytes();
    // A password that cannot be opened reads as an empty string; the caller gets no exception or
    // error value here.
    QCOMPARE(MailSettings::Read().pop3Passwd, QString());
    f.Start();
    f.ui.AnswerDialog([](QDialog& dialog) {
        // OK must leave the dialog open when the save fails, so that the typed values are not
        // lost. Since the dialog stays up, the answer has to press Cancel itself, or the modal
        // loop would not end.
        SetText(&dialog, IDC_POP3_PASSWD, "second");
        Click(&dialog, IDOK);
        QVERIFY(dialog.result() != QDialog::Accepted); // still open
        Click(&dialog, IDCANCEL);
    });
    f.frame->RunCommand(ID_SETUP);
    QCOMPARE(f.ui.boxes.size(), 1);
    QCOMPARE(f.ui.boxes[0].caption, QStringLiteral("MAIL SETUP"));
    QCOMPARE(f.ui.boxes[0].text, QStringLiteral("The settings could not be saved: the key file is "
                                                "not private to this user"));
    // A failed save must not leave a half-written profile: the bytes are the same as before,
    // including the password sealed with the existing key.
    QCOMPARE(f.ProfileBytes(), before);
}

void ShellTest::onlyPop3HostStopsThePrompt() {
    Fixture f;
    // All fields but POP3 Host are left empty, SMTP Host among them. One known host is enough to
    // stop the question in later windows.
    f.ui.AnswerDialog(FillSetup({"", "pop.example"}));
    f.Start();
    f.frame->RunCommand(ID_FILE_NEW);
    f.frame->RunCommand(ID_WINDOW_NEW);
    // Three windows have been opened by now, from Start, New and New Window, but the list still
    // holds the single prompt of the first.
    QCOMPARE(f.ui.dialogs, QStringList{QStringLiteral("MAIL SETUP")});
    QCOMPARE(f.frame->ChildFrames().size(), 3);
}

void ShellTest::menusFollowTheComposeWindows() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    // The frame is built directly instead of through f.Start, which would open a compose window
    // and switch to menu 129 before menu 128 could be examined.
    f.frame = std::make_unique<CMainFrame>();
    CMainFrame& frame = *f.frame;
    QCOMPARE(frame.windowTitle(), QStringLiteral("Smtp Windows Application"));
    QCOMPARE(frame.MenuShown(), 128);
    QCOMPARE(MenuTitles(frame), (QStringList{"&File", "&View", "&Help"}));
    QCOMPARE(Items(MenuOf(frame, "&File")),
             (QStringList{"&New\tCtrl+N", "&Open...\tCtrl+O", "-", "P&rint Setup...", "-",
                          "Recent File", "-", "E&xit"}));
    QCOMPARE(Items(MenuOf(frame, "&View")), (QStringList{"&Toolbar", "&Status Bar"}));
    QCOMPARE(Items(MenuOf(frame, "&Help")), QStringList{"&About Smtp..."});
    // The About command has one number but two texts: "&About Smtp..." under menu 128 and "&About
    // quillet..." under menu 129. Command must return the action of the menu now shown, and the
    // table below checks the other text.
    QCOMPARE(frame.Command(ID_APP_ABOUT)->text(), QStringLiteral("&About Smtp..."));

    frame.RunCommand(ID_FILE_NEW);
    QCOMPARE(frame.MenuShown(), 129);
    QCOMPARE(frame.windowTitle(), QStringLiteral("Smtp Windows Application - Smtp1"));
    QCOMPARE(MenuTitles(frame),
             (QStringList{"&File", "&Edit", "&Mail", "&Options", "&Window", "&Help"}));
    QCOMPARE(Items(MenuOf(frame, "&File")),
             (QStringList{"&New\tCtrl+N", "&Open...\tCtrl+O", "&Close", "&Save\tCtrl+S",
                          "Save &As...", "-", "&Print...\tCtrl+P", "Print Pre&view",
                          "P&rint Setup...", "-", "Recent File", "-", "E&xit"}));
    QCOMPARE(Items(MenuOf(frame, "&Edit")),
             (QStringList{"&Undo\tCtrl+Z", "-", "Cu&t\tCtrl+X", "&Copy\tCtrl+C", "&Paste\tCtrl+V",
                          "-", "Attach File"}));
    QCOMPARE(Items(MenuOf(frame, "&Mail")),
             (QStringList{"S&etup", "-", "&Send", "Send&Mail", "-", "M&ail Box Status",
                          "&List Mail", "&Retrieve Mail", "&Delete Mail", "-", "OpenMailFile",
                          "RetrieveToFile", "&QuickScanMail", "L&astMailRead"}));
    QCOMPARE(Items(MenuOf(frame, "&Options")), (QStringList{"Trace O&n", "Trace O&ff"}));
    // Only the four fixed commands at the top are compared; whatever follows them in the Window
    // menu is left out of this check.
    QCOMPARE(Items(MenuOf(frame, "&Window")).mid(0, 4),
             (QStringList{"&New Window", "&Cascade", "&Tile", "&Arrange Icons"}));
    QCOMPARE(Items(MenuOf(frame, "&Help")), QStringList{"&About quillet..."});

    // Command numbers of the items.
    const struct {
        // The numbers are written out instead of using the ID_ names, so a changed constant shows
        // up as a failure here and cannot alter both sides of the comparison at once.
        int id;
        const char* text;
    } commands[] = {{32783, "Attach File"},
                    {32773, "S&etup"},
                    {32772, "&Send"},
                    {32775, "Send&Mail"},
                    {32776, "M&ail Box Status"},
                    {32777, "&List Mail"},
                    {32778, "&Retrieve Mail"},
                    {32781, "&Delete Mail"},
                    {32782, "OpenMailFile"},
                    {32784, "RetrieveToFile"},
                    {32787, "&QuickScanMail"},
                    {32780, "L&astMailRead"},
                    {32785, "Trace O&n"},
                    {32786, "Trace O&ff"},
                    {57600, "&New\tCtrl+N"},
                    {57601, "&Open...\tCtrl+O"},
                    {57602, "&Close"},
                    {57603, "&Save\tCtrl+S"},
                    {57604, "Save &As..."},
                    {57607, "&Print...\tCtrl+P"},
                    {57608, "Print Pre&view"},
                    {57606, "P&rint Setup..."},
                    {57665, "E&xit"},
                    {57643, "&Undo\tCtrl+Z"},
                    {57635, "Cu&t\tCtrl+X"},
                    {57634, "&Copy\tCtrl+C"},
                    {57637, "&Paste\tCtrl+V"},
                    {57648, "&New Window"},
                    {57650, "&Cascade"},
                    {57651, "&Tile"},
                    {57649, "&Arrange Icons"},
                    {59392, "&Toolbar"},
                    {59393, "&Status Bar"},
                    {57664, "&About quillet..."}};
    for (const auto& command : commands) {
        QAction* action = frame.Command(command.id);
        // Checks the pointer before the text is read, and puts the command number in the message,
        // since a failure inside the loop would otherwise not tell which row it was.
        QVERIFY2(action, qPrintable(QString::number(command.id)));
        QCOMPARE(action->text(), QString::fromLatin1(command.text));
    }
    // Accelerators of table 128 that have a handler here; the edit commands have none.
    QCOMPARE(frame.Command(ID_FILE_NEW)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    QCOMPARE(frame.Command(ID_FILE_OPEN)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    QCOMPARE(frame.Command(ID_FILE_SAVE)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    QCOMPARE(frame.Command(ID_FILE_PRINT)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    // No text is selected and nothing has been typed, and both commands must show as disabled
    // although the compose menu is up.
    QVERIFY(!frame.Command(ID_EDIT_CUT)->isEnabled());
    QVERIFY(!frame.Command(ID_EDIT_UNDO)->isEnabled());

    // Closing the last compose window brings menu 128 back.
    frame.RunCommand(ID_FILE_CLOSE);
    // The window closes through the event loop, so the menu may change only after RunCommand has
    // returned. QTRY_COMPARE keeps processing events until the value matches or its time runs out.
    QTRY_COMPARE(frame.MenuShown(), 128);
    QCOMPARE(frame.windowTitle(), QStringLiteral("Smtp Windows Application"));
    QVERIFY(!frame.Command(ID_FILE_SAVE)->isEnabled());
}

void ShellTest::toolbarAndStatusBar() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    CMainFrame& frame = *f.frame;
    auto* toolBar = frame.findChild<QToolBar*>(QStringLiteral("toolBar128"));
    QVERIFY(toolBar);
    QStringList buttons;
    // The buttons are identified by their tool tips; separators become "-" so that the grouping is
    // compared too.
    for (QAction* action : toolBar->actions())
        buttons << (action->isSeparator() ? QStringLiteral("-") : action->toolTip());
    QCOMPARE(buttons, (QStringList{"New", "Open", "Save", "-", "Cut", "Copy", "Paste", "-", "Print",
                                   "About"}));
    auto* ready = frame.findChild<QLabel*>(QStringLiteral("messagePane"));
    QVERIFY(ready);
    QCOMPARE(ready->text(), QStringLiteral("Ready"));
    for (const char* name : {"indicatorCAP", "indicatorNUM", "indicatorSCRL"})
        QVERIFY(frame.statusBar()->findChild<QLabel*>(QLatin1String(name)));
    // View commands hide and show the bars.
    frame.show();
    // The View menu belongs to menu 128 only, so the compose window is closed, and the change
    // awaited, before the two view commands are run.
    frame.RunCommand(ID_FILE_CLOSE);
    QTRY_COMPARE(frame.MenuShown(), 128);
    frame.RunCommand(ID_VIEW_TOOLBAR);
    // isHidden tells whether the bar itself was hidden, which does not depend on whether the frame
    // around it is visible.
    QVERIFY(toolBar->isHidden());
    frame.RunCommand(ID_VIEW_STATUS_BAR);
    QVERIFY(frame.statusBar()->isHidden());
    frame.RunCommand(ID_VIEW_TOOLBAR);
    QVERIFY(!toolBar->isHidden());
    // The Scroll Lock key lights its indicator.
    QTest::keyClick(&frame, Qt::Key_ScrollLock);
    QCOMPARE(frame.statusBar()->findChild<QLabel*>(QStringLiteral("indicatorSCRL"))->text(),
             QStringLiteral("SCRL"));
}

void ShellTest::appendLogPutsOneLineEndBetweenTexts_data() {
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // An empty log takes the text as it is, with no line end in front, so the first entry does not
    // start with a blank line.
    QTest::newRow("empty log") << ""
                               << "I2105 250 ok\r\n"
                               << "I2105 250 ok\r\n";
    QTest::newRow("ends without CR LF") << "first"
                                        << "second"
                                        << "first\r\nsecond";
    // The CR LF already there is counted, so none is added: "first\r\n" and "second" give one line
    // break, not two.
    QTest::newRow("ends with CR LF") << "first\r\n"
                                     << "second"
                                     << "first\r\nsecond";
    // Only the full pair counts as a line end. A lone LF is treated like ordinary text, and CR LF
    // is added after it.
    QTest::newRow("ends with LF only") << "first\n"
                                       << "second"
                                       << "first\n\r\nsecond";
    // An empty text still closes the line before it, so "first" becomes "first\r\n".
    QTest::newRow("empty text") << "first"
                                << ""
                                << "first\r\n";
}

void ShellTest::appendLogPutsOneLineEndBetweenTexts() {
    QFETCH(QString, log);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The view is made without a parent or a Fixture: appending works on the m_strMailLog string,
    // which is set and read directly.
    CSmtpView view(nullptr);
    view.m_strMailLog = log;
    view.AppendLog(text);
    QCOMPARE(view.m_strMailLog, expected);
}

void ShellTest::failedLogInShowsLogonErrorWithTheLastMessage() {
    Fixture f;
    // A port nobody listens on, and a host name that does not resolve.
    quint16 closedPort = 0;
    {
        // The probe server picks a free port and gives it up at the end of the block, which leaves
        // a port number where a connection is refused. The other host name ends in .invalid, a
        // domain reserved so that it does not resolve.
        vellum::test::FakeServer probe;
        closedPort = probe.Port();
    }
    f.WriteSettings(QStringLiteral("127.0.0.1:%1").arg(closedPort),
                    QStringLiteral("no-such-host.invalid"));
    CSmtpView* view = f.Start();
    // Typed before the failing command and compared afterwards: a failed log-in must not clear the
    // form.
    SetText(view->Form(), IDC_TO, "typed@example.com");
    f.frame->RunCommand(ID_SEND);
    QCOMPARE(f.ui.boxes.size(), 1);
    QCOMPARE(f.ui.boxes[0].caption, QStringLiteral("Logon Error"));
    QVERIFY2(f.ui.boxes[0].text.startsWith(QStringLiteral("E2402 Error connecting to 127.0.0.1")),
             qPrintable(f.ui.boxes[0].text));
    // The box repeats the last line of the Mail Log, so both places give the same reason for the
    // failure.
    QCOMPARE(LogLines(view).last(), f.ui.boxes[0].text);
    // After a failed log-in the command must stop: no mail is begun, and no QUIT is made for a
    // session that never opened.
    QVERIFY(f.CallsOf("SMTP_INITMAIL").isEmpty());
    QVERIFY(f.CallsOf("SMTP_QUIT").isEmpty());
    QCOMPARE(Text(view->Form(), IDC_TO), QStringLiteral("typed@example.com"));

    f.frame->RunCommand(ID_LIST_MAIL);
    QCOMPARE(f.ui.boxes.size(), 2);
    QCOMPARE(f.ui.boxes[1].caption, QStringLiteral("Logon Error"));
    QCOMPARE(f.ui.boxes[1].text, QStringLiteral("E2414 Error unknown host: no-such-host.invalid"));
    QCOMPARE(LogLines(view).last(), f.ui.boxes[1].text);
    QVERIFY(f.CallsOf("POP3_LISTMAILS").isEmpty());
    QCOMPARE(f.CallsOf("POP3_LOGINMAIL").size(), 1);
    // The recorded call shows "<hidden>" where the password would be, so call records and failure
    // messages do not reveal it.
    QVERIFY(f.CallsOf("POP3_LOGINMAIL")[0].contains("<hidden>"));
}

void ShellTest::traceOnAndOff() {
    Fixture f;
    vellum::test::FakeServer smtp;
    // The server drops the connection after accepting the sender, so the mail cannot be completed.
    // That is enough here, as the test needs only some traffic in the trace.
    smtp.Send("220 hello\r\n").Reply("250 hi\r\n").Reply("250 sender ok\r\n").Close();
    f.WriteSettings(QStringLiteral("127.0.0.1:%1").arg(smtp.Port()), "pop.example");
    f.Start();
    const QString trace = f.Path("trace.log");
    f.ui.AnswerFile(trace); // a file that does not exist yet
    f.frame->RunCommand(ID_TRACE_ON);
    QCOMPARE(f.ui.files.size(), 1);
    QCOMPARE(f.ui.files[0].initialName, QStringLiteral("smtp.log"));
    QCOMPARE(f.ui.files[0].filter, QStringLiteral("All Files (*.*) | *.* ||"));
    QCOMPARE(f.ui.files[0].kind, FileChoice::kOpenAny);
    // The record includes arguments and return value, so this checks the chosen path, the second
    // argument 0 and the success result 0 in one comparison.
    QCOMPARE(f.CallsOf("SMTP_ENABLELOG"),
             QStringList{QStringLiteral("SMTP_ENABLELOG(\"%1\", 0) = 0").arg(trace)});
    QVERIFY(f.ui.boxes.isEmpty());
    f.frame->RunCommand(ID_SEND_MAIL);
    // Tracing is switched off before the file is read, so the closing "Trace off" line is there
    // and can be required as the last text.
    f.frame->RunCommand(ID_TRACE_OFF);
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    QVERIFY(log.contains("CSmtp::"));
    QVERIFY(log.trimmed().endsWith("Trace off"));
    // Cancelling the chooser switches nothing on.
    f.frame->RunCommand(ID_TRACE_ON);
    QCOMPARE(f.CallsOf("SMTP_ENABLELOG").size(), 1);
}

void ShellTest::aboutBoxShowsTheLibraryVersion() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    QString version;
    // The version text is copied out because the dialog is gone once the command returns. A failed
    // QCOMPARE in here leaves only the lambda, not the test function.
    f.ui.AnswerDialog([&](QDialog& dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("About Quillet"));
        version = Text(&dialog, IDC_VERSION);
        QVERIFY(Find<QLineEdit>(&dialog, IDC_VERSION)->isReadOnly());
        bool found = false;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            found = found || label->text() == QLatin1String("Quillet v2.0");
        QVERIFY(found);
        Click(&dialog, IDOK);
    });
    f.frame->RunCommand(ID_APP_ABOUT);
    // The library reports its version as one whole number, and 211 is shown as 2.11: the last two
    // digits are the minor part.
    QCOMPARE(version, QStringLiteral("Vellum16.dll version 2.11"));
    QCOMPARE(f.CallsOf("SMTP_VERSION"), QStringList{"SMTP_VERSION() = 211"});
}

void ShellTest::resultDialogShowsItsText() {
    // This test has no Fixture, so it asks for the library to be bound itself.
    BindLibraryOnce();
    // Both buttons must close the dialog, so the whole sequence runs once for each, with a fresh
    // dialog and a fresh script.
    for (int button : {IDOK, IDCANCEL}) {
        CResultDlg dialog(nullptr);
        // The text is set before DoModal, which puts it into the edit control. The control turns
        // each CR LF into one line break, so "1 120\r\n" is read back as "1 120\n".
        dialog.m_strResult = QStringLiteral("1 120\r\n2 200\r\n");
        ScriptedUi ui;
        ui.AnswerDialog([&](QDialog& shown) {
            auto* edit = Find<QPlainTextEdit>(&shown, IDC_RESULT);
            QCOMPARE(edit->toPlainText(), QStringLiteral("1 120\n2 200\n"));
            QCOMPARE(edit->lineWrapMode(), QPlainTextEdit::NoWrap);
            Click(&shown, button);
        });
        dialog.DoModal();
        QVERIFY(ui.unexpected.isEmpty());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Result"));
        // 266 by 148 are dialog units, which depend on the font. They are converted with this
        // dialog's own metrics, so the check holds for whatever font the test machine has.
        QCOMPARE(dialog.size(), DialogUnits(dialog).Size(266, 148));
    }
}

void ShellTest::fileCommandsAndRecentFiles() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    CSmtpView* view = f.Start();
    SetText(view->Form(), IDC_SUBJECT, "not saved");
    // Save on an untitled document asks for a name; the file holds nothing of the form.
    const QString saved = f.Path("letter.smt");
    f.ui.AnswerFile(saved);
    f.frame->RunCommand(ID_FILE_SAVE);
    QCOMPARE(f.ui.files.last().kind, FileChoice::kSave);
    // The untitled document offers its title "Smtp1" as the file name; after saving, the window
    // carries the name of the file instead.
    QCOMPARE(f.ui.files.last().initialName, QStringLiteral("Smtp1"));
    QVERIFY(QFileInfo::exists(saved));
    QCOMPARE(QFileInfo(saved).size(), 0);
    QCOMPARE(f.frame->ChildFrames().first()->windowTitle(), QStringLiteral("letter.smt"));
    QCOMPARE(f.frame->RecentFiles(), QStringList{saved});
    QVERIFY(f.ProfileBytes().contains("[Recent File List]\r\nFile1=" + saved.toUtf8()));
    // Open of an open document brings it forward; of others opens a window each.
    for (int i = 0; i < 5; ++i) {
        const QString name = f.Path(QStringLiteral("doc%1.smt").arg(i));
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        f.ui.AnswerFile(name);
        f.frame->RunCommand(ID_FILE_OPEN);
        QCOMPARE(f.ui.files.last().kind, FileChoice::kOpenExisting);
    }
    QCOMPARE(f.frame->ChildFrames().size(), 6);
    // The list keeps four names, newest first: doc4, doc3, doc2, doc1. Six files have been used,
    // so doc0 and letter.smt have dropped out.
    QCOMPARE(f.frame->RecentFiles().size(), 4);
    QCOMPARE(f.frame->RecentFiles().first(), f.Path("doc4.smt"));
    QCOMPARE(f.frame->Command(ID_FILE_MRU_FILE1)->text(), "&1 " + f.Path("doc4.smt"));
    f.ui.AnswerFile(saved);
    f.frame->RunCommand(ID_FILE_OPEN);
    // letter.smt is still open, so choosing it again adds no window, but it moves to the front of
    // the list: letter, doc4, doc3, doc2.
    QCOMPARE(f.frame->ChildFrames().size(), 6);
    QCOMPARE(f.frame->RecentFiles().first(), saved);
    // The list survives in the profile, next to the mail settings.
    CMainFrame second;
    // A second frame knows the names only through the profile, so an equal list proves that both
    // content and order were saved.
    second.LoadRecentFiles();
    QCOMPARE(second.RecentFiles(), f.frame->RecentFiles());
    QCOMPARE(MailSettings::Read().smtpHost, QStringLiteral("smtp.example"));
    // A recent file that is gone is dropped from the list.
    QFile::remove(f.Path("doc3.smt"));
    const int before = f.frame->ChildFrames().size();
    // The window of doc3 has to be closed first. While it is open, choosing the file would bring
    // that window forward and the missing file would not be noticed.
    for (CChildFrame* frame : f.frame->ChildFrames())
        if (frame->windowTitle() == QLatin1String("doc3.smt")) frame->close();
    QTRY_COMPARE(f.frame->ChildFrames().size(), before - 1);
    const int index = f.frame->RecentFiles().indexOf(f.Path("doc3.smt"));
    QVERIFY(index >= 0);
    // The recent file commands are numbered in sequence from ID_FILE_MRU_FILE1. doc3 is third in
    // the list, so index 2 gives the first number plus 2.
    f.frame->RunCommand(ID_FILE_MRU_FILE1 + index);
    QCOMPARE(f.ui.boxes.last().text, QStringLiteral("Failed to open document."));
    QVERIFY(!f.frame->RecentFiles().contains(f.Path("doc3.smt")));
}

void ShellTest::windowCommands() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    CSmtpView* first = f.Start();
    SetText(first->Form(), IDC_TO, "kept@example.com");
    f.frame->RunCommand(ID_WINDOW_NEW);
    QList<CChildFrame*> frames = f.frame->ChildFrames();
    QCOMPARE(frames.size(), 2);
    // With two windows on one document, both titles get a number, the first window included:
    // "Smtp1" turns into "Smtp1:1".
    QCOMPARE(frames[0]->windowTitle(), QStringLiteral("Smtp1:1"));
    QCOMPARE(frames[1]->windowTitle(), QStringLiteral("Smtp1:2"));
    // A new window of the document starts with empty texts.
    QCOMPARE(Text(frames[1]->View()->Form(), IDC_TO), QString());
    f.frame->RunCommand(ID_WINDOW_CASCADE);
    f.frame->RunCommand(ID_WINDOW_TILE_HORZ);
    // One window is minimised first, so that Arrange Icons has an icon to work on.
    frames[0]->showMinimized();
    f.frame->RunCommand(ID_WINDOW_ARRANGE);
    // Close closes every window of the document.
    f.frame->RunCommand(ID_FILE_CLOSE);
    // One Close command takes the count from 2 to 0, because it closes the document and not just
    // the active window. With no compose window left, menu 128 returns.
    QTRY_COMPARE(f.frame->ChildFrames().size(), 0);
    QTRY_COMPARE(f.frame->MenuShown(), 128);
}

void ShellTest::printAndPreviewTheForm() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    CSmtpView* view = f.Start();
    SetText(view->Form(), IDC_SUBJECT, "secret subject");
    const QString pdf = f.Path("form.pdf");
    // This answer stands for the print dialog: it directs the output to a PDF file and returns
    // true to go ahead, so no real printer is needed.
    f.ui.AnswerPrint([&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    f.frame->RunCommand(ID_FILE_PRINT);
    QVERIFY(QFileInfo(pdf).size() > 0);
    bool previewed = false;
    f.ui.AnswerDialog([&](QDialog& dialog) {
        // The class is compared by name at run time. The dialog is then ended with Rejected, since
        // a preview would otherwise wait for the user.
        previewed = dialog.inherits("QPrintPreviewDialog");
        dialog.done(QDialog::Rejected);
    });
    f.frame->RunCommand(ID_FILE_PRINT_PREVIEW);
    QVERIFY(previewed);
    // Returning false means the user cancelled. The command has still been recorded, under the
    // title "Page Setup".
    f.ui.AnswerPrint([](QPrinter&) { return false; });
    f.frame->RunCommand(ID_FILE_PRINT_SETUP);
    QCOMPARE(f.ui.dialogs.last(), QStringLiteral("Page Setup"));
}

namespace {

// Counts the paints of a widget that happen while a mail command runs.
class PaintWatch : public QObject {
  public:
    // Keeps a pointer to the caller's flag, not a copy, so that each paint sees its current value.
    // The flag has to outlive this object.
    explicit PaintWatch(const bool* timerFired) : m_timerFired(timerFired) {}
    int paints = 0;
    bool timerSeen = false;
    bool waitCursor = false;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Paints outside a mail command are ignored; only those that come while the library is
        // waiting count.
        if (event->type() == QEvent::Paint && CWaitCursor::CommandRunning()) {
            ++paints;
            // Once set, timerSeen stays set, so a single paint after the timer fired is remembered
            // even if later ones follow.
            timerSeen = timerSeen || *m_timerFired;
            // overrideCursor returns null when no override is active, so the pointer is tested
            // before the shape is read.
            waitCursor = QApplication::overrideCursor() &&
                         QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        }
        // Returning false lets the event go on to the form, which still paints itself; the filter
        // only watches.
        return false;
    }

  private:
    const bool* m_timerFired;
};

} // namespace

void ShellTest::libraryWaitsRepaintButRunNoTimers() {
    using namespace std::chrono_literals;
    Fixture f;
    vellum::test::FakeServer smtp;
    // The server holds back its greeting for 400 ms. During that time the library waits on the
    // network while a repaint and a 5 ms timer are both due, which makes the difference in their
    // treatment visible.
    smtp.Pause(400ms)
        .Send("220 slow hello\r\n")
        .Reply("250 hi\r\n")
        .Reply("553 refused\r\n")
        .Reply("250 reset\r\n")
        .Reply("221 bye\r\n");
    f.WriteSettings(QStringLiteral("127.0.0.1:%1").arg(smtp.Port()), "pop.example");
    CSmtpView* view = f.Start();
    f.frame->show();
    // A window that is not yet exposed receives no paint events, so the test waits for this. The
    // events left over from showing it are then processed, to keep them out of the count.
    QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
    QCoreApplication::processEvents();
    bool timerFired = false;
    // Due after 5 ms, long before the greeting arrives, so it would fire during the command if the
    // waits ran timers. A timer handler could start another command in the middle of this one.
    QTimer::singleShot(5, [&] { timerFired = true; });
    PaintWatch watch(&timerFired);
    view->Form()->installEventFilter(&watch);
    // update() only queues a paint. It can be delivered only when events are processed, and the
    // next time that happens is inside the command.
    view->Form()->update();
    f.frame->RunCommand(ID_SEND_MAIL);
    QVERIFY(smtp.WaitClosed());
    QVERIFY(watch.paints > 0);
    QVERIFY(watch.waitCursor);
    QVERIFY(!watch.timerSeen);
    // Checked right after the command, before the event loop runs again: the timer was held back
    // the whole time, not just up to the last paint.
    QVERIFY(!timerFired);
    QVERIFY(!QApplication::overrideCursor());
    // The timer was delayed, not lost: it fires as soon as normal event processing resumes.
    // Waiting for it also keeps the captured local variable alive until the timer has used it.
    QTRY_VERIFY(timerFired);
    // The third answer, 553, refuses the mail, so the command ends with the failure text after the
    // reset and the sign-off.
    QCOMPARE(f.ui.boxes.last().text, QStringLiteral("Mail sent failed."));
}

void ShellTest::libraryQuestionIsAYesNoBox() {
    Fixture f;
    vellum::test::FakeServer pop3;
    // The script holds only one message although the test asks for it twice. The first request is
    // declined at the question, before anything is sent, so the message is still there for the
    // second.
    pop3.Send("+OK ready\r\n")
        .Reply("+OK user\r\n")
        .Reply("+OK pass\r\n")
        .Reply("+OK message follows\r\nSubject: new\r\n\r\nnew text\r\n.\r\n")
        .Reply("+OK bye\r\n");
    const QString target = f.Path("exists.eml");
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    const int32_t handle = Lib().POP3_NEWHANDLE();
    QVERIFY(handle > 0);
    QCOMPARE(
        Lib().POP3_LOGINPORT(handle, "127.0.0.1", int32_t(pop3.Port()), "joe", Secret{"secret"}),
        0);
    // Kept in a variable because the library calls below take a bare pointer into it; a temporary
    // would be gone after the first statement.
    const QByteArray name = QFile::encodeName(target);
    f.ui.AnswerBox(QMessageBox::No);
    // Answering No makes the call return -1 and leaves the session usable, as the second call on
    // the same handle shows.
    QCOMPARE(Lib().POP3_RETRIEVEINTOFILE(handle, int32_t(1), name.constData(), int32_t(0)), -1);
    QCOMPARE(f.ui.boxes.size(), 1);
    QCOMPARE(f.ui.boxes[0].caption, QStringLiteral("File Exists"));
    QCOMPARE(f.ui.boxes[0].text, "Replace " + target);
    f.ui.AnswerBox(QMessageBox::Yes);
    QVERIFY(Lib().POP3_RETRIEVEINTOFILE(handle, int32_t(1), name.constData(), int32_t(0)) > 0);
    Lib().POP3_QUIT(handle);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The new message replaces the old content entirely. The line with a single dot marks the end
    // of the message in POP3 and is not part of the file.
    QCOMPARE(file.readAll(), QByteArray("Subject: new\r\n\r\nnew text\r\n"));
    QCOMPARE(f.ui.boxes.size(), 2);
}

void ShellTest::allFilesFilterMatchesNamesWithoutADot() {
    const QStringList filters = NameFilters(QStringLiteral("All Files (*.*) | *.* ||"));
    // The filter "*.*" asks for a dot in the name, so it is turned into "*", which also matches a
    // name such as README. The description keeps its own "(*.*)".
    QCOMPARE(filters, QStringList{QStringLiteral("All Files (*.*) (*)")});
    // Descriptions and patterns alternate between the bars, and the semicolons between patterns
    // become the spaces Qt expects: "*.eml;*.txt" gives "(*.eml *.txt)".
    QCOMPARE(NameFilters(QStringLiteral("Mail (*.eml) | *.eml;*.txt | All Files (*.*) | *.* ||")),
             (QStringList{"Mail (*.eml) (*.eml *.txt)", "All Files (*.*) (*)"}));
    // The user sees the description alone.
    QFileDialog dialog;
    // The combo box looked up below exists only in Qt's own dialog, not in the one of the
    // platform.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(filters);
    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types);
    // Hiding the details removes just the last bracket: "All Files (*.*) (*)" is shown as "All
    // Files (*.*)".
    QCOMPARE(types->currentText(), QStringLiteral("All Files (*.*)"));
}

void ShellTest::refusesToStartWithoutTheLibrary() {
    QProcess program;
    StartWithLibrary(program, QStringLiteral("/nonexistent/libvellum16.so"));
    QVERIFY(program.waitForFinished(30000));
    // A crash would also end the program, so a normal exit is required first; only then does a
    // non-zero exit code mean a refusal.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(program.exitCode() != 0);
    const QByteArray error = program.readAllStandardError();
    QVERIFY2(error.contains("QUILLET cannot start: cannot load /nonexistent/libvellum16.so"),
             error.constData());
}

void ShellTest::refusesToStartWhenAnOrdinalIsMissing() {
    QProcess program;
    StartWithLibrary(program, QStringLiteral(QUILLET_PARTIAL_LIBRARY));
    QVERIFY(program.waitForFinished(30000));
    QVERIFY(program.exitCode() != 0);
    const QByteArray error = program.readAllStandardError();
    QVERIFY2(error.contains("lacks the ordinal(s) SMTP_SENDMAIL (ordinal 18)"), error.constData());
    // This library can be loaded but lacks an entry. The message must name only what is missing,
    // so SMTP_VERSION, which is present, may not appear.
    QVERIFY2(!error.contains("SMTP_VERSION"), error.constData());
}

void ShellTest::storePasswordSealsItIntoTheProfile() {
    Fixture f;
    {
        QFile file(f.ProfileFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Mail Address]\r\nSmtp user=joe\r\nSmtp Host=localhost:2525\r\n");
    }
    // From a script, without a display or the library, as scripts/demo writes its profile.
    auto store = [](const QString& key, const QByteArray& input) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With a library that cannot be loaded and no display, the command succeeds only if the
        // option is handled before either of them is needed.
        env.insert("QUILLET_LIBRARY", "/nonexistent/libvellum16.so");
        env.remove("DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QUILLET_PROGRAM), {QStringLiteral("--store-password"), key});
        // The password goes through standard input, since command line arguments can be seen in
        // the process list. Closing the channel afterwards gives the program an end of input, so
        // it does not wait for more.
        program.write(input);
        program.closeWriteChannel();
        program.waitForFinished(30000);
        return std::pair(program.exitCode(), program.readAllStandardError());
    };
    // This input ends in CR LF and the next one has no line end. Both passwords are read back
    // below without one, so the line end is not taken as part of the password.
    const auto [code, error] = store(QStringLiteral("Smtp passwd"), "smtp s3cr3t\r\n");
    QVERIFY2(code == 0, error.constData());
    QCOMPARE(store(QStringLiteral("Pop3 passwd"), "pop s3cr3t").first, 0);
    const QByteArray saved = f.ProfileBytes();
    QVERIFY(saved.contains("Smtp passwd={secretbox}"));
    QVERIFY(saved.contains("Pop3 passwd={secretbox}"));
    QVERIFY(!saved.contains("s3cr3t"));
    // The existing lines stay in front, byte for byte, and the new keys come after them. Smtp user
    // is not a key that MAIL SETUP writes, and it must survive too.
    QVERIFY(saved.startsWith("[Mail Address]\r\nSmtp user=joe\r\nSmtp Host=localhost:2525\r\n"));
    QCOMPARE(ModeOf(f.ProfileFile()), mode_t(0600));
    QCOMPARE(ModeOf(f.Path("QUILLET.KEY")), mode_t(0600));
    const MailSettings read = MailSettings::Read();
    QCOMPARE(read.smtpPasswd, QStringLiteral("smtp s3cr3t"));
    QCOMPARE(read.pop3Passwd, QStringLiteral("pop s3cr3t"));
    // Any other key is refused, and the profile stays as it was.
    const auto [refused, why] = store(QStringLiteral("User Name"), "x\n");
    QCOMPARE(refused, 1);
    QVERIFY2(why.contains("--store-password takes"), why.constData());
    // Compared with the bytes saved after the two accepted keys, so the refusal must come before
    // anything is written.
    QCOMPARE(f.ProfileBytes(), saved);
}

// Supplies main with a QApplication, which the widgets need. The include after it brings in the
// generated meta-object code, required because a class with Q_OBJECT is defined in this source and
// not in a header.
QTEST_MAIN(ShellTest)
#include "tst_shell.moc"
