// SPDX-License-Identifier: MIT
// Pictures of the program for a person to look at: the main window with a compose form, MAIL
// SETUP, About, Result and the viewer with a multipart message, as PNG files in the build's
// screenshots folder.
#include "quillet_test_support.h"

#include "mail_samples.h"

#include <QFile>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>

using namespace quillet;
using namespace quillet::test;

namespace {

// Shows a dialog, takes its picture, then lets `close` end it.
ScriptedUi::DialogAnswer Picture(const QString& name, bool* saved,
                                 ScriptedUi::DialogAnswer close = Cancel()) {
    return [=](QDialog& dialog) {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        *saved = SaveScreenshot(dialog, name);
        close(dialog);
    };
}

} // namespace

class ScreenshotTest : public QObject {
    Q_OBJECT

  private slots:
    void mainWindowWithComposeForm();
    void dialogs();
    void viewerWithMultipartMessage();
};

void ScreenshotTest::mainWindowWithComposeForm() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    CSmtpView* view = f.Start();
    SetText(view->Form(), IDC_TO, "joe@example.com");
    SetText(view->Form(), IDC_CC, "jane@example.com");
    SetText(view->Form(), IDC_SUBJECT, "Quarterly figures");
    SetText(view->Form(), IDC_MESSAGE, "Hello Joe,\n\nthe figures are attached.\n\nAnn");
    view->AddAttachment("/home/ann/figures.xls");
    view->AddAttachment("/home/ann/notes.txt");
    view->UpdateData(true);
    view->AppendLog("I2105 220 mail.example ESMTP ready\r\n250 mail.example hello\r\n");
    view->AppendLog("250 sender ok\r\n");
    view->UpdateData(false);
    f.frame->resize(760, 620);
    f.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
    f.frame->MdiArea()->currentSubWindow()->move(0, 0);
    f.frame->MdiArea()->currentSubWindow()->resize(
        f.frame->MdiArea()->currentSubWindow()->sizeHint());
    QVERIFY(SaveScreenshot(*f.frame, "main_window"));
}

void ScreenshotTest::dialogs() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    bool setup = false, about = false, result = false;
    f.ui.AnswerDialog(Picture("mail_setup", &setup));
    f.frame->RunCommand(ID_SETUP);
    f.ui.AnswerDialog(Picture("about", &about, PressOk()));
    f.frame->RunCommand(ID_APP_ABOUT);
    f.ui.AnswerDialog(Picture("result", &result, PressOk()));
    ShowResult(f.frame.get(), QStringLiteral("1 1204\r\n2 38211\r\n3 512\r\n"));
    QVERIFY(setup && about && result);
}

void ScreenshotTest::viewerWithMultipartMessage() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    const QString path = f.Path("parts.eml");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kMultipartMail);
    }
    bool viewer = false, open = false;
    f.ui.AnswerDialog([&](QDialog& dialog) {
        SetText(&dialog, IDC_FILE_NAME, path);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        open = SaveScreenshot(dialog, "open_mail_file");
        f.ui.AnswerDialog(Picture("viewer", &viewer, PressOk()));
        Click(&dialog, IDOK);
        Click(&dialog, IDCANCEL);
    });
    f.frame->RunCommand(ID_OPEN_MAIL_FILE);
    QVERIFY(open && viewer);
    QVERIFY(f.ui.unexpected.isEmpty());
}

QTEST_MAIN(ScreenshotTest)
#include "tst_screenshots.moc"
