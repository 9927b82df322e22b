// SPDX-License-Identifier: MIT
// The secure connection of MAIL SETUP and the waits of the mail commands, against the scripted
// fake servers: what is kept in the profile, which log-in exports are called, the Mail Log lines,
// the status bar during a wait and Cancel.
#include "quillet_test_support.h"

#include "mail_samples.h"
#include "mail_settings.h"
#include "mail_wait.h"
#include "support/fake_server.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QToolBar>

#include <atomic>
#include <thread>

using namespace quillet;
using namespace quillet::test;
using vellum::test::FakeServer;
using vellum::test::TlsServerSide;

namespace {

// A private CA and a certificate for 127.0.0.1, made once per test program.
struct Certificates {
    // The temporary directory is removed when this object is destroyed, so the paths given out by
    // Ca() and Server() are good as long as the object lives.
    QTemporaryDir dir;
    bool made = false;
    Certificates() {
        // The call blocks until the script ends. A script that fails, crashes or cannot be started
        // gives a code other than 0, so made stays false and initTestCase() stops the run before a
        // test can fail for lack of a certificate.
        const int code = QProcess::execute(
            QStringLiteral(QUILLET_SOURCE_DIR "/tests/servers/make-certs"), {dir.path()});
        made = code == 0;
    }
    QString Ca() const { return dir.filePath("ca.pem"); }
    TlsServerSide Server() const {
        return {dir.filePath("server.pem").toStdString(), dir.filePath("server.key").toStdString()};
    }
};
// The script runs at the first call, which is the one in initTestCase(); later calls get the same
// object, so the CA file named in the profile matches the certificate the fake servers show.
const Certificates& Certs() {
    static Certificates certificates;
    return certificates;
}

// STARTTLS is offered here without AUTH, and kEhloSecure offers AUTH without STARTTLS. The program
// can therefore learn of the log-in only by sending EHLO again after the handshake, which the
// expected wire text checks.
constexpr const char* kEhloClear = "250-fake.test greets\r\n250-STARTTLS\r\n250 8BITMIME\r\n";
constexpr const char* kEhloSecure =
    "250-fake.test greets\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n";

// Reduces recorded calls to their names in the order of the record: the text before the first '('
// is kept, so SMTP_SETCAFILE("...") = 0 becomes SMTP_SETCAFILE. Names ending in LASTMSG or
// GETREPLY are dropped, so the tests do not depend on how often messages are fetched. Repeated
// names stay, so a doubled call shows up.
QStringList Order(const QStringList& calls) {
    QStringList order;
    for (const QString& call : calls) {
        const QString name = call.section(u'(', 0, 0);
        if (!name.endsWith("LASTMSG") && !name.endsWith("GETREPLY")) order << name;
    }
    return order;
}

// Adds the security settings to a profile that the test has already filled with its hosts, so it
// is called after Fixture::WriteSettings(). Without the last two arguments the SMTP log-in is set
// to empty. The CA file is set for every security, None included.
void WriteSecure(int smtpSecurity, int pop3Security, const QString& user = {},
                 const QString& password = {}) {
    // Starting from what the profile holds keeps the fields not named below, above all the server
    // addresses with the port of the fake server.
    MailSettings settings = MailSettings::Read();
    settings.smtpSecurity = smtpSecurity;
    settings.pop3Security = pop3Security;
    settings.smtpUser = user;
    settings.smtpPasswd = password;
    settings.caFile = Certs().Ca();
    QString error;
    // On failure this returns from the helper alone; the calling test goes on, already marked as
    // failed.
    QVERIFY2(settings.Write(&error), qPrintable(error));
}

} // namespace

// Qt Test runs initTestCase() first and skips the tests if it fails. A slot whose name ends in
// _data is not a test: it fills the table of rows for the slot of the same name, which then runs
// once for each row with a new Fixture.
class SecureAndWaitsTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { QVERIFY(Certs().made); }
    void secureSettingsRoundTripWithThePasswordSealed();
    void sendLogsInAsTheSecuritySays_data();
    void sendLogsInAsTheSecuritySays();
    void pop3LogsInOverStls();
    void retrievalAfterASecureLogInHasALineOfItsOwn();
    void cancelEndsTheWait_data();
    void cancelEndsTheWait();
    void closingDuringAWaitAsksToCancel();
    void cancelDuringTheLogInSendsNothingMore_data();
    void cancelDuringTheLogInSendsNothingMore();
};

