// SPDX-License-Identifier: MIT
// One mail sent with "Send&Mail" through a real aiosmtpd and read back with "&List Mail" and
// "&Retrieve Mail" from a real Dovecot POP3 server, both on loopback and stopped by PID.
#include "quillet_test_support.h"

#include "support/real_servers.h"

#include <QFile>
#include <QListWidget>

using namespace quillet;
using namespace quillet::test;
using namespace vellum::test;

// Has to be a macro used directly in the test function, because QSKIP and QVERIFY2 return from the
// function they stand in. A server that is unavailable skips the test; one that fails to start for
// another reason fails it.
#define START_OR_SKIP(server)                                                                      \
    do {                                                                                           \
        const ServerStart started_ = (server).Start();                                             \
        if (started_ == ServerStart::kUnavailable) QSKIP((server).Reason().c_str());               \
        QVERIFY2(started_ == ServerStart::kRunning, (server).Reason().c_str());                    \
    } while (0)

class RealServersTest : public QObject {
    Q_OBJECT

  private slots:
    void sendThenRetrieve();
};

void RealServersTest::sendThenRetrieve() {
    // Both servers are declared before the fixture, so they outlive it: locals are destroyed in
    // reverse order.
    AiosmtpdServer smtp;
    DovecotServer pop3;
    START_OR_SKIP(smtp);
    START_OR_SKIP(pop3);

    Fixture f;
    f.WriteSettings(
        QStringLiteral("%1:%2").arg(QString::fromStdString(smtp.Host())).arg(smtp.Port()),
        QStringLiteral("%1:%2").arg(QString::fromStdString(pop3.Host())).arg(pop3.Port()),
        QString::fromStdString(RealServer::Password()));
    CSmtpView* view = f.Start();
    QByteArray binary;
    // 7 and 256 share no factor, so each run of 256 steps yields all byte values, among them null,
    // CR and LF. A fault in encoding or line ends would change the file.
    for (int i = 0; i < 3000; ++i)
        binary.append(char(i * 7));
    const QString attachment = f.Path("figures.bin");
    {
        QFile file(attachment);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(binary);
    }
    f.ui.AnswerFile(attachment);
    f.frame->RunCommand(ID_ATTACH_FILE);
    SetText(view->Form(), IDC_TO, QString::fromStdString(RealServer::Address()));
    SetText(view->Form(), IDC_SUBJECT, "Figures");
    SetText(view->Form(), IDC_MESSAGE, "Hello Joe,\nthe figures.\n");
    f.frame->RunCommand(ID_SEND_MAIL);
    QCOMPARE(f.ui.boxes.size(), 1);
    QCOMPARE(f.ui.boxes[0].text, QStringLiteral("Mail sent successful."));

    const std::vector<DeliveredMessage> sent = smtp.Messages(1);
    QCOMPARE(sent.size(), std::size_t(1));
    QVERIFY(sent[0].envelope.find("joe@example.com") != std::string::npos);
    // The two servers share no mailbox, so the test itself carries the delivered bytes from one to
    // the other.
    QVERIFY(!pop3.DropMessage(sent[0].bytes).empty());

    QString listing;
    f.ui.AnswerDialog(ReadResult(&listing));
    f.frame->RunCommand(ID_LIST_MAIL);
    // Only the message number is fixed; the size after it depends on the headers added on the way.
    QVERIFY2(listing.startsWith(QStringLiteral("1 ")), qPrintable(listing));

    const QString saved = f.Path("saved.bin");
    QStringList lines;
    QString subject, body;
    f.ui.AnswerDialog(TypeNumber("1"));
    f.ui.AnswerDialog([&](QDialog& viewer) {
        auto* list = Find<QListWidget>(&viewer, IDC_LIST);
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        subject = Text(&viewer, IDC_SUBJECT);
        body = Text(&viewer, IDC_MESSAGE);
        // The save name is queued before OK is clicked, since that click opens the file chooser.
        // Row 1 is the attachment, row 0 the text.
        f.ui.AnswerFile(saved);
        list->setCurrentRow(1);
        Click(&viewer, IDOK);
    });
    f.frame->RunCommand(ID_RETRIEVE_MAIL);
    QVERIFY(f.ui.unexpected.isEmpty());
    QCOMPARE(subject, QStringLiteral("Figures"));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("text:"));
    QVERIFY2(lines[1].startsWith(QStringLiteral("application:")), qPrintable(lines[1]));
    QVERIFY2(body.contains(QStringLiteral("Hello Joe,\nthe figures.")), qPrintable(body));
    // Everything after the first colon, so "application:a.bin" would give "a.bin": the chooser
    // must suggest the attachment's listed name.
    QCOMPARE(f.ui.files.last().initialName, lines[1].section(u':', 1));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), binary);
    // Still the one box from sending: listing, retrieving and saving added none.
    QCOMPARE(f.ui.boxes.size(), 1);
}

QTEST_MAIN(RealServersTest)
#include "tst_real_servers.moc"
