// SPDX-License-Identifier: MIT
// The compose form: Attach File, "&Send" export by export and "Send&Mail" in one call, against
// the scripted fake SMTP server: the Mail Log lines, the message boxes and the bytes on the wire.
#include "quillet_test_support.h"

#include "support/fake_server.h"

#include <QFileInfo>
#include <QListWidget>

using namespace quillet;
using namespace quillet::test;
using vellum::test::FakeServer;

namespace {

// Greeting and HELO.
FakeServer& LogIn(FakeServer& server) {
    // Send writes without waiting for a command, which suits the greeting because an SMTP server
    // speaks first. Reply belongs to a command, here HELO. The server is returned so that a test
    // can chain the replies that follow.
    return server.Send("220 fake.example ready\r\n").Reply("250 fake.example hello\r\n");
}

// DATA, the message up to its end mark, the verdict.
FakeServer& Data(FakeServer& server, const std::string& verdict = "250 queued as 42\r\n") {
    // After the 354 the client sends text, not a command, so ReadUntil takes everything up to the
    // lone dot and the verdict goes out with Send. A caller adds the reply to QUIT itself.
    return server.Reply("354 go ahead\r\n").ReadUntil("\r\n.\r\n").Send(verdict);
}

// Writes all five fields, so an empty string clears a field and leaves nothing from an earlier
// fill.
void Fill(CSmtpView* view, const QString& to, const QString& cc, const QString& bcc,
          const QString& subject, const QString& message) {
    SetText(view->Form(), IDC_TO, to);
    SetText(view->Form(), IDC_CC, cc);
    SetText(view->Form(), IDC_BCC, bcc);
    SetText(view->Form(), IDC_SUBJECT, subject);
    SetText(view->Form(), IDC_MESSAGE, message);
}

} // namespace

// Qt Test runs the private slots in the order declared here. The tests build their own Fixture
// and, where mail is sent, their own FakeServer, so none depends on what another left behind.
class ComposeTest : public QObject {
    Q_OBJECT

  private slots:
    void attachFileFlagsAndSortedList();
    void sendDrivesTheLibraryExportByExport();
    void sendWithEmptyFieldsStillSendsToAndTheText();
    void sendStopsAtTheFirstRefusal();
    void sendMailInOneCall();
    void sendMailFailureSaysSo();
    void formLayoutAndMailLog();
};

// The flag is 0 for a .txt name in any letter case and 1 for other names, including one without an
// extension. The list is kept sorted whatever the order of choosing.
void ComposeTest::attachFileFlagsAndSortedList() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    CSmtpView* view = f.Start();
    // Queued out of order so that the sorting shows. The order ignores case: notes.doc comes
    // before NOTES.TXT because d sorts before t, whereas a plain byte comparison would put
    // NOTES.TXT and README first.
    for (const char* name : {"b.bin", "NOTES.TXT", "notes.doc", "README", "a.txt"})
        f.ui.AnswerFile(f.Path(QString::fromLatin1(name)));
    for (int i = 0; i < 5; ++i)
        f.frame->RunCommand(ID_ATTACH_FILE);
    QCOMPARE(f.ui.files.size(), 5);
    QCOMPARE(f.ui.files[0].initialName, QStringLiteral("*.*"));
    QCOMPARE(f.ui.files[0].filter, QStringLiteral("All Files (*.*) | *.* ||"));
    QStringList listed;
    for (int i = 0; i < view->AttachCount(); ++i)
        listed << QStringLiteral("%1 %2")
                      .arg(QFileInfo(view->AttachPath(i)).fileName())
                      .arg(view->AttachFlag(i));
    QCOMPARE(listed, (QStringList{"a.txt 0", "b.bin 1", "notes.doc 1", "NOTES.TXT 0", "README 1"}));
    // Cancelling adds nothing; nothing was opened or sent.
    f.frame->RunCommand(ID_ATTACH_FILE);
    // The five scripted paths are used up by now, so the sixth choice brings no path and the count
    // stays at 5.
    QCOMPARE(view->AttachCount(), 5);
    QVERIFY(f.calls.isEmpty());
    // The extension is taken from the last part of the path: the .txt in the folder name does not
    // count, so this file gets 1.
    QCOMPARE(CSmtpView::AttachFlagFor("/dir.txt/file"), 1);
    QCOMPARE(CSmtpView::AttachFlagFor("/dir/x.Txt"), 0);
}