// Goes through MAIL SETUP twice: the first round fills in the secure settings and checks the
// profile bytes and the values read back, the second finds them in the dialog and clears them.
// Each answer is handed over before RunCommand(), because the dialog is open while that call runs.
void SecureAndWaitsTest::secureSettingsRoundTripWithThePasswordSealed() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    f.ui.AnswerDialog([](QDialog& dialog) {
        auto* smtp = Find<QComboBox>(&dialog, IDC_SMTP_SECURITY);
        QCOMPARE(smtp->currentText(), QStringLiteral("None"));
        // The user field follows the SMTP security: disabled under None, enabled as soon as the
        // choice changes, without closing the dialog. It has to be enabled here before the log-in
        // is typed.
        QVERIFY(!Find<QLineEdit>(&dialog, IDC_SMTP_USER)->isEnabled());
        smtp->setCurrentIndex(smtp->findText("STARTTLS"));
        QVERIFY(Find<QLineEdit>(&dialog, IDC_SMTP_USER)->isEnabled());
        auto* pop3 = Find<QComboBox>(&dialog, IDC_POP3_SECURITY);
        pop3->setCurrentIndex(pop3->findText("TLS"));
        SetText(&dialog, IDC_SMTP_USER, "ann-login");
        SetText(&dialog, IDC_SMTP_PASSWD, "smtp-s3cr3t");
        SetText(&dialog, IDC_CA_FILE, "/etc/quillet/ca.pem");
        Click(&dialog, IDOK);
    });
    f.frame->RunCommand(ID_SETUP);
    const QByteArray profile = f.ProfileBytes();
    // The line ends make these entries match to the end of the value. The password entry has none,
    // because only the start of the sealed value is known; the text behind the marker is not
    // compared.
    for (const char* line : {"Smtp security=STARTTLS\r\n", "Pop3 security=TLS\r\n",
                             "Smtp user=ann-login\r\n", "CA file=/etc/quillet/ca.pem\r\n",
                             "Smtp passwd={secretbox}", "Smtp Host=smtp.example\r\n"})
        QVERIFY2(profile.contains(line), line);
    // Part of the password is enough: the search also finds it when it is stored with something
    // before or after it.
    QVERIFY(!profile.contains("s3cr3t"));
    // In the same section as the other settings.
    const QByteArray before = profile.left(profile.indexOf("CA file="));
    // The last '[' in front of "CA file=" opens the section that holds this key, so the text from
    // there on must begin with the expected header.
    QVERIFY(before.mid(before.lastIndexOf('[')).startsWith("[Mail Address]"));

    // Reading gives the password back in clear text, which shows that the sealed value in the
    // profile can be opened again and is not a one-way digest.
    const MailSettings read = MailSettings::Read();
    QCOMPARE(read.smtpSecurity, int(MailSettings::kStartTls));
    QCOMPARE(read.pop3Security, int(MailSettings::kTls));
    QCOMPARE(read.smtpPasswd, QStringLiteral("smtp-s3cr3t"));

    // Shown again, the password masked; back to None and empty, the keys leave the profile.
    f.ui.AnswerDialog([](QDialog& dialog) {
        auto* smtp = Find<QComboBox>(&dialog, IDC_SMTP_SECURITY);
        QCOMPARE(smtp->currentText(), QStringLiteral("STARTTLS"));
        QCOMPARE(Find<QComboBox>(&dialog, IDC_POP3_SECURITY)->currentText(), QStringLiteral("TLS"));
        QCOMPARE(Text(&dialog, IDC_SMTP_PASSWD), QStringLiteral("smtp-s3cr3t"));
        QCOMPARE(Find<QLineEdit>(&dialog, IDC_SMTP_PASSWD)->echoMode(), QLineEdit::Password);
        smtp->setCurrentIndex(0);
        Find<QComboBox>(&dialog, IDC_POP3_SECURITY)->setCurrentIndex(0);
        for (const int id : {IDC_SMTP_USER, IDC_SMTP_PASSWD, IDC_CA_FILE})
            SetText(&dialog, id, {});
        Click(&dialog, IDOK);
    });
    f.frame->RunCommand(ID_SETUP);
    for (const char* key :
         {"Smtp security", "Pop3 security", "Smtp user", "Smtp passwd", "CA file"})
        QVERIFY2(!f.ProfileBytes().contains(key), key);
    QVERIFY(f.ui.unexpected.isEmpty());
}

