// SPDX-License-Identifier: MIT
// Keyboard and window handling as a user meets it: Enter in dialogs, Tab in the Message text,
// presets, long values, message boxes, the title of a maximised compose window, where MAIL SETUP
// opens at first use, the Input prompt's ground, and what the program prints on standard error.
#include "quillet_test_support.h"

#include "child_frame.h"
#include "mail_message_dlg.h"
#include "mail_samples.h"
#include "mail_settings.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QMdiArea>
#include <QPrinter>
#include <QTimer>

using namespace quillet;
using namespace quillet::test;

namespace {

// Presses a key where the keyboard focus is.
void PressAt(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // keyClick hands the key to this widget; the focus is set first because a dialog decides by
    // the focused control which button Enter presses.
    widget->setFocus();
    QTest::keyClick(widget, key, modifiers);
}

// Leaves a dialog that a key did not close.
void CloseIfOpen(QDialog& dialog, int result) {
    // A dialog still visible with the open mark as its result was not closed by the key. Cancel
    // ends it, so the test can go on to report the wrong result.
    if (dialog.isVisible() && dialog.result() == result) Click(&dialog, IDCANCEL);
}

// Differs from QDialog::Accepted (1) and QDialog::Rejected (0). The tests also start their own
// result with it, so an answer that stops early or does not run fails the later comparison.
constexpr int kOpen = -12345; // the scripted seam's mark of a dialog still open

// Messages printed while `work` runs.
QStringList MessagesDuring(const std::function<void()>& work) {
    // A Qt message handler is a plain function and its lambda can capture nothing, so it reaches
    // the list through this static pointer. Calls must not be nested: the inner one would leave
    // the pointer null, and the outer one would miss the rest of its messages.
    static QStringList* seen = nullptr;
    QStringList messages;
    seen = &messages;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            // The offscreen platform's own remark is not the program's, nor the font engine's
            // on this machine's fonts, which the program's own handler drops at start-up.
            if (seen && !text.contains(QLatin1String("propagateSizeHints")) &&
                !text.contains(QLatin1String("OpenType support missing")))
                seen->append(text);
        });
    work();
    // The old handler comes back before the pointer is cleared, and both happen before the local
    // list is returned.
    qInstallMessageHandler(previous);
    seen = nullptr;
    return messages;
}

} // namespace

// A slot whose name ends in _data fills the table for the test of the same name, which then runs
// once per row. The tests share no members; what an answer learns from a dialog goes into local
// variables that are checked after the dialog has closed.
class KeyboardAndWindowsTest : public QObject {
    Q_OBJECT

  private slots:
    void enterPressesTheFocusedButtonOrTheDefault_data();
    void enterPressesTheFocusedButtonOrTheDefault();
    void enterInAReadOnlyTextPressesTheDefaultButton();
    void enterInTheViewerBodyClosesTheViewer();
    void maximisedComposeWindowNamesItsDocumentOnce();
    void setupAtFirstUseOpensOverTheMainWindow();
    void typingReplacesTheNumberPreset_data();
    void typingReplacesTheNumberPreset();
    void longViewerValuesShowTheirStart();
    void messageBoxesTellErrorsAndHoldTheirCaption_data();
    void messageBoxesTellErrorsAndHoldTheirCaption();
    void tabInTheMessageMovesOnAndCtrlTabInsertsATab();
    void inputPromptHasTheDialogGround();
    void binaryMailFileAndPrintSetupPrintNoWarnings();
};

void KeyboardAndWindowsTest::enterPressesTheFocusedButtonOrTheDefault_data() {
    QTest::addColumn<int>("focus");
    QTest::addColumn<bool>("saved");
    QTest::newRow("focused Cancel") << int(IDCANCEL) << false;
    QTest::newRow("focused OK") << int(IDOK) << true;
    QTest::newRow("in a field") << int(IDC_SMTP_HOST) << true;
}

