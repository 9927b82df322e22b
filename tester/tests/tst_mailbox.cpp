// SPDX-License-Identifier: MIT
// The eight mailbox commands and the "Mail Message Number" dialog against the scripted fake POP3
// server: what goes on the wire, the Mail Log lines, the Result texts and the message boxes.
#include "quillet_test_support.h"

#include "mail_samples.h"
#include "support/fake_server.h"

#include <QFile>
#include <QListWidget>

using namespace quillet;
using namespace quillet::test;
using vellum::test::FakeServer;

namespace {

// Scripts the greeting and the answers to USER and PASS, so it has to come first in the script of
// each connection. Returning the same server lets a test chain on only the replies that belong to
// its own command and to QUIT.
FakeServer& LogIn(FakeServer& server) {
    return server.Send("+OK fake POP3 ready\r\n").Reply("+OK user\r\n").Reply("+OK pass\r\n");
}

// A RETR or TOP answer: the message, dot-stuffed, and the end line.
std::string Answer(const QByteArray& message) {
    // The bytes go in as they are, so the message must already end with CRLF; otherwise the final
    // dot would not stand on a line of its own and the client would keep waiting for the end.
    return "+OK message follows\r\n" + message.toStdString() + ".\r\n";
}

// Ties one started program to one scripted server. Members are destroyed before the base class
// part, so the server goes before the program's window does.
class MailboxFixture : public Fixture {
  public:
    MailboxFixture() {
        // The server's port is known only once the member exists, and the settings must name it
        // before Start() runs.
        WriteSettings("smtp.example", QStringLiteral("127.0.0.1:%1").arg(pop3.Port()));
        view = Start();
        // A marker in the form: mailBoxStatusShowsTheStatReply checks that a mailbox command
        // leaves unsent input alone.
        SetText(view->Form(), IDC_TO, "typed but not sent");
    }
    // Everything after USER and PASS.
    std::string Commands(std::size_t connection = 0) const {
        // Cuts behind the line end of PASS, so "USER a\r\nPASS b\r\nSTAT\r\nQUIT\r\n" gives
        // "STAT\r\nQUIT\r\n". Without a PASS the whole text comes back, which makes a failed
        // comparison show how far the log-in got.
        const std::string all = pop3.Received(connection);
        const auto pass = all.find("PASS ");
        return pass == std::string::npos ? all : all.substr(all.find("\r\n", pass) + 2);
    }
    FakeServer pop3;
    CSmtpView* view = nullptr;
};

} // namespace

class MailboxTest : public QObject {
    Q_OBJECT

  private slots:
    void mailBoxStatusShowsTheStatReply();
    void listMailShowsTheListing();
    void listMailOnAnEmptyMailboxShowsTheMessage();
    void listMailShowsAtMost511Characters();
    void retrieveMailShowsTheViewer();
    void retrieveMailErrorSaysSo();
    void numberDialogWantsAnInteger();
    void numbersOfZeroOrLessAreNeverSent();
    void deleteMailReportsTheOutcome();
    void retrieveToFileWritesTheMessage();
    void quickScanMailZeroAsksForTheFirstHeader();
    void lastMailReadShowsTheNumber();
};

void MailboxTest::mailBoxStatusShowsTheStatReply() {
    MailboxFixture f;
    LogIn(f.pop3).Reply("+OK 2 320\r\n").Reply("+OK bye\r\n");
    QString result;
    // Queued before the command, because the dialog opens and is answered while RunCommand is
    // still running.
    f.ui.AnswerDialog(ReadResult(&result));
    f.frame->RunCommand(ID_MAIL_BOX_STATUS);
    // Waiting for the close comes before reading the commands, so that QUIT has arrived too.
    QVERIFY(f.pop3.WaitClosed());
    QCOMPARE(f.Commands(), std::string("STAT\r\nQUIT\r\n"));
    QCOMPARE(result, QStringLiteral("+OK 2 320\n"));
    const QStringList log = LogLines(f.view);
    // The log-in's message (its three reply lines), then STAT's; QUIT adds nothing.
    QCOMPARE(log,
             (QStringList{"I2105 +OK fake POP3 ready", "+OK user", "+OK pass", "I2105 +OK 2 320"}));
    QCOMPARE(Text(f.view->Form(), IDC_TO), QStringLiteral("typed but not sent"));
    // The member keeps the log with CRLF while the text control holds plain line feeds, hence the
    // conversion before comparing.
    QCOMPARE(Text(f.view->Form(), IDC_MAIL_LOG),
             QString(f.view->m_strMailLog).replace("\r\n", "\n"));
}