void SecureAndWaitsTest::sendLogsInAsTheSecuritySays_data() {
    QTest::addColumn<int>("security");
    QTest::addColumn<QStringList>("order");
    // Only the start of what the server receives is given. The text for None runs up to MAIL FROM,
    // so no EHLO, STARTTLS or AUTH can have come before it; the one for STARTTLS stops at the
    // encoded log-in.
    QTest::addColumn<std::string>("wire");
    // None: today's calls, even with a log-in and a CA file in the profile.
    QTest::newRow("None") << int(MailSettings::kNone)
                          << QStringList{"SMTP_LOGINMAILPORT", "SMTP_SENDMAIL", "SMTP_QUIT"}
                          << std::string("HELO client.example\r\nMAIL FROM: <ann@client.example>");
    // EHLO is expected twice because the answer received before the handshake does not count once
    // the connection is encrypted. SMTP_SETCAFILE has to come before the log-in, as the server
    // certificate is checked during the handshake.
    QTest::newRow("STARTTLS") << int(MailSettings::kStartTls)
                              << QStringList{"SMTP_SETCAFILE",  "SMTP_LOGINSECURE", "SMTP_AUTH",
                                             "SMTP_GETTLSINFO", "SMTP_SENDMAIL",    "SMTP_QUIT"}
                              << std::string("EHLO client.example\r\nSTARTTLS\r\n"
                                             "EHLO client.example\r\nAUTH PLAIN ");
}

// Sends one mail per row through a scripted server, then compares the calls, the wire and the Mail
// Log. The script differs only up to the log-in; from MAIL FROM on both rows share it.
void SecureAndWaitsTest::sendLogsInAsTheSecuritySays() {
    QFETCH(int, security);
    QFETCH(QStringList, order);
    QFETCH(std::string, wire);
    Fixture f;
    FakeServer smtp;
    if (security == MailSettings::kNone) {
        smtp.Send("220 fake.test ready\r\n").Reply("250 hello\r\n");
    } else {
        // Each Reply() takes one command and answers it: EHLO, STARTTLS, then after the handshake
        // EHLO and AUTH. The "220 go ahead" still goes out in clear text, so it stands before
        // StartTls(). AUTH PLAIN carries the log-in on its own line and needs just one answer.
        smtp.Send("220 fake.test ready\r\n")
            .Reply(kEhloClear)
            .Reply("220 go ahead\r\n")
            .StartTls(Certs().Server())
            .Reply(kEhloSecure)
            .Reply("235 welcome\r\n");
    }
    // The replies answer MAIL FROM, RCPT TO and DATA. The message has many lines, so it is read up
    // to the line with a single dot that ends it; the last reply is for QUIT.
    smtp.Reply("250 sender ok\r\n")
        .Reply("250 joe ok\r\n")
        .Reply("354 go ahead\r\n")
        .ReadUntil("\r\n.\r\n")
        .Send("250 queued\r\n")
        .Reply("221 bye\r\n");
    // The port is known once the server object exists. WriteSecure() comes second, as it reads
    // this profile and adds to it.
    f.WriteSettings(QStringLiteral("127.0.0.1:%1").arg(smtp.Port()), "pop.example");
    WriteSecure(security, MailSettings::kNone, "ann-login", "smtp-s3cr3t");
    CSmtpView* view = f.Start();
    SetText(view->Form(), IDC_TO, "joe@example.com");
    // Calls made while the program started must not count in the order compared below.
    f.calls.clear();
    f.frame->RunCommand(ID_SEND_MAIL);
    // What the server received is looked at after its side has closed, so the QUIT at the end is
    // in it as well.
    QVERIFY(smtp.WaitClosed());

    QCOMPARE(Order(f.calls), order);
    // Searching backwards from position 0 can match only at position 0, so this asks whether the
    // received text starts with wire.
    QVERIFY2(smtp.Received().rfind(wire, 0) == 0, smtp.Received().c_str());
    QCOMPARE(f.ui.boxes.value(0).text, QStringLiteral("Mail sent successful."));
    // The password may be neither in the recorded calls nor in the Mail Log; further down the AUTH
    // call is expected to show <hidden> in its place.
    QVERIFY(!f.calls.join('\n').contains("s3cr3t"));
    QVERIFY(!view->m_strMailLog.contains("s3cr3t"));
    const QStringList secureLines = LogLines(view).filter("Secure connection: ");
    if (security == MailSettings::kNone) {
        QVERIFY(secureLines.isEmpty());
    } else {
        QCOMPARE(f.CallsOf("SMTP_SETCAFILE").value(0),
                 QStringLiteral("SMTP_SETCAFILE(\"%1\") = 0").arg(Certs().Ca()));
        QVERIFY2(
            f.CallsOf("SMTP_LOGINSECURE")
                .value(0)
                .startsWith(
                    QStringLiteral("SMTP_LOGINSECURE(\"127.0.0.1\", %1, 2, ").arg(smtp.Port())),
            qPrintable(f.CallsOf("SMTP_LOGINSECURE").value(0)));
        QVERIFY(f.CallsOf("SMTP_AUTH").value(0).contains(", \"\", \"ann-login\", <hidden>) = 0"));
        QCOMPARE(secureLines.size(), 1);
        // Both TLS 1.2 and 1.3 are accepted, since the two sides agree on the version themselves;
        // after it exactly one word without spaces must follow.
        QVERIFY2(QRegularExpression("^Secure connection: TLSv1\\.[23] \\S+$")
                     .match(secureLines[0])
                     .hasMatch(),
                 qPrintable(secureLines[0]));
    }
}