// Enter on Cancel must discard the typed host, while Enter on OK or in a field must save it.
// Checked twice: by the dialog's result and by reading the settings again.
void KeyboardAndWindowsTest::enterPressesTheFocusedButtonOrTheDefault() {
    QFETCH(int, focus);
    QFETCH(bool, saved);
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    int result = kOpen;
    f.ui.AnswerDialog([&](QDialog& dialog) {
        // A QVERIFY that fails in here leaves just the lambda. The result then keeps the open
        // mark, and the comparison after the command fails too.
        QVERIFY(ShowActive(dialog));
        SetText(&dialog, IDC_SMTP_HOST, "typed.example");
        // The controls carry their number as object name, so the row's id serves to find the
        // button or field.
        PressAt(dialog.findChild<QWidget*>(QString::number(focus)), Qt::Key_Return);
        result = dialog.result();
        CloseIfOpen(dialog, kOpen);
    });
    f.frame->RunCommand(ID_SETUP);
    QCOMPARE(result, saved ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(MailSettings::Read().smtpHost,
             saved ? QStringLiteral("typed.example") : QStringLiteral("smtp.example"));
}

// Needs no profile or main window, so the scripted seam stands alone and the library is bound by
// hand.
void KeyboardAndWindowsTest::enterInAReadOnlyTextPressesTheDefaultButton() {
    BindLibraryOnce();
    ScriptedUi ui;
    QString text;
    int result = kOpen;
    ui.AnswerDialog([&](QDialog& dialog) {
        QVERIFY(ShowActive(dialog));
        auto* edit = Find<QPlainTextEdit>(&dialog, IDC_RESULT);
        // With the caret at the end, an Enter taken by the text would show up as an added line in
        // the comparison below.
        edit->moveCursor(QTextCursor::End);
        PressAt(edit, Qt::Key_Return);
        text = edit->toPlainText();
        result = dialog.result();
        CloseIfOpen(dialog, kOpen);
    });
    ShowResult(nullptr, QStringLiteral("1 120\r\n2 200"));
    // The edit control gives its lines with plain line feeds, though the text was passed with CR
    // LF.
    QCOMPARE(text, QStringLiteral("1 120\n2 200"));
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(ui.unexpected.isEmpty());
}

void KeyboardAndWindowsTest::enterInTheViewerBodyClosesTheViewer() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    const QString path = f.WriteFile("plain.eml", kPlainMail);
    QString body;
    int result = kOpen;
    // The answers are nested because the viewer opens from inside the Open dialog: its answer has
    // to be queued before OK is clicked. When the viewer has closed, the Open dialog is still
    // there and is ended with Cancel.
    f.ui.AnswerDialog([&](QDialog& open) {
        SetText(&open, IDC_FILE_NAME, path);
        f.ui.AnswerDialog([&](QDialog& viewer) {
            QVERIFY(ShowActive(viewer));
            // The keypad's Enter is a different key code from Return, so this covers the second of
            // the two keys.
            PressAt(Find<QPlainTextEdit>(&viewer, IDC_MESSAGE), Qt::Key_Enter, Qt::KeypadModifier);
            body = Text(&viewer, IDC_MESSAGE);
            result = viewer.result();
            if (result == kOpen) Click(&viewer, IDOK);
        });
        Click(&open, IDOK);
        Click(&open, IDCANCEL);
    });
    f.frame->RunCommand(ID_OPEN_MAIL_FILE);
    QCOMPARE(body, QStringLiteral("Hello Joe,\nsecond line\n"));
    QCOMPARE(result, int(QDialog::Accepted));
}

// Start opened Smtp1 and New opens Smtp2. Qt adds the title of a maximised child window to the
// main window's title by itself, so a program that also names the document there could show it
// twice.
void KeyboardAndWindowsTest::maximisedComposeWindowNamesItsDocumentOnce() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    f.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
    f.frame->RunCommand(ID_FILE_NEW);
    f.frame->MdiArea()->currentSubWindow()->showMaximized();
    // Lets pending events run, so that the title has settled before it is read.
    QCoreApplication::processEvents();
    QCOMPARE(f.frame->windowTitle().count(QStringLiteral("Smtp2")), 1);
    QVERIFY(f.frame->windowTitle().startsWith(QStringLiteral("Smtp Windows Application - ")));
    // Another window brought forward, and the title follows.
    f.frame->MdiArea()->activatePreviousSubWindow();
    QCoreApplication::processEvents();
    QCOMPARE(f.frame->windowTitle().count(QStringLiteral("Smtp1")), 1);
    QVERIFY(!f.frame->windowTitle().contains(QStringLiteral("Smtp2")));
    f.frame->MdiArea()->currentSubWindow()->showNormal();
    QCoreApplication::processEvents();
    // Back at normal size the title is compared in full, so nothing from the maximised state may
    // remain.
    QCOMPARE(f.frame->windowTitle(), QStringLiteral("Smtp Windows Application - Smtp1"));
}

