// SPDX-License-Identifier: MIT
// The MAIL MESSAGE viewer, "Open Mail File" and "Input": fields, part lines, body, selecting and
// saving parts, and the four header queries, on mail files written by the tests.
#include "quillet_test_support.h"

#include "mail_message_dlg.h"
#include "mail_samples.h"

#include <QCheckBox>
#include <QFile>
#include <QListWidget>

using namespace quillet;
using namespace quillet::test;

namespace {

// Drives the mail viewer through the menu command, then checks what the widgets show and which
// POP3 calls were recorded. Dialogs, message boxes and file choices are answered from a queue in
// f.ui, so an answer has to be queued before the click or selection that needs it. OpenInViewer
// nests the steps: the menu command opens the file dialog, whose OK opens the viewer, where the
// test's own code runs. Each test has its own Fixture, so settings, files and recorded calls are
// not shared between tests.
QStringList Lines(QDialog& viewer) {
    QStringList lines;
    auto* list = Find<QListWidget>(&viewer, IDC_LIST);
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

// Makes the row current, and the viewer reacts before the call returns. QListWidget reports a
// change only when the row differs from the current one, so selecting the same row twice in a test
// would set off nothing the second time.
void Select(QDialog& viewer, int row) {
    Find<QListWidget>(&viewer, IDC_LIST)->setCurrentRow(row);
}

// Gives empty bytes both for a file that cannot be opened and for an empty one, so only a
// comparison with non-empty content proves that the file was written.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opens the file through the menu command and the "Open Mail File" dialog, runs `look` on the
// viewer, and closes both.
void OpenInViewer(Fixture& f, const QString& path, std::function<void(QDialog&)> look) {
    // Only queues the answer; it runs inside RunCommand below. A failing QCOMPARE in such a lambda
    // by default leaves the lambda alone, not the test around it.
    f.ui.AnswerDialog([&f, path, look](QDialog& open) {
        QCOMPARE(open.windowTitle(), QStringLiteral("Open Mail File"));
        SetText(&open, IDC_FILE_NAME, path);
        // Queued from inside the first answer and before OK is clicked, because that click opens
        // the viewer and the viewer needs its answer then.
        f.ui.AnswerDialog([look](QDialog& viewer) {
            QCOMPARE(viewer.windowTitle(), QStringLiteral("MAIL MESSAGE"));
            look(viewer);
            Click(&viewer, IDOK);
        });
        Click(&open, IDOK);
        // The dialog stays open for another name until Cancel.
        QVERIFY(open.result() != QDialog::Accepted);
        Click(&open, IDCANCEL);
    });
    // Comes back only after both dialogs are closed. Callers rely on this: their `look` captures
    // locals by reference, and they check the results right after OpenInViewer.
    f.frame->RunCommand(ID_OPEN_MAIL_FILE);
}

} // namespace

// Qt Test runs the private slots one after the other as tests, except that a slot ending in _data
// supplies the rows for the test of the same name. A new test has to be declared here to be run.
class ViewerTest : public QObject {
    Q_OBJECT

