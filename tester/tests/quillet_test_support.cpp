// SPDX-License-Identifier: MIT
#include "quillet_test_support.h"

#include "mail_settings.h"
#include "quillet_app.h"

#include <QDir>
#include <QFile>
#include <QListWidget>

namespace quillet::test {

// Fixtures come and go within one test program, but Load refuses a second call, so only the first
// fixture binds.
void BindLibraryOnce() {
    static bool bound = false;
    if (bound) return;
    QString error;
    // Ends the test program on failure; otherwise every import would just answer -1.
    if (!Lib().Load(QStringLiteral(QUILLET_TEST_LIBRARY), &error))
        qFatal("cannot load the library: %s", qPrintable(error));
    // Has to follow Load, since an import called before it reaches no library.
    InstallLibraryHooks();
    bound = true;
}

// ---- ScriptedUi ---------------------------------------------------------------------------------

ScriptedUi::ScriptedUi() {
    // The seam is not owned by the program, so this object must stay alive while it is installed.
    SetUi(this);
}
ScriptedUi::~ScriptedUi() {
    // Puts back the interactive seam, not an earlier ScriptedUi, so two of them must not be
    // nested.
    SetUi(nullptr);
}

// Runs no event loop: the next queued answer works on the dialog directly and has to close it
// before returning.
int ScriptedUi::RunModal(QDialog& dialog) {
    dialogs << dialog.windowTitle();
    if (m_dialogs.empty()) {
        unexpected << QStringLiteral("dialog \"%1\"").arg(dialog.windowTitle());
        return QDialog::Rejected;
    }
    // Taken off the queue before it runs, because the answer may open another dialog, which
    // re-enters here and needs the next entry.
    DialogAnswer answer = std::move(m_dialogs.front());
    m_dialogs.pop_front();
    // A mark that differs from Accepted (1) and Rejected (0). If it is still there after the
    // answer, nothing closed the dialog, for example because its OK handler refused the input.
    constexpr int kOpen = -12345;
    dialog.setResult(kOpen);
    answer(dialog);
    if (dialog.result() == kOpen) {
        unexpected << QStringLiteral("dialog \"%1\" left open").arg(dialog.windowTitle());
        dialog.hide();
        return QDialog::Rejected;
    }
    return dialog.result();
}

QMessageBox::StandardButton ScriptedUi::MessageBox(QWidget*, const QString& text,
                                                   const QString& caption,
                                                   QMessageBox::StandardButtons buttons) {
    boxes.append({caption, text});
    // With no answer queued, OK is pressed if offered, otherwise No, so a Yes/No question is
    // declined. This is not noted as unexpected; tests look in boxes.
    if (m_boxes.empty()) return buttons & QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::No;
    const QMessageBox::StandardButton answer = m_boxes.front();
    m_boxes.pop_front();
    return answer;
}

QString ScriptedUi::ChooseFile(QWidget*, const FileChoice& choice) {
    files.append(choice);
    // Acts as a cancel but is noted. To script a cancel on purpose, queue an empty path.
    if (m_files.empty()) {
        unexpected << QStringLiteral("file chooser \"%1\"").arg(choice.initialName);
        return {};
    }
    const QString path = m_files.front();
    m_files.pop_front();
    return path;
}

bool ScriptedUi::PrintDialog(QWidget*, QPrinter& printer) {
    return AnswerPrinter(QStringLiteral("Print"), printer);
}

bool ScriptedUi::PageSetupDialog(QWidget*, QPrinter& printer) {
    return AnswerPrinter(QStringLiteral("Page Setup"), printer);
}

// Both printer dialogs draw on one queue, so answers must be queued in the order the dialogs
// appear. An empty queue counts as cancelled.
bool ScriptedUi::AnswerPrinter(const QString& dialog, QPrinter& printer) {
    dialogs << dialog;
    if (m_prints.empty()) return false;
    auto answer = std::move(m_prints.front());
    m_prints.pop_front();
    return answer(printer);
}

ScriptedUi::DialogAnswer TypeNumber(const QString& text) {
    return [text](QDialog& dialog) {
        SetText(&dialog, IDC_RESULT, text);
        Click(&dialog, IDOK);
    };
}

ScriptedUi::DialogAnswer Cancel() {
    return [](QDialog& dialog) { Click(&dialog, IDCANCEL); };
}

ScriptedUi::DialogAnswer PressOk() {
    return [](QDialog& dialog) { Click(&dialog, IDOK); };
}

ScriptedUi::DialogAnswer ReadResult(QString* text) {
    // The pointer is kept until the dialog runs, so the caller's string must live that long. It
    // stays unchanged if the dialog has no such edit.
    return [text](QDialog& dialog) {
        if (auto* edit = Find<QPlainTextEdit>(&dialog, IDC_RESULT)) *text = edit->toPlainText();
        Click(&dialog, IDOK);
    };
}

ScriptedUi::DialogAnswer TypeInput(const QString& text, QString* prompt) {
    return [text, prompt](QDialog& dialog) {
        // In this dialog IDC_RESULT holds the prompt; pass null when it is of no interest.
        if (prompt) *prompt = Text(&dialog, IDC_RESULT);
        SetText(&dialog, IDC_INPUT_VALUE, text);
        Click(&dialog, IDOK);
    };
}

// ---- Fixture ------------------------------------------------------------------------------------

Fixture::Fixture() {
    BindLibraryOnce();
    m_oldIni = qgetenv("QUILLET_INI");
    qputenv("QUILLET_INI", QFile::encodeName(ProfileFile()));
    // Set after binding, so calls made while the hooks are installed do not show up in calls.
    Lib().SetObserver([this](const QString& call) { calls << call; });
}

Fixture::~Fixture() {
    // The frame goes first, while the observer and the test's profile are still in place for
    // whatever its closing does.
    frame.reset();
    // The observer captures this fixture and would otherwise outlive it in the shared library
    // object.
    Lib().SetObserver({});
    if (m_oldIni.isEmpty())
        qunsetenv("QUILLET_INI");
    else
        qputenv("QUILLET_INI", m_oldIni);
}

QString Fixture::WriteFile(const QString& name, const QByteArray& bytes) const {
    const QString path = Path(name);
    QFile file(path);
    // Replaces an existing file and writes without text translation, so the CR LF of the mail
    // samples is kept.
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

QByteArray Fixture::ProfileBytes() const {
    QFile file(ProfileFile());
    // A missing profile and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Fixture::WriteSettings(const QString& smtpHost, const QString& pop3Host,
                            const QString& password) {
    MailSettings settings;
    settings.smtpHost = smtpHost;
    settings.pop3Host = pop3Host;
    settings.domain = QStringLiteral("client.example");
    settings.userName = QStringLiteral("Ann Smith");
    settings.smtpId = QStringLiteral("ann");
    settings.pop3Id = QStringLiteral("joe");
    settings.pop3Passwd = password;
    QString error;
    QVERIFY2(settings.Write(&error), qPrintable(error));
}

CSmtpView* Fixture::Start() {
    frame = std::make_unique<CMainFrame>();
    return frame->OnFileNew();
}

QStringList Fixture::CallsOf(const QString& name) const {
    QStringList found;
    // The bracket ends the name: SMTP_LOGINMAIL does not also find calls of SMTP_LOGINMAILPORT.
    for (const QString& call : calls)
        if (call.startsWith(name + u'(')) found << call;
    return found;
}

// ---- Controls -----------------------------------------------------------------------------------

void SetText(const QWidget* parent, int id, const QString& text) {
    if (auto* line = FindControl<QLineEdit>(parent, id))
        line->setText(text);
    else if (auto* edit = FindControl<QPlainTextEdit>(parent, id))
        edit->setPlainText(text);
    else
        qWarning("no edit %d", id);
}

QString Text(const QWidget* parent, int id) {
    if (auto* line = FindControl<QLineEdit>(parent, id)) return line->text();
    if (auto* edit = FindControl<QPlainTextEdit>(parent, id)) return edit->toPlainText();
    qWarning("no edit %d", id);
    return {};
}

// click() does nothing on a disabled button; a dialog then stays open and RunModal notes it.
void Click(const QWidget* parent, int id) {
    if (auto* button = FindControl<QPushButton>(parent, id))
        button->click();
    else
        qWarning("no button %d", id);
}

QStringList LogLines(const CSmtpView* view) {
    QString log = view->m_strMailLog;
    // Without this, "a\r\nb\r\n" would split into three lines, the last one empty.
    if (log.endsWith(QStringLiteral("\r\n"))) log.chop(2);
    // Splitting an empty text would give one empty line instead of none.
    return log.isEmpty() ? QStringList() : log.split(QStringLiteral("\r\n"));
}

bool ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

bool SaveScreenshot(QWidget& widget, const QString& name) {
    QDir().mkpath(QStringLiteral(QUILLET_SCREENSHOT_DIR));
    return widget.grab().save(QDir(QStringLiteral(QUILLET_SCREENSHOT_DIR)).filePath(name + ".png"));
}

} // namespace quillet::test
