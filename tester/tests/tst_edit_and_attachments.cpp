// SPDX-License-Identifier: MIT
// What a desktop user expects of the compose window: Edit commands that act on the focused
// field, attached files that can be taken off the list, toolbar pictures from the desktop theme.
#include "quillet_test_support.h"

#include "icons.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QToolBar>

using namespace quillet;
using namespace quillet::test;

namespace {

// Reads the state of the action at the moment of the call, so the tests can ask again after each
// change of focus, selection or clipboard.
bool Enabled(CMainFrame& frame, int id) {
    return frame.Command(id)->isEnabled();
}

// The paths in list order, so one comparison checks both which files are left and how they are
// arranged.
QStringList Attached(const CSmtpView* view) {
    QStringList names;
    for (int i = 0; i < view->AttachCount(); ++i)
        names << view->AttachPath(i);
    return names;
}

} // namespace

class EditAndAttachmentsTest : public QObject {
    Q_OBJECT

  private slots:
    void editCommandsActOnTheFocusedField();
    void editCommandsOnAReadOnlyTextOnlyCopy();
    void deleteAndTheContextMenuRemoveSelectedAttachments();
    void toolbarTakesTheThemePicturesAndFallsBackToItsOwn();
};

// Walks one piece of text through the commands: typed into To, cut, pasted into Subject, undone
// there, then pasted by key into the message. The steps build on each other through the clipboard
// and the focus.
void EditAndAttachmentsTest::editCommandsActOnTheFocusedField() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    CSmtpView* view = f.Start();
    CMainFrame& frame = *f.frame;
    // Keyboard focus needs an active window; without it the commands would find no field to act
    // on.
    QVERIFY(ShowActive(frame));
    // Starts with an empty clipboard, or Paste would be enabled from the beginning.
    QGuiApplication::clipboard()->clear();
    auto* to = Find<QLineEdit>(view->Form(), IDC_TO);
    auto* subject = Find<QLineEdit>(view->Form(), IDC_SUBJECT);
    to->setFocus();
    // Typed key by key, since QLineEdit::setText clears the undo history and Undo would stay
    // disabled.
    QTest::keyClicks(to, "joe@example.com");
    QVERIFY(Enabled(frame, ID_EDIT_UNDO));
    QVERIFY(!Enabled(frame, ID_EDIT_CUT));
    QVERIFY(!Enabled(frame, ID_EDIT_COPY));
    QVERIFY(!Enabled(frame, ID_EDIT_PASTE));
    to->selectAll();
    QVERIFY(Enabled(frame, ID_EDIT_CUT));
    QVERIFY(Enabled(frame, ID_EDIT_COPY));
    QVERIFY(frame.RunCommand(ID_EDIT_CUT));
    QCOMPARE(to->text(), QString());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("joe@example.com"));
    // The cut took the selected text away, so there is no selection left to cut, while the
    // clipboard now has something to paste.
    QVERIFY(!Enabled(frame, ID_EDIT_CUT));
    QVERIFY(Enabled(frame, ID_EDIT_PASTE));
    // Another field takes what was cut; Undo there takes it out again.
    subject->setFocus();
    QVERIFY(frame.RunCommand(ID_EDIT_PASTE));
    QCOMPARE(subject->text(), QStringLiteral("joe@example.com"));
    QCOMPARE(to->text(), QString());
    QVERIFY(frame.RunCommand(ID_EDIT_UNDO));
    QCOMPARE(subject->text(), QString());
    // The accelerator reaches the same field.
    auto* message = Find<QPlainTextEdit>(view->Form(), IDC_MESSAGE);
    message->setFocus();
    QTest::keyClick(message, Qt::Key_V, Qt::ControlModifier);
    // The exact text also shows that one key press pasted once, not once for the command and again
    // for the field.
    QCOMPARE(message->toPlainText(), QStringLiteral("joe@example.com"));
    QVERIFY(Enabled(frame, ID_EDIT_UNDO));
    // Without a field in focus nothing can act.
    Find<QListWidget>(view->Form(), IDC_LIST)->setFocus();
    // The clipboard still holds text here, so Paste is disabled because of the focus and not for
    // want of something to paste.
    for (int id : {ID_EDIT_UNDO, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE})
        QVERIFY2(!Enabled(frame, id), qPrintable(QString::number(id)));
}