  private slots:
    void singlePartTextMessage();
    void multipartListsPartsAndSavesTheChosenOne();
    void namedFirstPartShowsNoBodyUntilATextLineIsChosen();
    void savedPartIsPresetWithoutTheFoldersOfItsName();
    void savingAPartAsksBeforeReplacingAFile_data();
    void savingAPartAsksBeforeReplacingAFile();
    void headerQueriesNeedASelectedPart();
    void parameterQueryAsksTwiceAndCancelCallsNothing();
    void openMailFileWithAMissingFileSaysWhichAndWhy();
    void browseFillsTheFileName();
    void decodeCheckBoxChoosesTheReadingAndIsKept();
};

void ViewerTest::singlePartTextMessage() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    const QString path = f.WriteFile("plain.eml", kPlainMail);
    // Set as the last step of the lambda, so the check after OpenInViewer fails if the viewer
    // never opened or if a comparison inside left early.
    bool looked = false;
    OpenInViewer(f, path, [&](QDialog& viewer) {
        QCOMPARE(Text(&viewer, IDC_FROM), QStringLiteral("Ann Smith <ann@example.com>"));
        QCOMPARE(Text(&viewer, IDC_TO), QStringLiteral("joe@example.com"));
        QCOMPARE(Text(&viewer, IDC_SUBJECT), QStringLiteral("Plain words"));
        QCOMPARE(Text(&viewer, IDC_DATE), QStringLiteral("Tue, 5 Mar 1996 14:03:09 +0100"));
        // A line is the main type, a colon and the part's name. This part has no name, so nothing
        // follows the colon; a named one reads like "application:a.zip".
        QCOMPARE(Lines(viewer), QStringList{"text:"});
        QCOMPARE(Text(&viewer, IDC_MESSAGE), QStringLiteral("Hello Joe,\nsecond line\n"));
        looked = true;
    });
    QVERIFY(looked);
    QVERIFY(f.ui.unexpected.isEmpty());
    // One session for the file, released after the viewer closed.
    QCOMPARE(f.CallsOf("POP3_NEWHANDLE").size(), 1);
    QCOMPARE(f.CallsOf("POP3_QUIT").size(), 1);
    // The call log writes an output buffer as <buffer>, followed by the size passed for it, so
    // these checks pin the sizes the viewer offers.
    QVERIFY(f.CallsOf("POP3_GETMAILFROM")[0].contains(", <buffer>, 1024, 0)"));
    QVERIFY(f.CallsOf("POP3_GETATTACHEDTYPE")[0].contains(", 1, <buffer>, 80, 0)"));
}

void ViewerTest::multipartListsPartsAndSavesTheChosenOne() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    const QString path = f.WriteFile("parts.eml", kMultipartMail);
    // Written beforehand so that saving meets an existing file and has to ask. The pdf path below
    // is only a name with no file behind it, which gives the case without a question.
    const QString target = f.WriteFile("saved.zip", "old content that is replaced");
    const QString pdf = f.Path("saved.pdf");
    OpenInViewer(f, path, [&](QDialog& viewer) {
        QCOMPARE(Lines(viewer),
                 (QStringList{"text:", "application:a.zip", "application:report.pdf"}));
        auto* list = Find<QListWidget>(&viewer, IDC_LIST);
        // The items carry a part index counted from 0, while the library calls count from 1: the
        // line with 1 here is saved as part 2, as the last check of this test shows.
        QCOMPARE(list->item(0)->data(Qt::UserRole).toInt(), 0);
        QCOMPARE(list->item(1)->data(Qt::UserRole).toInt(), 1);
        // Nothing has been selected yet: an unnamed text part that comes first is shown as soon as
        // the viewer opens.
        QCOMPARE(Text(&viewer, IDC_MESSAGE), QStringLiteral("The body text."));
        // A non-text line asks at once for a file, preset with the part's name; replacing the
        // file there is confirmed.
        f.ui.AnswerFile(target);
        f.ui.AnswerBox(QMessageBox::Yes);
        Select(viewer, 1);
        QCOMPARE(f.ui.files.last().kind, FileChoice::kSave);
        QCOMPARE(f.ui.files.last().initialName, QStringLiteral("a.zip"));
        QCOMPARE(f.ui.files.last().filter, QStringLiteral("All Files (*.*) | *.* ||"));
        // The whole content is compared, so old bytes left before or after the new ones would
        // fail.
        QCOMPARE(ReadAll(target), kZipBytes);
        f.ui.AnswerFile(pdf);
        Select(viewer, 2);
        QCOMPARE(f.ui.files.last().initialName, QStringLiteral("report.pdf"));
        QCOMPARE(ReadAll(pdf), QByteArray("%PDF-1.4\n"));
        // A text line shows that part.
        Select(viewer, 0);
        QCOMPARE(Text(&viewer, IDC_MESSAGE), QStringLiteral("The body text."));
    });
    QVERIFY(f.ui.unexpected.isEmpty());
    QCOMPARE(f.ui.boxes.size(), 1); // the new file is written without a question
    QCOMPARE(f.CallsOf("POP3_SAVEATTACHEDTO").size(), 2);
    // Row 1 was selected and the call carries 2, the part number counted from 1.
    QVERIFY(f.CallsOf("POP3_SAVEATTACHEDTO")[0].contains(
        QStringLiteral(", 2, \"%1\", 1)").arg(target)));
}