// No settings are written here, and so the frame is made by hand instead of with Start, which
// needs them. New then has to bring up MAIL SETUP first.
void KeyboardAndWindowsTest::setupAtFirstUseOpensOverTheMainWindow() {
    Fixture f;
    f.frame = std::make_unique<CMainFrame>();
    f.frame->move(120, 80);
    f.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
    QWidget* owner = nullptr;
    QPoint centre, frameCentre;
    bool icon = false;
    f.ui.AnswerDialog([&](QDialog& dialog) {
        // window() climbs from the parent to its top-level window, so a dialog owned by some inner
        // widget of the frame counts as well.
        owner = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
        // Shown and exposed first, since the place of the dialog is settled only then.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        centre = dialog.frameGeometry().center();
        frameCentre = f.frame->frameGeometry().center();
        icon = !dialog.windowIcon().isNull();
        Click(&dialog, IDCANCEL);
    });
    f.frame->RunCommand(ID_FILE_NEW);
    QCOMPARE(f.ui.dialogs, QStringList{QStringLiteral("MAIL SETUP")});
    QCOMPARE(owner, f.frame.get());
    // The horizontal and vertical distances are added: 15 and 20 give 35 and pass, 25 and 20 give
    // 45 and fail.
    QVERIFY2((centre - frameCentre).manhattanLength() < 40,
             qPrintable(QStringLiteral("%1,%2 against %3,%4")
                            .arg(centre.x())
                            .arg(centre.y())
                            .arg(frameCentre.x())
                            .arg(frameCentre.y())));
    QVERIFY(icon);
    QVERIFY(!QApplication::windowIcon().isNull());
}

// Besides one digit there is a number of two digits, where the second key must not replace the
// first, and one that begins with a minus sign.
void KeyboardAndWindowsTest::typingReplacesTheNumberPreset_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("one") << "1";
    QTest::newRow("minus one") << "-1";
    QTest::newRow("twelve") << "12";
}

void KeyboardAndWindowsTest::typingReplacesTheNumberPreset() {
    QFETCH(QString, typed);
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    QString shown;
    f.ui.AnswerDialog([&](QDialog& dialog) {
        QVERIFY(ShowActive(dialog));
        auto* edit = Find<QLineEdit>(&dialog, IDC_RESULT);
        // The field must have the focus without a click. If its preset were not selected, the keys
        // would be added to it, and the text would differ from what was typed.
        QCOMPARE(QApplication::focusWidget(), edit);
        QTest::keyClicks(edit, typed);
        shown = edit->text();
        Click(&dialog, IDCANCEL);
    });
    f.frame->RunCommand(ID_RETRIEVE_MAIL);
    QCOMPARE(shown, typed);
    // The dialog was cancelled, so no log-in may have been tried.
    QVERIFY(f.CallsOf("POP3_LOGINMAIL").isEmpty());
}