namespace {

// A POP3 server that takes STLS and the log-in, then gives `answer` and answers QUIT; the program
// is started on it with STARTTLS for POP3.
CSmtpView* StartOnStlsServer(Fixture& f, FakeServer& pop3, const std::string& answer) {
    // The five replies are for STLS, USER, PASS, the one command under test and QUIT, so a test
    // using this script can run a single command of one request. The caller owns the server, which
    // has to outlive the command.
    pop3.Send("+OK fake POP3 ready\r\n")
        .Reply("+OK go ahead\r\n")
        .StartTls(Certs().Server())
        .Reply("+OK user\r\n")
        .Reply("+OK pass\r\n")
        .Reply(answer)
        .Reply("+OK bye\r\n");
    f.WriteSettings("smtp.example", QStringLiteral("127.0.0.1:%1").arg(pop3.Port()));
    // SMTP stays at None, so the security of the two protocols is shown to be independent.
    WriteSecure(MailSettings::kNone, MailSettings::kStartTls);
    return f.Start();
}

} // namespace

void SecureAndWaitsTest::pop3LogsInOverStls() {
    Fixture f;
    FakeServer pop3;
    CSmtpView* view = StartOnStlsServer(f, pop3, "+OK 2 320\r\n");
    f.ui.AnswerDialog(PressOk());
    f.calls.clear();
    f.frame->RunCommand(ID_MAIL_BOX_STATUS);
    QVERIFY(pop3.WaitClosed());
    // The whole conversation is compared, since nothing in it varies from run to run. USER and
    // PASS come after STLS, so the log-in travels encrypted. Its name and password are not from
    // WriteSecure(), which fills in only the SMTP log-in.
    QCOMPARE(pop3.Received(), std::string("STLS\r\nUSER joe\r\nPASS secret\r\nSTAT\r\nQUIT\r\n"));
    // The CA file is set through the SMTP export for POP3 too, and before the POP3 handle is made.
    QCOMPARE(Order(f.calls), (QStringList{"SMTP_SETCAFILE", "POP3_NEWHANDLE", "POP3_LOGINSECURE",
                                          "POP3_GETTLSINFO", "POP3_MAILSTATUS", "POP3_QUIT"}));
    QVERIFY(f.CallsOf("POP3_LOGINSECURE")
                .value(0)
                .contains(QStringLiteral("\"127.0.0.1\", %1, 2, \"\", \"joe\", <hidden>) = 0")
                              .arg(pop3.Port())));
    QCOMPARE(LogLines(view).filter("Secure connection: TLSv1.").size(), 1);
}

void SecureAndWaitsTest::retrievalAfterASecureLogInHasALineOfItsOwn() {
    Fixture f;
    FakeServer pop3;
    // The reply to the retrieval is a status line, the message and a line with a single dot, which
    // ends a multi-line answer in POP3.
    CSmtpView* view =
        StartOnStlsServer(f, pop3, "+OK message follows\r\n" + kPlainMail.toStdString() + ".\r\n");
    // Two dialogs come up in this order: the one asking for the message number, then the viewer,
    // which is closed so that the command can end.
    f.ui.AnswerDialog(TypeNumber("1"));
    f.ui.AnswerDialog([](QDialog& viewer) { Click(&viewer, IDOK); });
    f.frame->RunCommand(ID_RETRIEVE_MAIL);
    QVERIFY(pop3.WaitClosed());
    const QStringList lines = LogLines(view);
    const qsizetype secure =
        lines.indexOf(QRegularExpression("^Secure connection: TLSv1\\.[23] \\S+$"));
    QVERIFY2(secure >= 0, qPrintable(lines.join('|')));
    // The server's reply has to be the very next entry, so the line about the connection neither
    // swallows it nor is joined to it.
    QCOMPARE(lines.value(secure + 1), QStringLiteral("I2105 +OK message follows"));
}