// A name on the first part changes what the viewer does on opening: the line is listed, but the
// body stays empty until the line is selected.
void ViewerTest::namedFirstPartShowsNoBodyUntilATextLineIsChosen() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    const QString path = f.WriteFile("named.eml", kNamedFirstPartMail);
    OpenInViewer(f, path, [&](QDialog& viewer) {
        QCOMPARE(Lines(viewer), QStringList{"text:notes.txt"});
        QCOMPARE(Text(&viewer, IDC_MESSAGE), QString());
        Select(viewer, 0);
        QCOMPARE(Text(&viewer, IDC_MESSAGE), QStringLiteral("Notes inside."));
    });
    // Checked after the selection too, so the text of the named part reached the viewer without
    // this call.
    QVERIFY(f.CallsOf("POP3_OPENREADBODYTEXT").isEmpty());
    QVERIFY(f.ui.unexpected.isEmpty());
}

// The name in a mail is chosen by its sender, so the preset may keep only what follows the last
// separator, slash or backslash: "/etc/cron.d/job" gives "job". A name of ".." is no file name at
// all and gives an empty preset.
void ViewerTest::savedPartIsPresetWithoutTheFoldersOfItsName() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    QByteArray mail = "From: ann@example.com\r\n"
                      "MIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=b2\r\n"
                      "\r\n";
    // The order matters, as the presets are compared by position. The third name stands in the
    // mail with single backslashes, and expecting "x.doc" means they count as folder separators.
    const char* names[] = {"../../.profile", "/etc/cron.d/job", "C:\\Temp\\x.doc", ".."};
    for (const char* name : names)
        mail += QByteArray("--b2\r\nContent-Type: application/octet-stream\r\n"
                           "Content-Disposition: attachment; filename=\"") +
                name + "\"\r\n\r\nbytes\r\n";
    mail += "--b2--\r\n";
    const QString path = f.WriteFile("folders.eml", mail);
    QStringList presets;
    OpenInViewer(f, path, [&](QDialog& viewer) {
        // The list shows each name as the mail gives it.
        QCOMPARE(Lines(viewer).value(0), QStringLiteral("application:../../.profile"));
        // The bound is the number of names above and has to grow with them. Every part is
        // non-text, so each selection asks for a file and needs its own queued answer.
        for (int row = 0; row < 4; ++row) {
            f.ui.AnswerFile(QString()); // cancelled: nothing is saved
            Select(viewer, row);
            presets << f.ui.files.last().initialName;
        }
    });
    QCOMPARE(presets, (QStringList{".profile", "job", "x.doc", ""}));
    QVERIFY(f.ui.unexpected.isEmpty());
    QVERIFY(f.CallsOf("POP3_SAVEATTACHEDTO").isEmpty());
}

// Each row gives whether the target exists, the answer to the question and whether the part ends
// up in the file. NoButton stands for "no question expected". The button is stored as an int and
// cast back where the answer is queued.
void ViewerTest::savingAPartAsksBeforeReplacingAFile_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("written");
    QTest::newRow("existing, Yes") << true << int(QMessageBox::Yes) << true;
    QTest::newRow("existing, No") << true << int(QMessageBox::No) << false;
    QTest::newRow("new file") << false << int(QMessageBox::NoButton) << true;
}

void ViewerTest::savingAPartAsksBeforeReplacingAFile() {
    QFETCH(bool, exists);
    QFETCH(int, answer);
    QFETCH(bool, written);
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    const QString path = f.WriteFile("parts.eml", kMultipartMail);
    const QString target = f.Path("saved.zip");
    // The content differs from the part's bytes, so the No row can tell an untouched file from a
    // replaced one.
    if (exists) f.WriteFile("saved.zip", "keep me");
    OpenInViewer(f, path, [&](QDialog& viewer) {
        f.ui.AnswerFile(target);
        // For a new file no answer is queued, as no box may appear; the box count below confirms
        // it.
        if (answer != QMessageBox::NoButton) f.ui.AnswerBox(QMessageBox::StandardButton(answer));
        Select(viewer, 1);
    });
    QVERIFY(f.ui.unexpected.isEmpty());
    QCOMPARE(f.ui.files.size(), 1);
    QCOMPARE(f.ui.files[0].kind, FileChoice::kSave);
    QCOMPARE(f.ui.files[0].title, QStringLiteral("Save As"));
    // The file choice is told that its caller asks about replacing. Together with the box count
    // this means one question for an existing file, not one from the file dialog and another from
    // the viewer.
    QVERIFY(f.ui.files[0].callerAsksToReplace);
    QCOMPARE(f.ui.boxes.size(), exists ? 1 : 0);
    if (exists) {
        QCOMPARE(f.ui.boxes[0].caption, QStringLiteral("Save As"));
        QVERIFY2(f.ui.boxes[0].text.contains(target), qPrintable(f.ui.boxes[0].text));
    }
    // The only row with nothing written is the one with an existing file, so "keep me" is the
    // right expectation there. A row for a new file that is not written would need another one.
    QCOMPARE(ReadAll(target), written ? kZipBytes : QByteArray("keep me"));
    const QStringList saves = f.CallsOf("POP3_SAVEATTACHEDTO");
    QCOMPARE(saves.size(), written ? 1 : 0);
    if (written) QVERIFY(saves[0].contains(QStringLiteral(", 2, \"%1\", 1)").arg(target)));
}