void MailboxTest::listMailShowsTheListing() {
    MailboxFixture f;
    LogIn(f.pop3).Reply("+OK 2 messages\r\n1 120\r\n2 200\r\n.\r\n").Reply("+OK bye\r\n");
    QString result;
    f.ui.AnswerDialog(ReadResult(&result));
    f.frame->RunCommand(ID_LIST_MAIL);
    QVERIFY(f.pop3.WaitClosed());
    // The dialog gets the listing alone: neither the +OK line nor the closing dot is part of it.
    QCOMPARE(result, QStringLiteral("1 120\n2 200\n"));
    QVERIFY(f.ui.boxes.isEmpty());
    // A buffer of 512 leaves room for 511 characters and the terminating null, the limit that
    // listMailShowsAtMost511Characters measures.
    QVERIFY(f.CallsOf("POP3_GETRESULTS")[0].contains("<buffer>, 512)"));
}

void MailboxTest::listMailOnAnEmptyMailboxShowsTheMessage() {
    MailboxFixture f;
    // A listing without lines, so there is nothing for the Result dialog; the server's message
    // must appear in a box instead.
    LogIn(f.pop3).Reply("+OK 0 messages\r\n.\r\n").Reply("+OK bye\r\n");
    f.frame->RunCommand(ID_LIST_MAIL);
    QVERIFY(f.pop3.WaitClosed());
    QVERIFY(f.ui.dialogs.isEmpty());
    QCOMPARE(f.ui.boxes.size(), 1);
    QCOMPARE(f.ui.boxes[0].caption, QStringLiteral("List Mail"));
    QVERIFY2(f.ui.boxes[0].text.startsWith("I2105 +OK 0 messages"), qPrintable(f.ui.boxes[0].text));
    // The box repeats the text that was appended last to the log, so the answer to QUIT must not
    // be logged after it.
    QVERIFY(f.view->m_strMailLog.endsWith(f.ui.boxes[0].text));
}

void MailboxTest::listMailShowsAtMost511Characters() {
    MailboxFixture f;
    std::string listing;
    // Makes 1892 characters: 9 lines of 8, 90 of 9 and 101 of 10, well over the limit.
    for (int i = 1; i <= 200; ++i)
        listing += std::to_string(i) + " 1000\r\n";
    LogIn(f.pop3).Reply("+OK 200 messages\r\n" + listing + ".\r\n").Reply("+OK bye\r\n");
    QString result;
    f.ui.AnswerDialog(ReadResult(&result));
    f.frame->RunCommand(ID_LIST_MAIL);
    QVERIFY(f.pop3.WaitClosed());
    // The first 57 lines take 504 characters, and the 7 left are "58 1000". The cut therefore
    // falls just before a CRLF, and no lone carriage return is left to disturb the comparison.
    QCOMPARE(result, QString::fromStdString(listing.substr(0, 511)).replace("\r\n", "\n"));
}