namespace {

// What the status bar showed while a command waited; when `until` is first shown (for a send:
// once bytes went out), `then` runs, once.
struct StatusWatch {
    // Each change of the message pane in order. Equal texts in a row are kept once, but a text
    // that returns after another one is added again.
    QStringList texts;
    bool progressShown = false;
    bool cancelShown = false;
    StatusWatch(CMainFrame& frame, const QString& until, std::function<void()> then) {
        auto* pane = frame.findChild<QLabel*>("messagePane");
        auto* bar = frame.findChild<QProgressBar*>("waitProgress");
        auto* cancel = frame.findChild<QPushButton*>("cancelWait");
        // The handler holds a pointer to this object, so a StatusWatch must stay where it was made
        // and must not be copied. The destructor disconnects it, because the signal's sender
        // outlives the watch.
        m_connection =
            QObject::connect(&CMailWait::Get(), &CMailWait::changed, &frame,
                             [this, pane, bar, cancel, until, &frame] {
                                 // On an empty list the index is -1, for which value() gives an
                                 // empty string, so the first text needs no special case.
                                 if (texts.value(texts.size() - 1) != pane->text())
                                     texts << pane->text();
                                 // Both flags stay set once they are true: the bar and the button
                                 // are hidden again by the time the test looks.
                                 progressShown = progressShown || bar->isVisibleTo(&frame);
                                 cancelShown = cancelShown || cancel->isVisibleTo(&frame);
                                 // The callback is taken out of m_then before it runs, so a
                                 // changed signal sent during the callback or after it finds
                                 // m_then empty and cannot start it a second time.
                                 if (m_then && pane->text().startsWith(until) &&
                                     (!until.startsWith("Sending") || CMailWait::Get().Done() > 0))
                                     std::exchange(m_then, nullptr)();
                             });
        m_then = std::move(then);
    }
    ~StatusWatch() { QObject::disconnect(m_connection); }

  private:
    std::function<void()> m_then;
    QMetaObject::Connection m_connection;
};

// Input as it comes from the window system: handled in the next wait of the library.
void PostClick(QWidget* widget) {
    const QPointF centre = QRectF(widget->rect()).center();
    // A button counts a click only when press and release both arrive. On release the left button
    // is the cause but is no longer held, hence NoButton for the state. The event queue takes
    // ownership of the posted events and deletes them.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(
            widget,
            new QMouseEvent(type, centre, widget->mapToGlobal(centre), Qt::LeftButton,
                            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                            Qt::NoModifier));
}
void PostKey(QWidget* widget, int key) {
    QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
    QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
}

} // namespace

void SecureAndWaitsTest::cancelEndsTheWait_data() {
    QTest::addColumn<bool>("retrieve");
    QTest::addColumn<bool>("escape");
    // The status while the transfer waits: its start, and the whole of it.
    QTest::addColumn<QString>("progress");
    QTest::addColumn<QString>("pattern");
    // Whether the server answers the QUIT that ends the session (a silent one must not hold
    // the way out for the session's time-out).
    QTest::addColumn<bool>("quitAnswered");
    QTest::newRow("retrieve, Escape") << true << true << QStringLiteral("Retrieving message 3…")
                                      << QStringLiteral("^Retrieving message 3…$") << false;
    QTest::newRow("send, Cancel") << false << false << QStringLiteral("Sending ")
                                  << QStringLiteral("^Sending 2\\.\\d MiB of 2\\.\\d MiB$") << true;
    QTest::newRow("send, Cancel, QUIT unanswered")
        << false << false << QStringLiteral("Sending ")
        << QStringLiteral("^Sending 2\\.\\d MiB of 2\\.\\d MiB$") << false;
}