void KeyboardAndWindowsTest::longViewerValuesShowTheirStart() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    // 200 filler letters make the subject longer than the field, so its start and its end cannot
    // both be in view.
    const QString subject = QStringLiteral("Start of a subject") + QString(200, u'x') + "end";
    QByteArray mail = kPlainMail;
    mail.replace("Subject: Plain words", "Subject: " + subject.toLatin1());
    const QString path = f.WriteFile("long.eml", mail);
    int position = -1;
    QString shown;
    f.ui.AnswerDialog([&](QDialog& open) {
        SetText(&open, IDC_FILE_NAME, path);
        f.ui.AnswerDialog([&](QDialog& viewer) {
            QVERIFY(ShowActive(viewer));
            auto* edit = Find<QLineEdit>(&viewer, IDC_SUBJECT);
            shown = edit->text();
            // QLineEdit::setText leaves the cursor at the end, and the field scrolls to the
            // cursor. Position 0 therefore means that the start of the value shows.
            position = edit->cursorPosition();
            Click(&viewer, IDOK);
        });
        Click(&open, IDOK);
        Click(&open, IDCANCEL);
    });
    f.frame->RunCommand(ID_OPEN_MAIL_FILE);
    QVERIFY2(shown.startsWith(QStringLiteral("Start of a subject")), qPrintable(shown));
    QCOMPARE(position, 0);
}

// The icon has to follow from caption, text and buttons, as nothing else is passed in. The error
// rows and the "sent" row have the same single OK button, so the button alone cannot decide it.
void KeyboardAndWindowsTest::messageBoxesTellErrorsAndHoldTheirCaption_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("icon");
    const int ok = QMessageBox::Ok;
    QTest::newRow("logon error") << "Logon Error"
                                 << "E2414 Error unknown host: x" << ok
                                 << int(QMessageBox::Warning);
    QTest::newRow("retrieve error") << "Retrieve Mail Error"
                                    << "E" << ok << int(QMessageBox::Warning);
    QTest::newRow("open failed") << kAppTitle << "Failed to open document." << ok
                                 << int(QMessageBox::Warning);
    QTest::newRow("no number") << kAppTitle << "Please enter an integer." << ok
                               << int(QMessageBox::Warning);
    QTest::newRow("sent") << "Send Mail"
                          << "Mail sent." << ok << int(QMessageBox::NoIcon);
    // A choice of Yes and No is what sets this row apart and gives it the question icon.
    QTest::newRow("question") << "File Exists"
                              << "Replace /tmp/x" << int(QMessageBox::Yes | QMessageBox::No)
                              << int(QMessageBox::Question);
}

void KeyboardAndWindowsTest::messageBoxesTellErrorsAndHoldTheirCaption() {
    QFETCH(QString, caption);
    QFETCH(QString, text);
    QFETCH(int, buttons);
    QFETCH(int, icon);
    // The box is built directly and shown without being run, so no scripted answer is needed and
    // its size can be measured.
    const std::unique_ptr<QMessageBox> box =
        MakeMessageBox(nullptr, text, caption, QMessageBox::StandardButtons(buttons));
    QCOMPARE(int(box->icon()), icon);
    QCOMPARE(box->windowTitle(), caption);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    const int captionWidth =
        QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(caption);
    // A box is as wide as its text needs, which may be less than its caption. A caption 100 pixels
    // wide asks for a box of more than 160.
    QVERIFY2(box->width() > captionWidth + 60,
             qPrintable(QStringLiteral("%1 for %2").arg(box->width()).arg(captionWidth)));
}

void KeyboardAndWindowsTest::tabInTheMessageMovesOnAndCtrlTabInsertsATab() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    CSmtpView* view = f.Start();
    f.frame->RunCommand(ID_FILE_NEW); // a second window, which Ctrl+Tab must not switch to
    // With two windows, the previous one is the first again, the one that `view` belongs to.
    f.frame->MdiArea()->activatePreviousSubWindow();
    QVERIFY(ShowActive(*f.frame));
    QCOMPARE(f.frame->ActiveView(), view);
    auto* message = Find<QPlainTextEdit>(view->Form(), IDC_MESSAGE);
    SetText(view->Form(), IDC_MESSAGE, "ab");
    message->moveCursor(QTextCursor::End);
    // The tab must land in the text, while focus and active window stay as they are, although
    // Ctrl+Tab commonly switches between child windows.
    PressAt(message, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(message->toPlainText(), QStringLiteral("ab\t"));
    QCOMPARE(QApplication::focusWidget(), message);
    QCOMPARE(f.frame->ActiveView(), view);
    // Sent without setting the focus again, since the message must still have it. Plain Tab leaves
    // the text alone and goes on to the Mail Log.
    QTest::keyClick(message, Qt::Key_Tab);
    QCOMPARE(message->toPlainText(), QStringLiteral("ab\t"));
    QCOMPARE(QApplication::focusWidget(), Find<QWidget>(view->Form(), IDC_MAIL_LOG));
}

