// SPDX-License-Identifier: MIT
// The viewer of a stored message and the dialog that opens a mail file into it: the only code
// that reads a message's fields and parts out of the library.
#include "mail_message_dlg.h"

#include "profile.h"
#include "resource_ids.h"
#include "ui_seam.h"
#include "vellum_library.h"
#include "wait_cursor.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>

namespace quillet {

namespace {

// Opens a mail file through the Vellum library and shows its header fields, parts and body.
// COpenMailFileDlg::OnOK owns the library handle: it creates it, opens the file on it, lends it to
// a modal CMailMessageDlg and quits it afterwards. The viewer's ShowMessage reads everything into
// members, and DoDataExchange copies those to the controls. Selecting a part then either shows its
// text or saves it to a file, and the buttons query the selected part. List rows and
// m_selectedPart count from 0 with -1 for no selection, while the library's part numbers start at
// 1, hence the "+ 1" in the calls.
constexpr int kFieldSize = 1024;
constexpr int kNameSize = 80;
// Where the viewer keeps its check box in the profile.
const QByteArray kViewerSection = "Mail Message";
const QByteArray kDecodeKey = "Decode Nested";
// The reading the check box sets: leaf parts, decoded texts, text in UTF-8.
constexpr int32_t kDecodedReading =
    VELLUM16_READ_LEAF_PARTS | VELLUM16_READ_DECODED_TEXTS | VELLUM16_READ_UTF8_TEXT;

// Overwrites the last byte with a zero before decoding, so a buffer filled to the brim cannot be
// read past its end. The size must be the buffer's full capacity: 1024 bytes give at most 1023
// bytes of text.
QString FromBuffer(char* buffer, int size) {
    buffer[size - 1] = '\0';
    return QString::fromUtf8(buffer);
}

// Appends the chunks of a part read while the result is above 0; each chunk is taken as text
// that ends at its first zero byte.
template <class Read> QString ReadChunks(Read read) {
    // The bytes are collected first and decoded once at the end, since a UTF-8 character may be
    // split between two chunks.
    QByteArray bytes;
    char buffer[kFieldSize];
    for (;;) {
        const int32_t got = read(buffer, int32_t(kFieldSize));
        if (got <= 0) break;
        const int length = std::min<int32_t>(got, kFieldSize);
        const char* end = static_cast<const char*>(std::memchr(buffer, '\0', length));
        // A zero byte cuts only its own chunk: with 10 bytes read and a zero at offset 4, 4 bytes
        // are appended and the loop reads on.
        bytes.append(buffer, end ? end - buffer : length);
    }
    return QString::fromUtf8(bytes);
}

// The name a part is saved under, preset in the file chooser: only the name's last component,
// since a name from the mail may carry folders ("../../.profile", "/etc/x", "C:\dir\x") that
// would send the file elsewhere when the user just confirms.
QString SaveName(const QString& partName) {
    // Both kinds of slash separate on every platform: "C:\dir\x" gives "x" and "../../.profile"
    // gives ".profile". A name that ends in a slash gives an empty result, as "." and ".." do
    // below.
    const QString name = partName.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
    return name == QLatin1String(".") || name == QLatin1String("..") ? QString() : name;
}

// Which file could not be opened and why: the system's reason when the file cannot be read,
// the library's when it can.
QString OpenFailure(const QString& name) {
    // The file is opened here only to learn whether the system can read it. The library is asked
    // last, when none of the plainer reasons applies.
    QString reason;
    QFile file(name);
    if (name.isEmpty())
        reason = QStringLiteral("no file name was given");
    else if (QFileInfo(name).isDir())
        reason = QStringLiteral("it is a folder");
    else if (!file.open(QIODevice::ReadOnly))
        reason = file.errorString();
    else {
        char buffer[512] = {};
        Lib().POP3_LASTMSG(buffer, int32_t(sizeof buffer));
        reason = FromBuffer(buffer, int(sizeof buffer));
    }
    // Both values go into one arg call, so a "%2" inside the file name is left alone; two chained
    // calls would put the reason there.
    return QStringLiteral("Cannot open the mail file \"%1\": %2").arg(name, reason);
}

} // namespace

// ---- CMailMessageDlg ----------------------------------------------------------------------------

CMailMessageDlg::CMailMessageDlg(QWidget* parent)
    : CDialog(IDD_MAIL_MESSAGE, QStringLiteral("MAIL MESSAGE"), 377, 218, parent) {
    // A larger viewer gives the header fields and the part list half the added width each, and
    // the added height to the body; the buttons stay at the bottom.
    auto field = [this](const char* label, int id, int y) {
        AddLabel(QString::fromLatin1(label), 7, y + 2);
        QLineEdit* edit = AddEdit(id, 40, y, 165, 12);
        // The right edge of the fields and the left edge of the part list both move by half the
        // added width, which keeps the gap between them. With 100 pixels added, both move 50 and
        // the list's right edge moves 100.
        Anchor(edit, kHalfWiden);
        return edit;
    };
    m_fromEdit = field("From:", IDC_FROM, 7);
    m_toEdit = field("To:", IDC_TO, 23);
    m_subjectEdit = field("Subject:", IDC_SUBJECT, 39);
    m_dateEdit = field("Date:", IDC_DATE, 55);

    m_partList = new QListWidget(this);
    SetControlId(m_partList, IDC_LIST);
    m_units.Place(m_partList, 212, 7, 158, 52);
    Anchor(m_partList, kHalfRight);
    connect(m_partList, &QListWidget::itemSelectionChanged, this, [this] { OnSelChangeList(); });
    m_decodeCheck = new QCheckBox(QStringLiteral("Decode nested parts and names"), this);
    SetControlId(m_decodeCheck, IDC_DECODE_NESTED);
    m_units.Place(m_decodeCheck, 212, 62, 158, 10);
    Anchor(m_decodeCheck, kHalfRight);
    // Connected to clicked, which setChecked does not emit, so OnInitDialog can set the box
    // without writing the profile and reading the message twice.
    connect(m_decodeCheck, &QCheckBox::clicked, this, [this] { OnDecodeNested(); });

    m_bodyEdit = AddMultiLineEdit(IDC_MESSAGE, 7, 76, 363, 116, false);
    m_bodyEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_bodyEdit->setReadOnly(true);
    Anchor(m_bodyEdit, kFill);

    Anchor(AddButton(IDOK, QStringLiteral("Close"), 7, 198, 64, 14, true), kDown);
    struct {
        int id;
        const char* text;
        void (CMailMessageDlg::*handler)();
    } const buttons[] = {
        {IDC_GET_PART_HEADERS, "GetPartHeaders", &CMailMessageDlg::OnGetPartHeaders},
        {IDC_GET_HEADER_FIELD, "GetHeaderField", &CMailMessageDlg::OnGetHeaderField},
        {IDC_GET_HEADER_TYPE, "GetHeaderType", &CMailMessageDlg::OnGetHeaderType},
        {IDC_GET_PARM_VALUE, "GetParmValue", &CMailMessageDlg::OnGetParmValue}};
    // Each button is 64 units wide with a gap of 10, hence the step of 74: they start at 81, 155,
    // 229 and 303, and the last ends at 367 of the dialog's 377.
    int x = 81;
    for (const auto& button : buttons) {
        QPushButton* control =
            AddButton(button.id, QString::fromLatin1(button.text), x, 198, 64, 14);
        Anchor(control, kDown);
        // The handler is copied into the lambda, because the table is gone once the constructor
        // returns.
        connect(control, &QPushButton::clicked, this,
                [this, handler = button.handler] { (this->*handler)(); });
        x += 74;
    }
}

// Copies the header fields and the body between members and controls. Loading replaces whatever
// the controls hold, so the members must be up to date before a call with false.
void CMailMessageDlg::DoDataExchange(bool save) {
    struct {
        QString* field;
        QLineEdit* edit;
    } const fields[] = {{&m_dateText, m_dateEdit},
                        {&m_fromText, m_fromEdit},
                        {&m_subjectText, m_subjectEdit},
                        {&m_toText, m_toEdit}};
    for (const auto& one : fields) {
        if (save) {
            *one.field = one.edit->text();
        } else {
            one.edit->setText(*one.field);
            one.edit->setCursorPosition(0); // a long value shows its start
        }
    }
    if (save)
        m_bodyText = FromScreen(m_bodyEdit->toPlainText());
    else
        m_bodyEdit->setPlainText(ToScreen(m_bodyText));
}

// Needs m_pop3Handle set before DoModal. The base version is not called, since ShowMessage ends
// with the same DoDataExchange(false).
void CMailMessageDlg::OnInitDialog() {
    const CPrivateProfile profile(ProfilePath());
    // Decoding is on until the profile says otherwise; a stored value that is 0 or no number turns
    // it off.
    m_decodeNested = profile.Read(kViewerSection, kDecodeKey, "1").toInt() != 0;
    m_decodeCheck->setChecked(m_decodeNested);
    ShowMessage();
}

// Stores the choice at once and reads the whole message again, because the new reading can change
// the list of parts. The selection is lost with it.
void CMailMessageDlg::OnDecodeNested() {
    m_decodeNested = m_decodeCheck->isChecked();
    CPrivateProfile profile(ProfilePath());
    profile.Write(kViewerSection, kDecodeKey, m_decodeNested ? "1" : "0");
    profile.Save();
    ShowMessage();
}

void CMailMessageDlg::ShowMessage() {
    m_selectedPart = -1;
    const int32_t handle = m_pop3Handle;
    // The reading must be set before the queries below, so that the fields, the part count and the
    // names all come from the same one.
    Lib().POP3_SETREADOPTIONS(handle, m_decodeNested ? kDecodedReading : int32_t(0));
    {
        // The list is filled anew without a selection change showing a part of the old one.
        const QSignalBlocker quiet(m_partList);
        m_partList->clear();
    }
    char buffer[kFieldSize] = {};
    auto field = [&](auto query) {
        // Emptied before each query, so that one which writes nothing gives an empty text and not
        // the previous field's value.
        buffer[0] = '\0';
        query(handle, buffer, int32_t(kFieldSize), int32_t(0));
        return FromBuffer(buffer, kFieldSize);
    };
    m_fromText = field([](auto... a) { return Lib().POP3_GETMAILFROM(a...); });
    m_toText = field([](auto... a) { return Lib().POP3_GETMAILTO(a...); });
    m_subjectText = field([](auto... a) { return Lib().POP3_GETMAILSUBJECT(a...); });
    m_dateText = field([](auto... a) { return Lib().POP3_GETMAILDATE(a...); });
    m_bodyText.clear();

    const int32_t count = Lib().POP3_GETATTACHCOUNT(handle);
    char name[kNameSize] = {};
    auto partName = [&](int32_t part) {
        name[0] = '\0';
        Lib().POP3_GETATTACHEDNAME(handle, part, name, int32_t(kNameSize), int32_t(0));
        return FromBuffer(name, kNameSize);
    };
    for (int32_t i = 0; i < count; ++i) {
        char type[kNameSize] = {};
        Lib().POP3_GETATTACHEDTYPE(handle, i + 1, type, int32_t(kNameSize), int32_t(0));
        const QString typeText = FromBuffer(type, kNameSize);
        QString nameText = partName(i + 1);
        // Most mailers name an attachment only in its Content-Disposition.
        if (nameText.isEmpty()) {
            name[0] = '\0';
            Lib().POP3_GETDISPOSITIONFNAME(handle, i + 1, name, int32_t(kNameSize), int32_t(0));
            nameText = FromBuffer(name, kNameSize);
        }
        const QString major = typeText.section(u'/', 0, 0);
        // A part of type "text/plain" named notes.txt is listed as "text:notes.txt".
        // OnSelChangeList takes the name back out of this text and the kind from the user role: 0
        // for text, 1 for anything else.
        auto* item = new QListWidgetItem(major + u':' + nameText);
        item->setData(Qt::UserRole,
                      major.compare(QLatin1String("text"), Qt::CaseInsensitive) == 0 ? 0 : 1);
        m_partList->insertItem(i, item);
    }
    // Part 1 is shown as the body only when partName finds no name for it; otherwise the body
    // stays empty until a text part is selected.
    if (count > 0 && partName(1).isEmpty() && Lib().POP3_OPENREADBODYTEXT(handle) == 0) {
        m_bodyText = ReadChunks(
            [handle](char* b, int32_t s) { return Lib().POP3_READBODYTEXT(handle, b, s); });
    }
    DoDataExchange(false);
}

void CMailMessageDlg::OnSelChangeList() {
    const QList<QListWidgetItem*> selected = m_partList->selectedItems();
    // The row doubles as the part's index, which holds because ShowMessage inserts the items in
    // part order.
    m_selectedPart = selected.isEmpty() ? -1 : m_partList->row(selected.first());
    if (m_selectedPart >= 0) {
        QListWidgetItem* item = m_partList->item(m_selectedPart);
        const int32_t handle = m_pop3Handle;
        const int32_t part = m_selectedPart + 1;
        if (item->data(Qt::UserRole).toInt() == 0) {
            m_bodyText.clear();
            Lib().POP3_OPENATTACHED(handle, part);
            m_bodyText = ReadChunks(
                [handle](char* b, int32_t s) { return Lib().POP3_READATTACHED(handle, b, s); });
        } else {
            // Everything after the first colon is the name, so colons within it survive:
            // "image:a:b.png" gives "a:b.png". When no path comes back nothing is saved, and the
            // body keeps its text either way.
            const QString path = ChooseFileToReplace(this, SaveName(item->text().section(u':', 1)));
            if (!path.isEmpty()) {
                const QByteArray file = QFile::encodeName(path);
                // The user has agreed to replace an existing file.
                Lib().POP3_SAVEATTACHEDTO(handle, part, file.constData(), int32_t(1));
            }
        }
    }
    DoDataExchange(false);
}

void CMailMessageDlg::OnGetPartHeaders() {
    if (m_selectedPart == -1) return;
    char buffer[kFieldSize] = {};
    Lib().POP3_GETPARTHEADERS(m_pop3Handle, int32_t(m_selectedPart + 1), buffer,
                              int32_t(kFieldSize), int32_t(0));
    ShowResult(this, FromBuffer(buffer, kFieldSize));
}

// Returns false and leaves the name untouched when the input dialog is not accepted.
bool CMailMessageDlg::AskHeaderName(QString* name) {
    CInputDlg input(this);
    input.m_prompt = QStringLiteral("Enter header name:");
    if (input.DoModal() != QDialog::Accepted) return false;
    *name = input.m_value;
    return true;
}

// The shared path of the two header buttons: asks for a header name, then queries the selected
// part for that header's type or its field. Does nothing without a selection.
void CMailMessageDlg::ShowHeaderQuery(bool type) {
    if (m_selectedPart == -1) return;
    QString header;
    if (!AskHeaderName(&header)) return;
    // Kept in a variable because the library gets a pointer into these bytes, which must live
    // through the call.
    const QByteArray name = header.toUtf8();
    char buffer[kFieldSize] = {};
    const int32_t part = m_selectedPart + 1;
    if (type)
        Lib().POP3_GETHEADERTYPE(m_pop3Handle, part, name.constData(), buffer, int32_t(kFieldSize),
                                 int32_t(0));
    else
        Lib().POP3_GETHEADERFIELD(m_pop3Handle, part, name.constData(), buffer, int32_t(kFieldSize),
                                  int32_t(0));
    ShowResult(this, FromBuffer(buffer, kFieldSize));
}

void CMailMessageDlg::OnGetHeaderField() {
    ShowHeaderQuery(false);
}
void CMailMessageDlg::OnGetHeaderType() {
    ShowHeaderQuery(true);
}

void CMailMessageDlg::OnGetParmValue() {
    if (m_selectedPart == -1) return;
    CInputDlg input(this);
    input.m_prompt = QStringLiteral("Enter header name:");
    if (input.DoModal() != QDialog::Accepted) return;
    const QByteArray header = input.m_value.toUtf8();
    // The same dialog is run twice, so the header name is copied out first and then cleared;
    // otherwise it would be offered again as the parameter name.
    input.m_value.clear();
    input.m_prompt = QStringLiteral("Enter parameter name:");
    if (input.DoModal() != QDialog::Accepted) return;
    const QByteArray parameter = input.m_value.toUtf8();
    char buffer[kFieldSize] = {};
    Lib().POP3_GETPARMVALUE(m_pop3Handle, int32_t(m_selectedPart + 1), header.constData(),
                            parameter.constData(), buffer, int32_t(kFieldSize), int32_t(0));
    ShowResult(this, FromBuffer(buffer, kFieldSize));
}

// ---- COpenMailFileDlg ---------------------------------------------------------------------------

COpenMailFileDlg::COpenMailFileDlg(QWidget* parent)
    : CDialog(IDD_OPEN_MAIL_FILE, QStringLiteral("Open Mail File"), 254, 95, parent) {
    AddLabel(QStringLiteral("Filename:"), 12, 16);
    m_fileNameEdit = AddEdit(IDC_FILE_NAME, 12, 28, 196, 12);
    QPushButton* browse = AddButton(IDC_BROWSE, QStringLiteral("..."), 214, 27, 24, 14);
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    AddButton(IDOK, QStringLiteral("OK"), 60, 68, 50, 14, true);
    AddButton(IDCANCEL, QStringLiteral("Cancel"), 144, 68, 50, 14);
}

void COpenMailFileDlg::DoDataExchange(bool save) {
    if (save)
        m_fileName = m_fileNameEdit->text();
    else
        m_fileNameEdit->setText(m_fileName);
}

void COpenMailFileDlg::OnBrowse() {
    // Takes over what was typed, so member and edit agree; if no file is chosen, the typed name
    // stays.
    DoDataExchange(true);
    const QString path = ChooseAnyFile(this, QStringLiteral("*.*"));
    if (path.isEmpty()) return;
    m_fileName = path;
    DoDataExchange(false);
}

// Does not end the dialog: after the viewer or the error message closes, it is still there for
// another file, and Cancel leaves it.
void COpenMailFileDlg::OnOK() {
    DoDataExchange(true);
    const int32_t handle = Lib().POP3_NEWHANDLE();
    if (handle <= 0) return;
    CWaitCursor wait;
    const QByteArray file = QFile::encodeName(m_fileName);
    if (Lib().POP3_OPENMAILFILE(handle, file.constData()) == 0) {
        CMailMessageDlg viewer(this);
        // Must come before DoModal, as the viewer reads the message through this handle while it
        // initialises.
        viewer.m_pop3Handle = handle;
        viewer.DoModal();
    } else {
        Ui().MessageBox(this, OpenFailure(m_fileName), QStringLiteral("Open Mail File Error"),
                        QMessageBox::Ok);
    }
    // Reached after success and failure alike, and only once the viewer is closed or the library's
    // error text has been fetched, since both need the handle's state.
    Lib().POP3_QUIT(handle);
}

} // namespace quillet