void ViewerTest::headerQueriesNeedASelectedPart() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    const QString path = f.WriteFile("parts.eml", kMultipartMail);
    QString field, type, headers, prompt;
    OpenInViewer(f, path, [&](QDialog& viewer) {
        for (int id :
             {IDC_GET_PART_HEADERS, IDC_GET_HEADER_FIELD, IDC_GET_HEADER_TYPE, IDC_GET_PARM_VALUE})
            Click(&viewer, id);
        // The two are "Open Mail File" and the viewer itself. The four clicks came before any
        // selection, so a name prompt or a result shown by one of them would raise the count.
        QCOMPARE(f.ui.dialogs.size(), 2); // nothing asked beyond the two open dialogs
        f.ui.AnswerFile(QString());       // the save question of line 2: cancelled
        // The selection holds although the save was cancelled, and the queries below work on this
        // part.
        Select(viewer, 1);
        // Answers are used in the order queued: first the prompt for the name, then the dialog
        // with the result. The prompt's text is kept for the check after the viewer closes.
        f.ui.AnswerDialog(TypeInput("Content-Type", &prompt));
        f.ui.AnswerDialog(ReadResult(&field));
        Click(&viewer, IDC_GET_HEADER_FIELD);
        // Lower case on purpose: the header is found whatever the case of its name. This query
        // gives "application/zip" alone, while the field query above also gives the name
        // parameter.
        f.ui.AnswerDialog(TypeInput("content-type"));
        f.ui.AnswerDialog(ReadResult(&type));
        Click(&viewer, IDC_GET_HEADER_TYPE);
        // One answer is enough here, since this query takes all headers of the part and asks for
        // no name.
        f.ui.AnswerDialog(ReadResult(&headers));
        Click(&viewer, IDC_GET_PART_HEADERS);
    });
    QVERIFY(f.ui.unexpected.isEmpty());
    QCOMPARE(prompt, QStringLiteral("Enter header name:"));
    QVERIFY2(field.contains(QStringLiteral("application/zip; name=\"a.zip\"")), qPrintable(field));
    QCOMPARE(type, QStringLiteral("application/zip"));
    QVERIFY2(headers.contains(QStringLiteral("Content-Transfer-Encoding: base64")),
             qPrintable(headers));
    QVERIFY(f.CallsOf("POP3_SAVEATTACHEDTO").isEmpty());
    // The name is passed on as it was typed, and row 1 of the list becomes part 2.
    QVERIFY(
        f.CallsOf("POP3_GETHEADERFIELD")[0].contains(", 2, \"Content-Type\", <buffer>, 1024, 0)"));
}