// The prompt sits in an edit control, which would normally have a white ground of its own.
// Comparing pixels of the drawn dialog shows what the user sees, whatever the palettes say.
void KeyboardAndWindowsTest::inputPromptHasTheDialogGround() {
    BindLibraryOnce();
    ScriptedUi ui;
    CInputDlg input(nullptr);
    input.m_prompt = QStringLiteral("Enter header name:");
    QColor prompt, ground;
    ui.AnswerDialog([&](QDialog& dialog) {
        QVERIFY(ShowActive(dialog));
        auto* edit = Find<QLineEdit>(&dialog, IDC_RESULT);
        QCOMPARE(edit->text(), QStringLiteral("Enter header name:"));
        const QImage picture = dialog.grab().toImage();
        // grab returns device pixels, while widget places are in logical ones. At a ratio of 2 the
        // point (2, 2) is pixel (4, 4) of the picture.
        const qreal ratio = picture.devicePixelRatio();
        // Right of the prompt's text, well inside its box.
        const QRect box = edit->geometry();
        prompt = picture.pixelColor((QPoint(box.right() - 6, box.center().y()) * ratio));
        // A point near the dialog's corner, away from the prompt, gives the colour to compare
        // with.
        ground = picture.pixelColor((QPoint(2, 2) * ratio));
        Click(&dialog, IDCANCEL);
    });
    // The answer above runs inside this call, so both colours are set when it returns.
    input.DoModal();
    QCOMPARE(ground, QColor(192, 192, 192));
    QCOMPARE(prompt, ground);
}

void KeyboardAndWindowsTest::binaryMailFileAndPrintSetupPrintNoWarnings() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    QByteArray binary;
    {
        // The program's own file serves as a mail full of binary bytes. At most 256 * 1024 =
        // 262144 bytes are read; a shorter file gives what it has.
        QFile program(QStringLiteral(QUILLET_PROGRAM));
        QVERIFY(program.open(QIODevice::ReadOnly));
        binary = program.read(256 * 1024);
    }
    const QString path = f.WriteFile("binary.bin", binary);
    const QStringList opening = MessagesDuring([&] {
        f.ui.AnswerDialog([&](QDialog& open) {
            SetText(&open, IDC_FILE_NAME, path);
            f.ui.AnswerDialog([&](QDialog& viewer) {
                viewer.show();
                QVERIFY(QTest::qWaitForWindowExposed(&viewer));
                // Drawing the viewer into a picture makes it paint its text, so warnings that come
                // up while painting are caught too.
                viewer.grab();
                Click(&viewer, IDOK);
            });
            Click(&open, IDOK);
            Click(&open, IDCANCEL);
        });
        f.frame->RunCommand(ID_OPEN_MAIL_FILE);
    });
    QVERIFY2(opening.isEmpty(), qPrintable(opening.join(u'\n')));
    // The program's own Page Setup, closed as soon as it shows.
    QPrinter printer;
    const QStringList setup = MessagesDuring([&] {
        // The timer is started first because the call below blocks until the dialog closes; it
        // fires in the dialog's own event loop and closes it from there.
        QTimer::singleShot(50, [] {
            if (QWidget* shown = QApplication::activeModalWidget()) shown->close();
        });
        // The plain seam is used in place of the fixture's scripted one, so that the real dialog
        // opens.
        CUiSeam interactive;
        interactive.PageSetupDialog(f.frame.get(), printer);
    });
    QVERIFY2(setup.isEmpty(), qPrintable(setup.join(u'\n')));
}

// Makes the QApplication that the widgets need and runs the class. The include after it brings in
// the code that moc generates for a Q_OBJECT class declared in a .cpp file.
QTEST_MAIN(KeyboardAndWindowsTest)
#include "tst_keyboard_and_windows.moc"