void MailboxTest::retrieveMailShowsTheViewer() {
    MailboxFixture f;
    LogIn(f.pop3).Reply(Answer(kMultipartMail)).Reply("+OK bye\r\n");
    QStringList lines;
    QString body;
    // Answers are used in the order they are queued: first the number, then the viewer. 40000 lies
    // above 32767, so a signed 16-bit number would turn it into -25536.
    f.ui.AnswerDialog(TypeNumber("40000"));
    QString statusWhileViewing;
    // Starts as true so that the check below fails if the viewer is never shown.
    bool cancelOfferedWhileViewing = true;
    f.ui.AnswerDialog([&](QDialog& viewer) {
        auto* list = Find<QListWidget>(&viewer, IDC_LIST);
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        body = Text(&viewer, IDC_MESSAGE);
        // The retrieval is over: nothing is waited for while the message is read.
        statusWhileViewing = f.frame->findChild<QLabel*>(QStringLiteral("messagePane"))->text();
        cancelOfferedWhileViewing =
            !f.frame->findChild<QPushButton*>(QStringLiteral("cancelWait"))->isHidden();
        Click(&viewer, IDOK);
    });
    // The log's length before the command separates what this retrieval adds from what was there
    // already.
    const QString before = f.view->m_strMailLog;
    f.frame->RunCommand(ID_RETRIEVE_MAIL);
    QVERIFY(f.pop3.WaitClosed());
    // No 16-bit cut of the number.
    QCOMPARE(f.Commands(), std::string("RETR 40000\r\nQUIT\r\n"));
    QCOMPARE(f.ui.dialogs, (QStringList{"Mail Message Number", "MAIL MESSAGE"}));
    QCOMPARE(lines, (QStringList{"text:", "application:a.zip", "application:report.pdf"}));
    QCOMPARE(body, QStringLiteral("The body text."));
    QCOMPARE(statusWhileViewing, QStringLiteral("Ready"));
    QVERIFY(!cancelOfferedWhileViewing);
    // The retrieval's message has a line of its own; QUIT's follows.
    const QString added = f.view->m_strMailLog.mid(before.size());
    QVERIFY2(added.contains("+OK pass\r\nI2105 +OK message follows"), qPrintable(added));
    QVERIFY(added.endsWith("I2105 +OK bye\r\n"));
    QVERIFY(f.ui.boxes.isEmpty());
}

void MailboxTest::retrieveMailErrorSaysSo() {
    MailboxFixture f;
    LogIn(f.pop3).Reply("-ERR no such message\r\n").Reply("+OK bye\r\n");
    f.ui.AnswerDialog(TypeNumber("7"));
    f.frame->RunCommand(ID_RETRIEVE_MAIL);
    QVERIFY(f.pop3.WaitClosed());
    QCOMPARE(f.ui.boxes.size(), 1);
    QCOMPARE(f.ui.boxes[0].caption, QStringLiteral("Retrieve Mail Error"));
    // The box carries the refusal even though QUIT is answered afterwards; the log, checked next,
    // ends with that later answer.
    QVERIFY2(f.ui.boxes[0].text.startsWith("E2100 -ERR no such message"),
             qPrintable(f.ui.boxes[0].text));
    QCOMPARE(LogLines(f.view).last(), QStringLiteral("I2105 +OK bye"));
    // Only the number was asked for: after an error the viewer must not open.
    QCOMPARE(f.ui.dialogs, QStringList{"Mail Message Number"});
}

void MailboxTest::numberDialogWantsAnInteger() {
    MailboxFixture f;
    LogIn(f.pop3).Reply("+OK deleted\r\n").Reply("+OK bye\r\n");
    QString initial;
    f.ui.AnswerDialog([&](QDialog& dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Mail Message Number"));
        initial = Text(&dialog, IDC_RESULT);
        // No number, nothing, trailing letters, a value too large for 32 bits and a fraction. Each
        // must raise a box and leave the dialog open, so the next one can be typed into the same
        // dialog.
        for (const char* wrong : {"abc", "", "3x", "99999999999", "1.5"}) {
            SetText(&dialog, IDC_RESULT, wrong);
            Click(&dialog, IDOK);
            QVERIFY(dialog.result() != QDialog::Accepted);
        }
        // Blanks around the number are accepted and do not reach the wire, as the DELE 3 below
        // shows.
        SetText(&dialog, IDC_RESULT, " 3 ");
        Click(&dialog, IDOK);
    });
    f.frame->RunCommand(ID_DELETE_MAIL);
    QVERIFY(f.pop3.WaitClosed());
    QCOMPARE(initial, QStringLiteral("0"));
    // Five refusals, then the box with the outcome of the deletion, which the loop leaves out.
    QCOMPARE(f.ui.boxes.size(), 6);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(f.ui.boxes[i].text, QStringLiteral("Please enter an integer."));
        QCOMPARE(f.ui.boxes[i].caption, QStringLiteral("Quillet Windows Application"));
    }
    QCOMPARE(f.Commands(), std::string("DELE 3\r\nQUIT\r\n"));
}