void ViewerTest::parameterQueryAsksTwiceAndCancelCallsNothing() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    const QString path = f.WriteFile("parts.eml", kMultipartMail);
    QString second, value;
    OpenInViewer(f, path, [&](QDialog& viewer) {
        // A text line, so no file question comes between the selection and the query.
        Select(viewer, 0);
        f.ui.AnswerDialog(TypeInput("Content-Type"));
        // Cancels at the second prompt, when the header name has already been given: the query
        // needs both names, so the library must not be called with only one.
        f.ui.AnswerDialog([&](QDialog& input) {
            second = Text(&input, IDC_RESULT);
            QCOMPARE(Text(&input, IDC_INPUT_VALUE), QString()); // emptied for the second name
            Click(&input, IDCANCEL);
        });
        Click(&viewer, IDC_GET_PARM_VALUE);
        // Checked while the viewer is still open and before the second round, which does make a
        // call and would hide one made here.
        QVERIFY(f.CallsOf("POP3_GETPARMVALUE").isEmpty());
        f.ui.AnswerDialog(TypeInput("Content-Type"));
        f.ui.AnswerDialog(TypeInput("charset"));
        f.ui.AnswerDialog(ReadResult(&value));
        Click(&viewer, IDC_GET_PARM_VALUE);
    });
    QVERIFY(f.ui.unexpected.isEmpty());
    QCOMPARE(second, QStringLiteral("Enter parameter name:"));
    QCOMPARE(value, QStringLiteral("us-ascii"));
    // The single call belongs to the second round, the one in which both names were given.
    QCOMPARE(f.CallsOf("POP3_GETPARMVALUE").size(), 1);
}

void ViewerTest::openMailFileWithAMissingFileSaysWhichAndWhy() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    f.ui.AnswerDialog([&](QDialog& open) {
        SetText(&open, IDC_FILE_NAME, f.Path("missing.eml"));
        // Two clicks show that the dialog survives a failure and can try again; each try must give
        // its own message and its own session.
        Click(&open, IDOK);
        Click(&open, IDOK);
        QVERIFY(open.result() != QDialog::Accepted);
        Click(&open, IDCANCEL);
    });
    f.frame->RunCommand(ID_OPEN_MAIL_FILE);
    // Only the file dialog was opened: a failed open never gets as far as the viewer.
    QCOMPARE(f.ui.dialogs, QStringList{"Open Mail File"});
    QCOMPARE(f.ui.boxes.size(), 2);
    for (const Box& box : f.ui.boxes) {
        QCOMPARE(box.caption, QStringLiteral("Open Mail File Error"));
        QCOMPARE(box.text,
                 QStringLiteral("Cannot open the mail file \"%1\": No such file or directory")
                     .arg(f.Path("missing.eml")));
    }
    QCOMPARE(f.CallsOf("POP3_NEWHANDLE").size(), 2);
    QCOMPARE(f.CallsOf("POP3_QUIT").size(), 2); // each new session released
    // The settings name a POP3 server, yet opening a mail file does not log in to it.
    QVERIFY(f.CallsOf("POP3_LOGINMAIL").isEmpty());
}

void ViewerTest::browseFillsTheFileName() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    // Only a path; no such file is written. Browsing just fills in the name and neither opens nor
    // checks the file.
    const QString chosen = f.Path("chosen.eml");
    f.ui.AnswerFile(chosen);
    f.ui.AnswerDialog([&](QDialog& open) {
        Click(&open, IDC_BROWSE);
        QCOMPARE(Text(&open, IDC_FILE_NAME), chosen);
        Click(&open, IDCANCEL);
    });
    f.frame->RunCommand(ID_OPEN_MAIL_FILE);
    QCOMPARE(f.ui.files.size(), 1);
    QCOMPARE(f.ui.files[0].initialName, QStringLiteral("*.*"));
    // Choosing a name starts no session, and neither does Cancel; that is left to OK.
    QVERIFY(f.CallsOf("POP3_NEWHANDLE").isEmpty());
}