// Follows one message through three views of the same send: the bytes the server received, the
// library calls in order, and the Mail Log. The replies must be scripted in the order of the
// commands: HELO, MAIL FROM, three RCPT TO, DATA, QUIT.
void ComposeTest::sendDrivesTheLibraryExportByExport() {
    Fixture f;
    FakeServer smtp;
    LogIn(smtp)
        .Reply("250 sender ok\r\n")
        .Reply("250 joe ok\r\n")
        .Reply("250 cc ok\r\n")
        .Reply("250 bcc ok\r\n");
    Data(smtp).Reply("221 bye\r\n");
    f.WriteSettings(QStringLiteral("127.0.0.1:%1").arg(smtp.Port()), "pop.example");
    CSmtpView* view = f.Start();
    const QString text = f.WriteFile("a.txt", "plain text\r\n");
    // The length 4 is given because the data starts with a zero byte, at which a plain C string
    // would end. The bytes 00 01 02 ff become AAEC/w== in Base64, which is looked for on the wire
    // below.
    const QString binary = f.WriteFile("b.bin", QByteArray("\x00\x01\x02\xff", 4));
    // The binary file is chosen first, yet a.txt is expected first among the library calls, so the
    // calls follow the sorted list and not the order of choosing.
    f.ui.AnswerFile(binary);
    f.ui.AnswerFile(text);
    f.frame->RunCommand(ID_ATTACH_FILE);
    f.frame->RunCommand(ID_ATTACH_FILE);
    Fill(view, "joe@example.com", "cc@example.com", "bcc@example.com", "Hello",
         "Line one\nLine two");
    // Drops what was recorded so far, so that the order compared below begins with the send.
    f.calls.clear();
    f.frame->RunCommand(ID_SEND);
    // Wait for the end of the session before reading what was received; otherwise the last
    // commands might still be missing.
    QVERIFY(smtp.WaitClosed());

    const std::string wire = smtp.Received();
    QVERIFY(wire.find("HELO client.example\r\n") == 0);
    QVERIFY(wire.find("MAIL FROM: <ann@client.example>\r\n") != std::string::npos);
    const auto to = wire.find("RCPT TO: <joe@example.com>\r\n");
    const auto cc = wire.find("RCPT TO: <cc@example.com>\r\n");
    const auto bcc = wire.find("RCPT TO: <bcc@example.com>\r\n");
    // find gives npos, the largest value of its type, for a missing text. A rising chain whose
    // last member is not npos therefore proves that all three recipients were found, and in this
    // order.
    QVERIFY(to < cc && cc < bcc && bcc != std::string::npos);
    QVERIFY(wire.find("Subject: Hello\r\n") != std::string::npos);
    // The field holds a bare line feed between the lines; on the wire it has to be CR LF.
    QVERIFY(wire.find("Line one\r\nLine two") != std::string::npos);
    QVERIFY(wire.find("plain text\r\n") != std::string::npos); // the .txt part is not encoded
    QVERIFY(wire.find("AAEC/w==") != std::string::npos);       // the other part is Base64
    QVERIFY(wire.find("QUIT\r\n") != std::string::npos);

    QCOMPARE(f.CallsOf("SMTP_ADDATTACHFILE").size(), 2);
    // Both numbers in the call differ between the files: 0 and 0 for the text file, 1 and 1 for
    // the binary one.
    QVERIFY(f.CallsOf("SMTP_ADDATTACHFILE")[0].contains(
        QStringLiteral("\"%1\", 0, \"\", 0)").arg(text)));
    QVERIFY(f.CallsOf("SMTP_ADDATTACHFILE")[1].contains(
        QStringLiteral("\"%1\", 1, \"\", 1)").arg(binary)));
    QStringList order;
    // Cuts a recorded call at its first bracket, so "SMTP_TO(...) = 0" becomes "SMTP_TO".
    for (const QString& call : f.calls)
        order << call.section(u'(', 0, 0);
    // The calls that fetch messages and replies come in between the steps. With them removed, the
    // list holds just the steps of the send, where the attachments come before the recipients and
    // the body text comes last before QUIT.
    order.removeAll("SMTP_LASTMSG");
    order.removeAll("SMTP_GETREPLY");
    order.removeAll("POP3_LASTMSG");
    QCOMPARE(order, (QStringList{"SMTP_LOGINMAILPORT", "SMTP_INITMAIL", "SMTP_ADDATTACHFILE",
                                 "SMTP_ADDATTACHFILE", "SMTP_TO", "SMTP_CC", "SMTP_BCC",
                                 "SMTP_SUBJECT", "SMTP_MAILBODYTEXT", "SMTP_QUIT"}));

    const QStringList log = LogLines(view);
    // value(0) gives an empty string for an empty log, so the check fails with the log printed
    // instead of stopping on a bad index.
    QVERIFY2(log.value(0).startsWith("I2105 220 fake.example ready"), qPrintable(log.join('|')));
    QVERIFY(log.contains("250 sender ok"));
    QVERIFY(log.contains("250 joe ok"));
    QVERIFY(log.contains("250 cc ok"));
    QVERIFY(log.contains("250 bcc ok"));
    // The verdict on the message text: every reply of the call, behind the I2105 mark.
    QCOMPARE(log.mid(log.size() - 2), (QStringList{"I2105 354 go ahead", "250 queued as 42"}));
    QVERIFY(f.ui.boxes.isEmpty());
    // The form shows the log; the texts and the attachments stay.
    QCOMPARE(Text(view->Form(), IDC_MAIL_LOG), QString(view->m_strMailLog).replace("\r\n", "\n"));
    QCOMPARE(Text(view->Form(), IDC_TO), QStringLiteral("joe@example.com"));
    QCOMPARE(view->AttachCount(), 2);
}