void MailboxTest::numbersOfZeroOrLessAreNeverSent() {
    MailboxFixture f;
    // The server has no script here, since not even a log-in may happen. Zero, a negative number
    // and Cancel must each end the command quietly.
    for (int command : {ID_RETRIEVE_MAIL, ID_DELETE_MAIL}) {
        f.ui.AnswerDialog(TypeNumber("0"));
        f.frame->RunCommand(command);
        f.ui.AnswerDialog(TypeNumber("-2"));
        f.frame->RunCommand(command);
        f.ui.AnswerDialog(Cancel());
        f.frame->RunCommand(command);
    }
    // Quick scan is tried with a negative number only, because it accepts zero: see
    // quickScanMailZeroAsksForTheFirstHeader.
    f.ui.AnswerDialog(TypeNumber("-1"));
    f.frame->RunCommand(ID_QUICK_SCAN_MAIL);
    // RetrieveToFile: the number first; cancelling it shows no file chooser.
    f.ui.AnswerDialog(Cancel());
    f.frame->RunCommand(ID_RETRIEVE_TO_FILE);
    QVERIFY(f.ui.files.isEmpty());
    // Zero does not stop the file chooser from appearing, unlike Cancel, but the chosen file must
    // not be created.
    f.ui.AnswerDialog(TypeNumber("0"));
    f.ui.AnswerFile(f.Path("never.eml"));
    f.frame->RunCommand(ID_RETRIEVE_TO_FILE);
    QCOMPARE(f.ui.files.size(), 1);
    QVERIFY(!QFile::exists(f.Path("never.eml")));
    QCOMPARE(f.pop3.Connections(), std::size_t(0));
    QVERIFY(f.ui.boxes.isEmpty());
    QVERIFY(f.ui.unexpected.isEmpty());
    QVERIFY(LogLines(f.view).isEmpty());
}

void MailboxTest::deleteMailReportsTheOutcome() {
    MailboxFixture f;
    LogIn(f.pop3).Reply("+OK message 3 deleted\r\n").Reply("+OK bye\r\n");
    // Each command logs in on a connection of its own, so the second deletion needs a full script
    // with its own greeting.
    f.pop3.NextConnection();
    LogIn(f.pop3).Reply("-ERR no such message\r\n").Reply("+OK bye\r\n");
    f.ui.AnswerDialog(TypeNumber("3"));
    f.frame->RunCommand(ID_DELETE_MAIL);
    QVERIFY(f.pop3.WaitClosed(0));
    QCOMPARE(f.ui.boxes.size(), 1);
    QCOMPARE(f.ui.boxes[0].caption, QStringLiteral("Delete Mail"));
    QCOMPARE(f.ui.boxes[0].text, QStringLiteral("Delete mail # 3 successful."));
    const QStringList log = LogLines(f.view);
    QCOMPARE(log.mid(log.size() - 2),
             (QStringList{"I2105 +OK message 3 deleted", "I2105 +OK bye"}));
    f.ui.AnswerDialog(TypeNumber("3"));
    f.frame->RunCommand(ID_DELETE_MAIL);
    QVERIFY(f.pop3.WaitClosed(1));
    // The boxes of both commands are kept in one list, so the second outcome is at index 1.
    QCOMPARE(f.ui.boxes[1].text, QStringLiteral("Delete mail # 3 failed."));
    QVERIFY(LogLines(f.view).contains("E2100 -ERR no such message"));
}