// A message whose parts nest, with encoded names and subject and a Latin-1 text: the check box
// (on when the profile says nothing) shows its leaves decoded; off, exactly the default view; the
// choice is kept in the profile for the next viewer.
void ViewerTest::decodeCheckBoxChoosesTheReadingAndIsKept() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    // The outer boundary "o" holds two parts: an alternative with boundary "a", itself a plain and
    // an HTML text, and a PDF. Decoded, the list has the three leaves; the default view has the
    // two outer parts.
    const QByteArray mail =
        "From: =?UTF-8?Q?Ren=C3=A9?= <rene@example.com>\r\n"
        "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=o\r\n"
        "\r\n"
        "--o\r\n"
        "Content-Type: multipart/alternative; boundary=a\r\n"
        "\r\n"
        "--a\r\n"
        "Content-Type: text/plain; charset=iso-8859-1\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "Gr=FC=DFe aus K=F6ln\r\n"
        "--a\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "\r\n"
        "<p>Gr\xc3\xbc\xc3\x9f"
        "e</p>\r\n"
        "--a--\r\n"
        "--o\r\n"
        "Content-Type: application/pdf\r\n"
        "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf\r\n"
        "\r\n"
        "%PDF-1.4\r\n"
        "--o--\r\n";
    const QString path = f.WriteFile("nested.eml", mail);
    const QString decodedName = QString::fromUtf8("r\xc3\xa9sum\xc3\xa9.pdf");
    OpenInViewer(f, path, [&](QDialog& viewer) {
        auto* box = Find<QCheckBox>(&viewer, IDC_DECODE_NESTED);
        QCOMPARE(box->text(), QStringLiteral("Decode nested parts and names"));
        QVERIFY(box->isChecked());
        QCOMPARE(Text(&viewer, IDC_FROM), QString::fromUtf8("Ren\xc3\xa9 <rene@example.com>"));
        // The literal is split because \x takes every hex digit that follows, and the "e" of the
        // word would become part of the escape. The mail above is split for the same reason.
        QCOMPARE(Text(&viewer, IDC_SUBJECT), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                                               "e"));
        QCOMPARE(Lines(viewer), (QStringList{"text:", "text:", "application:" + decodedName}));
        Select(viewer, 0);
        // The body passes two steps: quoted-printable turns =FC into the byte FC, and the charset
        // iso-8859-1 makes that byte a "ü", which is C3 BC in the UTF-8 literal.
        QCOMPARE(Text(&viewer, IDC_MESSAGE), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                                               "e aus K\xc3\xb6ln"));
        // A non-text line is saved under the decoded name.
        f.ui.AnswerFile(QString());
        Select(viewer, 2);
        QCOMPARE(f.ui.files.last().initialName, decodedName);

        // Switching reads the same message again in the open viewer: the fields, the list and the
        // body below are all in the default view without opening the file anew.
        box->click();
        QVERIFY(!box->isChecked());
        QCOMPARE(Text(&viewer, IDC_SUBJECT), QStringLiteral("=?ISO-8859-1?Q?Gr=FC=DFe?="));
        QCOMPARE(Text(&viewer, IDC_FROM),
                 QStringLiteral("=?UTF-8?Q?Ren=C3=A9?= <rene@example.com>"));
        // The nested alternative is now one line. The PDF has lost its name, because the mail
        // gives it only as filename*, which the default view does not read.
        QCOMPARE(Lines(viewer), (QStringList{"multipart:", "application:"}));
        // The first part has no name: its body shows as it stands, nested delimiters and all.
        QVERIFY(
            Text(&viewer, IDC_MESSAGE)
                .startsWith(QStringLiteral("--a\nContent-Type: text/plain; charset=iso-8859-1")));
    });
    QVERIFY(f.ui.unexpected.isEmpty());
    QVERIFY(f.ProfileBytes().contains("[Mail Message]"));
    QVERIFY(f.ProfileBytes().contains("Decode Nested=0"));
    const QStringList options = f.CallsOf("POP3_SETREADOPTIONS");
    QCOMPARE(options.size(), 2);
    // The result is the value that was set before: the first call sets 7 and gives 0, and the
    // second sets 0 and gives back that 7. The order of the two checks is therefore the order of
    // opening and switching.
    QVERIFY2(options[0].endsWith(", 7) = 0"), qPrintable(options[0]));
    QVERIFY2(options[1].endsWith(", 0) = 7"), qPrintable(options[1]));

    // The next viewer starts with the box off: the default view from the start.
    OpenInViewer(f, path, [&](QDialog& viewer) {
        QVERIFY(!Find<QCheckBox>(&viewer, IDC_DECODE_NESTED)->isChecked());
        QCOMPARE(Lines(viewer), (QStringList{"multipart:", "application:"}));
    });
    // A result of 0 shows that this is a new call of the second viewer; had it made none, the last
    // entry would still be the one ending in 7.
    QVERIFY(f.CallsOf("POP3_SETREADOPTIONS").last().endsWith(", 0) = 0"));
    QVERIFY(f.ui.unexpected.isEmpty());
}

// Supplies main with the application object that widgets need. The include after it brings in the
// moc output, which is required because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ViewerTest)
#include "tst_viewer.moc"