void SecureAndWaitsTest::cancelEndsTheWait() {
    using namespace std::chrono_literals;
    QFETCH(bool, retrieve);
    QFETCH(bool, escape);
    QFETCH(QString, progress);
    QFETCH(QString, pattern);
    QFETCH(bool, quitAnswered);
    Fixture f;
    FakeServer server;
    if (retrieve) {
        // The script promises 200000 octets but sends 200 lines of 101 bytes, 20200 in all, and no
        // closing dot. The retrieval therefore cannot finish by itself, and the pause makes the
        // data arrive in two bursts.
        server.Send("+OK ready\r\n").Reply("+OK user\r\n").Reply("+OK pass\r\n");
        // Part of the message, then nothing more.
        server.Reply("+OK 200000 octets\r\n")
            .SendRepeated(std::string(99, 'x') + "\r\n", 100)
            .Pause(200ms)
            .SendRepeated(std::string(99, 'y') + "\r\n", 100)
            .Silence();
        f.WriteSettings("smtp.example", QStringLiteral("127.0.0.1:%1").arg(server.Port()));
    } else {
        // The whole message is taken, the verdict never comes; QUIT is answered.
        server.Send("220 ready\r\n")
            .Reply("250 hello\r\n")
            .Reply("250 sender ok\r\n")
            .Reply("250 joe ok\r\n")
            .Reply("354 go ahead\r\n")
            .ReadUntil("\r\n.\r\n")
            .ReadUntil("QUIT\r\n");
        if (quitAnswered)
            server.Send("221 bye\r\n");
        else
            server.Silence();
        f.WriteSettings(QStringLiteral("127.0.0.1:%1").arg(server.Port()), "pop.example");
    }
    CSmtpView* view = f.Start();
    f.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
    SetText(view->Form(), IDC_TO, "joe@example.com");
    // 27000 lines of 79 characters are 2133000 bytes, or 2160000 with CR LF line ends. That is
    // 2.03 or 2.06 MiB, which fits the "2.x MiB" of the pattern; another length here needs another
    // pattern there.
    SetText(view->Form(), IDC_MESSAGE, QString(QString(78, u'm') + u'\n').repeated(27000));
    // Declared after the fixture, so it is destroyed first and disconnects while the frame still
    // exists.
    StatusWatch watch(*f.frame, progress, [&] {
        // Other input is not taken while the library waits: no second command starts.
        PostKey(view->Form()->findChild<QPlainTextEdit*>(), Qt::Key_A);
        if (escape)
            PostKey(view->Form(), Qt::Key_Escape);
        else
            PostClick(f.frame->findChild<QPushButton*>("cancelWait"));
    });
    if (retrieve) f.ui.AnswerDialog(TypeNumber("3"));
    f.calls.clear();
    QElapsedTimer timer;
    timer.start();
    // This returns when the command has ended, so the watch, the posted input and the cancel all
    // happen inside it. The time limit then catches a command that sits out a silent server
    // instead of leaving on Cancel.
    f.frame->RunCommand(retrieve ? ID_RETRIEVE_MAIL : ID_SEND_MAIL);
    QVERIFY2(timer.elapsed() < 10000, "the wait was not cancelled");
    QVERIFY(server.WaitClosed());

    const QString host = QStringLiteral("Connecting to 127.0.0.1…");
    QVERIFY2(watch.texts.contains(host), qPrintable(watch.texts.join('|')));
    QVERIFY2(!watch.texts.filter(QRegularExpression(pattern)).isEmpty(),
             qPrintable(watch.texts.join('|').left(2000)));
    // The bar is required for a send only; for a retrieval the test leaves open whether it shows.
    if (!retrieve) QVERIFY(watch.progressShown);
    QCOMPARE(watch.cancelShown, true);
    QCOMPARE(LogLines(view).value(LogLines(view).size() - 1), QStringLiteral("Cancelled."));
    QVERIFY2(f.ui.boxes.isEmpty(), qPrintable(f.ui.boxes.value(0).text));
    QVERIFY(f.ui.unexpected.isEmpty());
    // The session was quit once, from the wait.
    QCOMPARE(f.CallsOf(retrieve ? "POP3_QUIT" : "SMTP_QUIT").size(), 1);
    // The joined text allows exactly one call of each, the time-out first. Setting it before the
    // quit is what keeps an unanswered QUIT from lasting as long as the session's own time-out.
    QCOMPARE(Order(f.calls).filter(QRegularExpression("^(SMTP|POP3)_(SETTIMEOUT|QUIT)$")).join(','),
             retrieve ? QStringLiteral("POP3_SETTIMEOUT,POP3_QUIT")
                      : QStringLiteral("SMTP_SETTIMEOUT,SMTP_QUIT"));
    QVERIFY(!Text(view->Form(), IDC_MESSAGE).startsWith(u'a'));
    QCOMPARE(f.frame->findChild<QLabel*>("messagePane")->text(), QStringLiteral("Ready"));
    QVERIFY(!f.frame->findChild<QPushButton*>("cancelWait")->isVisibleTo(f.frame.get()));
}