// The clipboard is filled and the whole text selected, so an editable field would allow Cut and
// Paste as well; being read-only is what rules them out.
void EditAndAttachmentsTest::editCommandsOnAReadOnlyTextOnlyCopy() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    CSmtpView* view = f.Start();
    CMainFrame& frame = *f.frame;
    QVERIFY(ShowActive(frame));
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    auto* log = Find<QPlainTextEdit>(view->Form(), IDC_MAIL_LOG);
    log->setReadOnly(true);
    log->setPlainText(QStringLiteral("250 ok"));
    log->setFocus();
    log->selectAll();
    QVERIFY(Enabled(frame, ID_EDIT_COPY));
    QVERIFY(!Enabled(frame, ID_EDIT_CUT));
    QVERIFY(!Enabled(frame, ID_EDIT_PASTE));
    QVERIFY(frame.RunCommand(ID_EDIT_COPY));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("250 ok"));
    QCOMPARE(log->toPlainText(), QStringLiteral("250 ok"));
}

void EditAndAttachmentsTest::deleteAndTheContextMenuRemoveSelectedAttachments() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    CSmtpView* view = f.Start();
    QVERIFY(ShowActive(*f.frame));
    // Added directly, without the file chooser, and already in sorted order, so the row numbers
    // used below are known. The test does not create these files.
    for (const char* name : {"/d/a.txt", "/d/b.bin", "/d/c.doc", "/d/d.zip"})
        view->AddAttachment(QString::fromLatin1(name));
    auto* list = Find<QListWidget>(view->Form(), IDC_LIST);
    auto* remove = list->findChild<QAction*>(QStringLiteral("removeAttachment"));
    QVERIFY(remove);
    // With this policy Qt builds the context menu from the widget's own actions, so the action
    // must also be among them to appear there.
    QCOMPARE(list->contextMenuPolicy(), Qt::ActionsContextMenu);
    QVERIFY(list->actions().contains(remove));
    QVERIFY(!remove->isEnabled()); // nothing selected
    list->setFocus();
    // Delete with nothing selected must leave all four.
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(view->AttachCount(), 4);
    // Two rows that are not neighbours: once row 1 is gone, old row 3 is row 2. Ending with a.txt
    // and c.doc shows that the shift did not take the wrong file.
    list->item(1)->setSelected(true);
    list->item(3)->setSelected(true);
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(Attached(view), (QStringList{"/d/a.txt", "/d/c.doc"}));
    list->clearSelection();
    list->item(0)->setSelected(true);
    QVERIFY(remove->isEnabled());
    remove->trigger(); // the context menu's item
    QCOMPARE(Attached(view), QStringList{"/d/c.doc"});
    // The flag has to move up together with its path: row 0 held a.txt with flag 0 before, and now
    // holds c.doc with 1.
    QCOMPARE(view->AttachFlag(0), 1);
}

// The theme supplies a picture for New and none for Open, so one frame shows both cases: the
// theme's picture and the program's own drawing.
void EditAndAttachmentsTest::toolbarTakesTheThemePicturesAndFallsBackToItsOwn() {
    BindLibraryOnce();
    QTemporaryDir themes;
    // A theme that has a picture for New only, all red.
    QDir(themes.path()).mkpath(QStringLiteral("plain/16x16/actions"));
    {
        // The inner block closes the file, so its contents are on disk before the theme is looked
        // up.
        QFile index(themes.filePath(QStringLiteral("plain/index.theme")));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=plain\nDirectories=16x16/actions\n\n"
                    "[16x16/actions]\nSize=16\nType=Fixed\n");
    }
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(themes.filePath(QStringLiteral("plain/16x16/actions/document-new.png"))));
    // Theme and search paths belong to the whole process, so the old values are kept to be put
    // back.
    const QStringList oldPaths = QIcon::themeSearchPaths();
    const QString oldTheme = QIcon::themeName();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(QStringLiteral("plain"));
    CMainFrame frame;
    auto picture = [&](int id) {
        // Both sides are brought to one pixel format, so that the comparison is about the picture
        // alone.
        return frame.Command(id)->icon().pixmap(16, 16).toImage().convertToFormat(
            QImage::Format_ARGB32);
    };
    const QImage themed = picture(ID_FILE_NEW);
    const QImage drawn = picture(ID_FILE_OPEN);
    // Restored before the comparisons, because a failing QCOMPARE leaves the function at once and
    // would keep the test theme in force.
    QIcon::setThemeName(oldTheme);
    QIcon::setThemeSearchPaths(oldPaths);
    QCOMPARE(themed.pixelColor(8, 8), QColor(Qt::red));
    QCOMPARE(drawn, DrawnToolbarIcon(ToolButton::kOpen)
                        .pixmap(16, 16)
                        .toImage()
                        .convertToFormat(QImage::Format_ARGB32));
}

QTEST_MAIN(EditAndAttachmentsTest)
#include "tst_edit_and_attachments.moc"