void MailboxTest::retrieveToFileWritesTheMessage() {
    MailboxFixture f;
    LogIn(f.pop3).Reply(Answer(kPlainMail)).Reply("+OK bye\r\n");
    const QString target = f.Path("retrieved.eml");
    {
        // The target exists beforehand with other content, so the comparison below would show any
        // old bytes that survive. The block closes the file before the command writes to it.
        QFile old(target);
        old.open(QIODevice::WriteOnly);
        old.write("old bytes that must go, and then some more of them");
    }
    f.ui.AnswerDialog(TypeNumber("1"));
    f.ui.AnswerFile(target);
    f.frame->RunCommand(ID_RETRIEVE_TO_FILE);
    QVERIFY(f.pop3.WaitClosed());
    QCOMPARE(f.ui.files[0].initialName, QStringLiteral("*.*"));
    QCOMPARE(f.ui.files[0].kind, FileChoice::kOpenAny);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Byte for byte the message: the status line and the closing dot stay out of the file.
    QCOMPARE(file.readAll(), kPlainMail);
    QVERIFY(f.ui.boxes.isEmpty()); // replaced without a question, and no box follows
    // The recorded call names message 1 and the target path, and its result is the size of the
    // message in bytes.
    QVERIFY(f.CallsOf("POP3_RETRIEVEINTOFILE")[0].endsWith(
        QStringLiteral(", 1, \"%1\", 1) = %2").arg(target).arg(kPlainMail.size())));
    QCOMPARE(f.Commands(), std::string("RETR 1\r\nQUIT\r\n"));
}

void MailboxTest::quickScanMailZeroAsksForTheFirstHeader() {
    MailboxFixture f;
    // Adding 4 keeps the blank line that ends the header, as a server sends it for TOP.
    const QByteArray header = kPlainMail.left(kPlainMail.indexOf("\r\n\r\n") + 4);
    LogIn(f.pop3).Reply(Answer(header)).Reply("+OK bye\r\n");
    QString subject;
    f.ui.AnswerDialog(TypeNumber("0"));
    f.ui.AnswerDialog([&](QDialog& viewer) {
        subject = Text(&viewer, IDC_SUBJECT);
        Click(&viewer, IDOK);
    });
    f.frame->RunCommand(ID_QUICK_SCAN_MAIL);
    QVERIFY(f.pop3.WaitClosed());
    // The typed 0 is sent as message 1; the second number asks for no lines of the body.
    QCOMPARE(f.Commands(), std::string("TOP 1 0\r\nQUIT\r\n"));
    QCOMPARE(subject, QStringLiteral("Plain words"));
    QCOMPARE(LogLines(f.view).last(), QStringLiteral("I2105 +OK bye"));
}

void MailboxTest::lastMailReadShowsTheNumber() {
    MailboxFixture f;
    LogIn(f.pop3).Reply("+OK 4\r\n").Reply("+OK bye\r\n");
    QString shown;
    f.ui.AnswerDialog([&](QDialog& dialog) {
        shown = Text(&dialog, IDC_RESULT);
        // A changed number must have no effect: after OK the wire still shows only LAST and QUIT.
        SetText(&dialog, IDC_RESULT, "9");
        Click(&dialog, IDOK);
    });
    f.frame->RunCommand(ID_LAST_MAIL_READ);
    QVERIFY(f.pop3.WaitClosed());
    QCOMPARE(shown, QStringLiteral("4"));
    QCOMPARE(f.Commands(), std::string("LAST\r\nQUIT\r\n"));
    // The answer to LAST stays the final log line, so here QUIT's reply is not logged.
    QCOMPARE(LogLines(f.view).last(), QStringLiteral("I2105 +OK 4"));
}

QTEST_MAIN(MailboxTest)
#include "tst_mailbox.moc"