// Two close events reach the window during one wait. The first is answered No and the command goes
// on waiting; the second is answered Yes and ends it like Cancel does.
void SecureAndWaitsTest::closingDuringAWaitAsksToCancel() {
    Fixture f;
    FakeServer pop3;
    pop3.Send("+OK ready\r\n").Reply("+OK user\r\n").Reply("+OK pass\r\n");
    pop3.ReadLine().ReadUntil("QUIT\r\n").Send("+OK bye\r\n"); // STAT is never answered
    f.WriteSettings("smtp.example", QStringLiteral("127.0.0.1:%1").arg(pop3.Port()));
    CSmtpView* view = f.Start();
    f.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
    f.ui.AnswerBox(QMessageBox::No);
    f.ui.AnswerBox(QMessageBox::Yes);
    int asked = 0;
    // A close while the status is asked for: first kept waiting (No), then cancelled (Yes).
    auto connection = QObject::connect(&CMailWait::Get(), &CMailWait::changed, f.frame.get(), [&] {
        // The signal comes many times during a wait, so asked lets the two events be posted only
        // once.
        if (asked == 0 && CMailWait::Get().Status().startsWith("Asking for the mailbox status")) {
            asked = 1;
            QCoreApplication::postEvent(f.frame.get(), new QCloseEvent);
            QCoreApplication::postEvent(f.frame.get(), new QCloseEvent);
        }
    });
    f.frame->RunCommand(ID_MAIL_BOX_STATUS);
    // The handler refers to the local variable asked and must be gone before the test function
    // ends.
    QObject::disconnect(connection);
    QVERIFY(pop3.WaitClosed());
    QCOMPARE(f.ui.boxes.size(), 2);
    QVERIFY(f.ui.boxes[0].text.contains("Cancel"));
    QCOMPARE(LogLines(view).value(LogLines(view).size() - 1), QStringLiteral("Cancelled."));
    // The window stayed while the command ran.
    QVERIFY(f.frame->isVisible());
}

void SecureAndWaitsTest::cancelDuringTheLogInSendsNothingMore_data() {
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("phase"); // where the server stalls and Cancel is clicked
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QString>("wire");   // everything the server got, as a pattern
    QTest::addColumn<QString>("reason"); // the Mail Log line before "Cancelled."; empty: any
    // While the log-in waits there is no session to quit yet: the hook cancels its waits, so it
    // ends at once, not when the server answers (it never does), with nothing more sent.
    const QString cancelled = QStringLiteral("E2306 Error on socket: Blocking call cancelled");
    // The cancel is listed ahead of the log-in although it was called later: it runs inside the
    // waiting log-in and returns first. The pattern is for an empty text, as a client has nothing
    // to say before the greeting.
    QTest::newRow("None, greeting") << int(MailSettings::kNone) << QStringLiteral("greeting")
                                    << QStringList{"SMTP_CANCELWAITS", "SMTP_LOGINMAILPORT"}
                                    << QStringLiteral("^$") << cancelled;
    QTest::newRow("STARTTLS, greeting")
        << int(MailSettings::kStartTls) << QStringLiteral("greeting")
        << QStringList{"SMTP_SETCAFILE", "SMTP_CANCELWAITS", "SMTP_LOGINSECURE"}
        << QStringLiteral("^$") << cancelled;
    // The pattern ends right after STARTTLS, so the raw bytes of the ClientHello are not expected
    // in the received text.
    QTest::newRow("STARTTLS, handshake")
        << int(MailSettings::kStartTls) << QStringLiteral("handshake")
        << QStringList{"SMTP_SETCAFILE", "SMTP_CANCELWAITS", "SMTP_LOGINSECURE"}
        << QStringLiteral("^EHLO [^\\r]*\\r\\nSTARTTLS\\r\\n$")
        << QStringLiteral("E2110 Secure connection failed: Blocking call cancelled");
    // Once the handle is known (AUTH) the session is quit, which ends the wait; the quit runs
    // inside the wait of AUTH, so it returns first.
    QTest::newRow("STARTTLS, waiting for AUTH")
        << int(MailSettings::kStartTls) << QStringLiteral("auth")
        << QStringList{"SMTP_SETCAFILE", "SMTP_LOGINSECURE", "SMTP_SETTIMEOUT", "SMTP_QUIT",
                       "SMTP_AUTH"}
        << QStringLiteral("AUTH .*QUIT\\r\\n$") << QString();
}