// An empty To is still handed to the library, while empty Cc, Bcc and Subject are skipped. The
// script has no reply for a recipient: after the sender's 250 comes the 354 for DATA, so the call
// with the empty To must succeed without a command on the wire.
void ComposeTest::sendWithEmptyFieldsStillSendsToAndTheText() {
    Fixture f;
    FakeServer smtp;
    LogIn(smtp).Reply("250 sender ok\r\n");
    Data(smtp).Reply("221 bye\r\n");
    f.WriteSettings(QStringLiteral("127.0.0.1:%1").arg(smtp.Port()), "pop.example");
    CSmtpView* view = f.Start();
    SetText(view->Form(), IDC_MESSAGE, "only text");
    f.frame->RunCommand(ID_SEND);
    QVERIFY(smtp.WaitClosed());
    QCOMPARE(f.CallsOf("SMTP_TO").size(), 1);
    QVERIFY(f.CallsOf("SMTP_TO")[0].contains(", \"\") = 0"));
    QVERIFY(f.CallsOf("SMTP_CC").isEmpty());
    QVERIFY(f.CallsOf("SMTP_BCC").isEmpty());
    QVERIFY(f.CallsOf("SMTP_SUBJECT").isEmpty());
    QCOMPARE(f.CallsOf("SMTP_MAILBODYTEXT").size(), 1);
    QVERIFY(smtp.Received().find("only text") != std::string::npos);
}

// The Cc is refused, so Bcc, subject and text must not follow, but the session still ends with
// QUIT. The refusal shows as the last log line and not in a message box.
void ComposeTest::sendStopsAtTheFirstRefusal() {
    Fixture f;
    FakeServer smtp;
    LogIn(smtp)
        .Reply("250 sender ok\r\n")
        .Reply("250 joe ok\r\n")
        .Reply("550 no such user here\r\n")
        .Reply("221 bye\r\n");
    f.WriteSettings(QStringLiteral("127.0.0.1:%1").arg(smtp.Port()), "pop.example");
    CSmtpView* view = f.Start();
    // Bcc and subject are filled in on purpose: empty ones would be skipped anyway, and their
    // missing calls would prove nothing about the refusal.
    Fill(view, "joe@example.com", "nobody@example.com", "bcc@example.com", "Hi", "text");
    f.frame->RunCommand(ID_SEND);
    QVERIFY(smtp.WaitClosed());
    QCOMPARE(LogLines(view).last(), QStringLiteral("550 no such user here"));
    QVERIFY(f.CallsOf("SMTP_BCC").isEmpty());
    QVERIFY(f.CallsOf("SMTP_SUBJECT").isEmpty());
    QVERIFY(f.CallsOf("SMTP_MAILBODYTEXT").isEmpty());
    QVERIFY(smtp.Received().find("DATA") == std::string::npos);
    QVERIFY(smtp.Received().find("QUIT\r\n") != std::string::npos);
    QVERIFY(f.ui.boxes.isEmpty());
}

