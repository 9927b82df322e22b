// SPDX-License-Identifier: MIT
// The small dialogs and their common base. The viewer and the compose form are larger and live
// in files of their own.
#include "dialogs.h"

#include <QComboBox>
#include <QGroupBox>

#include "icons.h"
#include "resource_ids.h"
#include "ui_seam.h"
#include "vellum_library.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <climits>

namespace quillet {

// Builds the small dialogs in code, laid out in dialog units, on the common base CDialog. A
// constructor creates the controls, DoModal calls OnInitDialog and then runs the dialog through
// Ui(), and DoDataExchange moves values between members and controls: to the controls when `save`
// is false, back to the members when it is true. The base OnOK saves and then ends the dialog,
// while the setup and number dialogs have an OnOK of their own that can refuse and leave the
// dialog open. Two helpers convert between the CR LF line ends of the program's texts and the LF
// used on screen.
QString ToScreen(const QString& text) {
    QString screen = text;
    screen.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return screen;
}

// CR LF pairs are reduced to LF first, or the second replacement would turn them into CR CR LF. A
// text with mixed line ends comes out even: "a\r\nb\nc" becomes "a\r\nb\r\nc". A CR without an LF
// after it is left alone.
QString FromScreen(const QString& text) {
    QString program = text;
    program.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    program.replace(u'\n', QStringLiteral("\r\n"));
    return program;
}

// ---- CDialog --------------------------------------------------------------------------------

CDialog::CDialog(int templateId, const QString& caption, int width, int height, QWidget* parent)
    : QDialog(parent), m_units(*this), m_templateId(templateId) {
    setObjectName(QStringLiteral("dialog%1").arg(templateId));
    setProperty("templateId", templateId);
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ApplyDialogColours(*this);
    // The pixel size follows the font the dialog had when m_units was built, at the start of
    // construction. This fixes both minimum and maximum; Anchor later lifts only the maximum.
    setFixedSize(m_units.Size(width, height));
}

// OnInitDialog runs on every call, before the dialog is shown, so members the caller sets after
// construction can still reach the controls.
int CDialog::DoModal() {
    OnInitDialog();
    return Ui().RunModal(*this);
}

// The members are filled before the dialog ends, so the caller can read them as soon as DoModal
// returns.
void CDialog::OnOK() {
    DoDataExchange(true);
    EndDialog(QDialog::Accepted);
}

// Only the ids IDOK and IDCANCEL are connected to a handler here. A button with another id does
// nothing until the caller connects it.
QPushButton* CDialog::AddButton(int id, const QString& text, int x, int y, int width, int height,
                                bool isDefault) {
    auto* button = new QPushButton(text, this);
    SetControlId(button, id);
    m_units.Place(button, x, y, width, height);
    // Enter presses the focused button; from a field it presses the default one.
    button->setAutoDefault(true);
    button->setDefault(isDefault);
    if (id == IDOK) connect(button, &QPushButton::clicked, this, [this] { OnOK(); });
    if (id == IDCANCEL) connect(button, &QPushButton::clicked, this, [this] { OnCancel(); });
    return button;
}

// As with the other Add methods, the new control has the dialog as its parent and is deleted with
// it, so the returned pointer must not be deleted or outlive the dialog.
QLineEdit* CDialog::AddEdit(int id, int x, int y, int width, int height) {
    auto* edit = new QLineEdit(this);
    SetControlId(edit, id);
    m_units.Place(edit, x, y, width, height);
    return edit;
}

namespace {

// A read-only text has no use for Enter, so it goes on to the dialog's default button.
class CMultiLineEdit : public QPlainTextEdit {
  public:
    using QPlainTextEdit::QPlainTextEdit;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && isReadOnly()) {
            // A key event starts out accepted; ignoring it is what makes Qt offer it to the parent
            // widget. A plain return would swallow the key.
            event->ignore();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
};

} // namespace

QPlainTextEdit* CDialog::AddMultiLineEdit(int id, int x, int y, int width, int height, bool wrap) {
    auto* edit = new CMultiLineEdit(this);
    SetControlId(edit, id);
    m_units.Place(edit, x, y, width, height);
    edit->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    // Tab moves to the next control instead of putting a tab character into the text, so the
    // keyboard can leave the field.
    edit->setTabChangesFocus(true);
    return edit;
}

QLabel* CDialog::AddLabel(const QString& text, int x, int y) {
    auto* label = new QLabel(text, this);
    m_units.PlaceLabel(label, x, y);
    return label;
}

// Makes the dialog resizable at the first call; a dialog that never calls it keeps its fixed size.
// The layout is given the size at that moment as its reference, so the dialog must still have its
// design size, and a control should be placed before it is anchored.
void CDialog::Anchor(QWidget* control, Follow follow) {
    if (!m_growLayout) {
        m_growLayout = new CGrowLayout(this, size());
        // Undoes the upper limit set by setFixedSize in the constructor; without this the dialog
        // could not grow.
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    m_growLayout->Add(control, follow);
}

// ---- CMailSetupDlg ----------------------------------------------------------------------------

CMailSetupDlg::CMailSetupDlg(QWidget* parent)
    : CDialog(IDD_MAIL_SETUP, QStringLiteral("MAIL SETUP"), 231, 284, parent),
      m_settings(MailSettings::Read()) {
    // The order of the rows matters: m_edits uses the same index, and DoDataExchange lists its
    // members in the same order. A new or moved row must be changed in both places, along with the
    // password index below.
    static const struct {
        const char* label;
        int id;
    } kFields[7] = {{"SMTP Host", IDC_SMTP_HOST},      {"POP3 Host", IDC_POP3_HOST},
                    {"This domain", IDC_DOMAIN},       {"Your Name", IDC_USER_NAME},
                    {"Your mail ID", IDC_SMTP_ID},     {"POP3 UserID", IDC_POP3_ID},
                    {"POP3 Password", IDC_POP3_PASSWD}};
    for (int i = 0; i < 7; ++i) {
        // Rows are 26 units apart, with the field 9 below its label. The last row (i = 6) has its
        // label at 162 and its field from 171 to 183, just above the group box at 188.
        const int top = 6 + i * 26;
        AddLabel(QString::fromLatin1(kFields[i].label), 10, top);
        m_edits[i] = AddEdit(kFields[i].id, 10, top + 9, 150, 12);
    }
    // Row 6 is the POP3 password, so its text is masked.
    m_edits[6]->setEchoMode(QLineEdit::Password);

    // Below the fields: the secure connection.
    auto* group = new QGroupBox(QStringLiteral("Secure connection"), this);
    // The controls shown inside the box are children of the dialog, not of the box, so their
    // positions count from the dialog's corner. The box has to be created before them, as later
    // siblings are stacked on top.
    m_units.Place(group, 6, 188, 219, 90);
    // Makes one labelled choice of security. Each item carries its MailSettings value as item
    // data, and that value, not the position in the list, is what gets stored and looked up.
    auto security = [&](const QString& label, int id, int x) {
        AddLabel(label, x, 200);
        auto* combo = new QComboBox(this);
        for (const int value : {MailSettings::kNone, MailSettings::kStartTls, MailSettings::kTls})
            combo->addItem(MailSettings::SecurityName(value), value);
        SetControlId(combo, id);
        m_units.Place(combo, x, 209, 100, 14);
        return combo;
    };
    m_smtpSecurity = security(QStringLiteral("SMTP security"), IDC_SMTP_SECURITY, 12);
    m_pop3Security = security(QStringLiteral("POP3 security"), IDC_POP3_SECURITY, 118);
    AddLabel(QStringLiteral("SMTP user"), 12, 227);
    m_smtpUser = AddEdit(IDC_SMTP_USER, 12, 236, 100, 12);
    AddLabel(QStringLiteral("SMTP password"), 118, 227);
    m_smtpPasswd = AddEdit(IDC_SMTP_PASSWD, 118, 236, 100, 12);
    m_smtpPasswd->setEchoMode(QLineEdit::Password);
    AddLabel(QStringLiteral("CA file"), 12, 252);
    m_caFile = AddEdit(IDC_CA_FILE, 12, 261, 206, 12);
    // The SMTP log-in is only ever sent over a secure connection.
    auto enableLogIn = [this] {
        const bool secure = m_smtpSecurity->currentData().toInt() != MailSettings::kNone;
        m_smtpUser->setEnabled(secure);
        m_smtpPasswd->setEnabled(secure);
    };
    connect(m_smtpSecurity, &QComboBox::currentIndexChanged, this, enableLogIn);
    // Filling the combo selected its first item before the signal was connected, so the fields are
    // set once by hand. With the first item, kNone, they start disabled.
    enableLogIn();

    AddButton(IDOK, QStringLiteral("OK"), 174, 15, 50, 14, true);
    AddButton(IDCANCEL, QStringLiteral("Cancel"), 174, 34, 50, 14);
}

void CMailSetupDlg::DoDataExchange(bool save) {
    // Same order as kFields in the constructor, since both are matched to m_edits by index.
    QString* fields[7] = {&m_settings.smtpHost,  &m_settings.pop3Host, &m_settings.domain,
                          &m_settings.userName,  &m_settings.smtpId,   &m_settings.pop3Id,
                          &m_settings.pop3Passwd};
    for (int i = 0; i < 7; ++i) {
        if (save)
            *fields[i] = m_edits[i]->text();
        else
            m_edits[i]->setText(*fields[i]);
    }
    if (save) {
        m_settings.smtpSecurity = m_smtpSecurity->currentData().toInt();
        m_settings.pop3Security = m_pop3Security->currentData().toInt();
        // The log-in texts are taken over even while their fields are disabled, so choosing no
        // security does not clear them.
        m_settings.smtpUser = m_smtpUser->text();
        m_settings.smtpPasswd = m_smtpPasswd->text();
        m_settings.caFile = m_caFile->text();
    } else {
        // The stored value is found by its item data. When this changes the selection, the signal
        // connected in the constructor also enables or disables the SMTP user and password fields.
        m_smtpSecurity->setCurrentIndex(m_smtpSecurity->findData(m_settings.smtpSecurity));
        m_pop3Security->setCurrentIndex(m_pop3Security->findData(m_settings.pop3Security));
        m_smtpUser->setText(m_settings.smtpUser);
        m_smtpPasswd->setText(m_settings.smtpPasswd);
        m_caFile->setText(m_settings.caFile);
    }
}

// Does the base version's work with the write in between: the dialog ends as accepted only once
// the settings have been written.
void CMailSetupDlg::OnOK() {
    DoDataExchange(true);
    QString error;
    if (!m_settings.Write(&error)) {
        // Nothing was written; the dialog stays open so the user can try again or cancel.
        Ui().MessageBox(this, QStringLiteral("The settings could not be saved: %1").arg(error),
                        windowTitle(), QMessageBox::Ok);
        return;
    }
    EndDialog(QDialog::Accepted);
}

// ---- CAboutDlg ----------------------------------------------------------------------------------

CAboutDlg::CAboutDlg(QWidget* parent)
    : CDialog(IDD_ABOUTBOX, QStringLiteral("About Quillet"), 217, 55, parent) {
    // The library gives its version in hundredths, so 310 is shown as 3.10.
    m_version = QString::asprintf("Vellum16.dll version %.2f", Lib().SMTP_VERSION() * 0.01);
    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    m_units.Place(icon, 11, 17, 20, 20);
    AddLabel(QStringLiteral("Quillet v2.0"), 40, 10);
    m_versionEdit = AddEdit(IDC_VERSION, 40, 25, 119, 12);
    m_versionEdit->setReadOnly(true);
    AddButton(IDOK, QStringLiteral("OK"), 176, 6, 32, 14, true);
}

void CAboutDlg::DoDataExchange(bool save) {
    // The field is read-only, so there is nothing to take back on save.
    if (!save) m_versionEdit->setText(m_version);
}

// ---- CResultDlg ---------------------------------------------------------------------------------

CResultDlg::CResultDlg(QWidget* parent)
    : CDialog(IDD_RESULT, QStringLiteral("Result"), 266, 148, parent) {
    // Without wrapping, each line of the listing stays on one row and long ones are scrolled
    // sideways.
    m_resultEdit = AddMultiLineEdit(IDC_RESULT, 5, 10, 251, 105, false);
    // Being read-only also lets Enter through to the OK button, see CMultiLineEdit.
    m_resultEdit->setReadOnly(true);
    // A larger dialog shows more of the listing; the buttons stay centred below it.
    Anchor(m_resultEdit, kFill);
    Anchor(AddButton(IDOK, QStringLiteral("OK"), 55, 125, 50, 14, true), kDownCentred);
    Anchor(AddButton(IDCANCEL, QStringLiteral("Cancel"), 170, 125, 50, 14), kDownCentred);
}

void CResultDlg::DoDataExchange(bool save) {
    if (!save) m_resultEdit->setPlainText(ToScreen(m_strResult));
}

// Returns only after the dialog is closed. Its result is not looked at, so OK and Cancel have the
// same effect.
void ShowResult(QWidget* parent, const QString& text) {
    CResultDlg dialog(parent);
    dialog.m_strResult = text;
    dialog.DoModal();
}

// ---- CMailNumberDlg -----------------------------------------------------------------------------

CMailNumberDlg::CMailNumberDlg(QWidget* parent)
    : CDialog(IDD_MAIL_NUMBER, QStringLiteral("Mail Message Number"), 185, 92, parent) {
    AddLabel(QStringLiteral("Mail Number:"), 35, 20);
    // IDC_RESULT is also used in the result and input dialogs. Ids are looked up below a given
    // parent, so they need to be unique only within one dialog.
    m_numberEdit = AddEdit(IDC_RESULT, 90, 20, 25, 14);
    AddButton(IDOK, QStringLiteral("OK"), 35, 70, 50, 14, true);
    AddButton(IDCANCEL, QStringLiteral("Cancel"), 110, 70, 50, 14);
}

void CMailNumberDlg::DoDataExchange(bool save) {
    // Saving is left to OnOK, which has to check the text before m_nNumber may change.
    if (save) return;
    m_numberEdit->setText(QString::number(m_nNumber));
    // Typing replaces the preset.
    m_numberEdit->setFocus();
    m_numberEdit->selectAll();
}

void CMailNumberDlg::OnOK() {
    // The number must be a whole 32-bit integer; surrounding blanks are allowed.
    bool ok = false;
    // Parsing to 64 bits lets the range check see numbers just outside 32 bits: 2147483647 is
    // accepted, 2147483648 parses but is refused below. Empty text and text such as "12a" fail in
    // `ok`. Zero and negative numbers pass.
    const qlonglong value = m_numberEdit->text().trimmed().toLongLong(&ok, 10);
    if (!ok || value < INT32_MIN || value > INT32_MAX) {
        Ui().MessageBox(this, QStringLiteral("Please enter an integer."), kAppTitle,
                        QMessageBox::Ok);
        m_numberEdit->setFocus();
        m_numberEdit->selectAll();
        // The dialog stays open and m_nNumber keeps its old value; the rejected text is selected,
        // ready to be typed over.
        return;
    }
    m_nNumber = static_cast<int32_t>(value);
    EndDialog(QDialog::Accepted);
}

// ---- CInputDlg ----------------------------------------------------------------------------------

CInputDlg::CInputDlg(QWidget* parent)
    : CDialog(IDD_INPUT, QStringLiteral("Input"), 221, 108, parent) {
    m_promptEdit = AddEdit(IDC_RESULT, 10, 12, 201, 14);
    m_promptEdit->setReadOnly(true);
    // Keeps the prompt out of the Tab order and stops a click from putting the cursor in it.
    m_promptEdit->setFocusPolicy(Qt::NoFocus);
    // A prompt, not a field: no frame and the dialog's own ground.
    m_promptEdit->setFrame(false);
    QPalette prompt = m_promptEdit->palette();
    // A line edit paints its ground with Base, which ApplyDialogColours made white for fields;
    // here it takes the window colour in each state.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        prompt.setColor(group, QPalette::Base, palette().color(group, QPalette::Window));
    m_promptEdit->setPalette(prompt);
    m_valueEdit = AddEdit(IDC_INPUT_VALUE, 10, 40, 201, 14);
    AddButton(IDOK, QStringLiteral("OK"), 40, 82, 50, 14, true);
    AddButton(IDCANCEL, QStringLiteral("Cancel"), 131, 82, 50, 14);
}

void CInputDlg::DoDataExchange(bool save) {
    if (save) {
        m_prompt = m_promptEdit->text();
        m_value = m_valueEdit->text();
    } else {
        m_promptEdit->setText(m_prompt);
        m_valueEdit->setText(m_value);
        // Puts the cursor in the value field, so the user can type the answer at once.
        m_valueEdit->setFocus();
    }
}

} // namespace quillet