void SecureAndWaitsTest::cancelDuringTheLogInSendsNothingMore() {
    using namespace std::chrono_literals;
    QFETCH(int, security);
    QFETCH(QString, phase);
    QFETCH(QStringList, order);
    QFETCH(QString, wire);
    QFETCH(QString, reason);
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    CSmtpView* view = f.Start();
    SetText(view->Form(), IDC_TO, "joe@example.com");
    // The server clicks Cancel (through the window system's queue) and goes on only once the
    // program took it.
    std::atomic<bool> cancelled = false;
    auto watch = QObject::connect(&CMailWait::Get(), &CMailWait::changed, f.frame.get(), [&] {
        if (CMailWait::Get().Cancelled()) cancelled = true;
    });
    auto* cancel = f.frame->findChild<QPushButton*>("cancelWait");
    // The script must not touch widgets from its own thread, so the click is queued to the frame's
    // thread and posted there. The loop then waits 2000 times 10 ms, about 20 s at most; after
    // that the script goes on and the check of cancelled fails the test instead of hanging it.
    auto clickCancel = [&, frame = f.frame.get()] {
        QMetaObject::invokeMethod(
            frame, [cancel] { PostClick(cancel); }, Qt::QueuedConnection);
        for (int i = 0; i < 2000 && !cancelled; ++i)
            std::this_thread::sleep_for(10ms);
    };
    // Declared after cancelled and clickCancel, so it is destroyed before the variables its script
    // refers to.
    FakeServer smtp;
    if (phase == "greeting") {
        smtp.Do(clickCancel).Silence();
    } else if (phase == "handshake") {
        smtp.Send("220 fake.test ready\r\n")
            .Reply(kEhloClear)
            .Reply("220 go ahead\r\n")
            .ReadRaw() // the ClientHello, never answered
            .Do(clickCancel)
            .Silence();
    } else {
        smtp.Send("220 fake.test ready\r\n")
            .Reply(kEhloClear)
            .Reply("220 go ahead\r\n")
            .StartTls(Certs().Server())
            .Reply(kEhloSecure)
            .ReadLine() // AUTH is never answered
            .Do(clickCancel)
            .ReadUntil("QUIT\r\n")
            .Send("221 bye\r\n");
    }
    // The program is already running on other hosts here, so this also relies on the command
    // reading the profile when it starts, not at program start.
    f.WriteSettings(QStringLiteral("127.0.0.1:%1").arg(smtp.Port()), "pop.example");
    WriteSecure(security, MailSettings::kNone, "ann-login", "smtp-s3cr3t");
    f.calls.clear();
    f.frame->RunCommand(ID_SEND_MAIL);
    QObject::disconnect(watch);
    QVERIFY(smtp.WaitClosed());

    QVERIFY(cancelled);
    QCOMPARE(Order(f.calls), order);
    const QString sent = QString::fromStdString(smtp.Received());
    // The dot has to match line ends too, since the pattern for AUTH spans several lines up to
    // QUIT.
    QVERIFY2(QRegularExpression(wire, QRegularExpression::DotMatchesEverythingOption)
                 .match(sent)
                 .hasMatch(),
             qPrintable(sent));
    // A cancelled log-in must not be taken for a finished one, after which the mail itself would
    // follow.
    QVERIFY2(!sent.contains("MAIL FROM"), qPrintable(sent));
    const QStringList log = LogLines(view);
    QCOMPARE(log.value(log.size() - 1), QStringLiteral("Cancelled."));
    if (!reason.isEmpty()) QCOMPARE(log.value(log.size() - 2), reason);
    QVERIFY2(f.ui.boxes.isEmpty(), qPrintable(f.ui.boxes.value(0).text));
    QVERIFY(f.ui.unexpected.isEmpty());
}

// Creates the application object before it runs the slots; the widgets of the fixture cannot exist
// without it.
QTEST_MAIN(SecureAndWaitsTest)
#include "tst_secure_and_waits.moc"