void ComposeTest::sendMailInOneCall() {
    Fixture f;
    FakeServer smtp;
    LogIn(smtp).Reply("250 sender ok\r\n").Reply("250 joe ok\r\n");
    Data(smtp).Reply("221 bye\r\n");
    // Replies added from here on belong to a second connection. Both sessions are scripted before
    // the first send, because each Send&Mail logs in anew.
    smtp.NextConnection();
    LogIn(smtp).Reply("250 sender ok\r\n").Reply("250 joe ok\r\n");
    Data(smtp).Reply("221 bye\r\n");
    f.WriteSettings(QStringLiteral("127.0.0.1:%1").arg(smtp.Port()), "pop.example");
    CSmtpView* view = f.Start();
    Fill(view, "joe@example.com", "", "", "", "body text");
    // No attachments: an empty list is passed, and the empty fields are passed too.
    f.frame->RunCommand(ID_SEND_MAIL);
    // The number picks the connection, counted from 0.
    QVERIFY(smtp.WaitClosed(0));
    QCOMPARE(f.CallsOf("SMTP_SENDMAIL").size(), 1);
    QVERIFY2(f.CallsOf("SMTP_SENDMAIL")[0].endsWith(
                 ", \"joe@example.com\", \"\", \"\", \"\", \"body text\", \"\", null) = 0"),
             qPrintable(f.CallsOf("SMTP_SENDMAIL")[0]));
    QCOMPARE(f.ui.boxes.size(), 1);
    QCOMPARE(f.ui.boxes[0].caption, QStringLiteral("Send Mail"));
    QCOMPARE(f.ui.boxes[0].text, QStringLiteral("Mail sent successful."));
    // The empty Cc and Bcc leave no lines of their own, and the goodbye to QUIT is not logged, so
    // the verdict on the text is the last line.
    const QStringList log = LogLines(view);
    // The log-in's message, the log-in replies, the message of the one call.
    QCOMPARE(log,
             (QStringList{"I2105 220 fake.example ready", "250 fake.example hello",
                          "220 fake.example ready", "250 fake.example hello", "I2105 250 sender ok",
                          "250 joe ok", "354 go ahead", "250 queued as 42"}));

    // With attachments, joined in list order.
    const QString b = f.WriteFile("b.bin", "bbb");
    const QString a = f.WriteFile("a.txt", "aaa");
    // Chosen as b, then a; the call must still name a.txt first, joined by a comma and a space.
    // The fields keep their texts from the first send, so they need no second fill.
    f.ui.AnswerFile(b);
    f.ui.AnswerFile(a);
    f.frame->RunCommand(ID_ATTACH_FILE);
    f.frame->RunCommand(ID_ATTACH_FILE);
    f.frame->RunCommand(ID_SEND_MAIL);
    QVERIFY(smtp.WaitClosed(1));
    QVERIFY(
        f.CallsOf("SMTP_SENDMAIL")[1].contains(QStringLiteral("\"%1, %2\", null) = 0").arg(a, b)));
    QCOMPARE(f.ui.boxes[1].text, QStringLiteral("Mail sent successful."));
    // "aaa" is YWFh in Base64. Here the .txt file is encoded too, unlike with Send, where the flag
    // 0 leaves it plain.
    QVERIFY(smtp.Received(1).find("YWFh") != std::string::npos); // every file in Base64
    QCOMPARE(view->AttachCount(), 2);
}

// The sender is refused, and two more commands are answered before the connection closes. The user
// gets a message box, and the log must still end with the refusal and not with one of the later
// replies.
void ComposeTest::sendMailFailureSaysSo() {
    Fixture f;
    FakeServer smtp;
    LogIn(smtp).Reply("553 sender refused\r\n").Reply("250 reset\r\n").Reply("221 bye\r\n");
    f.WriteSettings(QStringLiteral("127.0.0.1:%1").arg(smtp.Port()), "pop.example");
    CSmtpView* view = f.Start();
    Fill(view, "joe@example.com", "", "", "Hi", "text");
    f.frame->RunCommand(ID_SEND_MAIL);
    QVERIFY(smtp.WaitClosed());
    QCOMPARE(f.ui.boxes.size(), 1);
    QCOMPARE(f.ui.boxes[0].caption, QStringLiteral("Send Mail"));
    QCOMPARE(f.ui.boxes[0].text, QStringLiteral("Mail sent failed."));
    QCOMPARE(LogLines(view).last(), QStringLiteral("E2100 553 sender refused"));
}

// Sizes and places are given in dialog units and converted through the form's own DialogUnits, so
// the expected pixels follow the font in use.
void ComposeTest::formLayoutAndMailLog() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    CSmtpView* view = f.Start();
    const DialogUnits units(*view->Form());
    QCOMPARE(view->Form()->size(), units.Size(318, 231));
    const struct {
        int id, x, y, w, h;
    } controls[] = {{IDC_TO, 43, 11, 130, 14},      {IDC_CC, 43, 29, 130, 14},
                    {IDC_BCC, 43, 46, 130, 14},     {IDC_SUBJECT, 43, 64, 130, 14},
                    {IDC_MESSAGE, 11, 90, 274, 65}, {IDC_MAIL_LOG, 12, 166, 273, 49},
                    {IDC_LIST, 185, 15, 125, 70}};
    for (const auto& c : controls) {
        QWidget* control = FindControl<QWidget>(view->Form(), c.id);
        QVERIFY(control);
        QCOMPARE(control->geometry(), units.Rect(c.x, c.y, c.w, c.h));
    }
    // Without wrapping, a long server reply stays on one line of the log.
    QCOMPARE(FindControl<QPlainTextEdit>(view->Form(), IDC_MAIL_LOG)->lineWrapMode(),
             QPlainTextEdit::NoWrap);
    QCOMPARE(view->Form()->palette().color(QPalette::Window), QColor(192, 192, 192));
}

QTEST_MAIN(ComposeTest)
#include "tst_compose.moc"
