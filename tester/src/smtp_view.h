// SPDX-License-Identifier: MIT
// CSmtpView: the compose form of a document window (template 101), and the mail commands of its
// Mail and Options menus. Every mail command logs in, works and quits within the command.
#pragma once

#include <QMessageBox>
#include <QScrollArea>
#include <QString>

#include <cstdint>
#include <functional>

class QLineEdit;
class QListWidget;
class QPainter;
class QPlainTextEdit;

namespace quillet {

class CSmtpDoc;

class CSmtpView : public QScrollArea {
    Q_OBJECT
  public:
    CSmtpView(CSmtpDoc* document, QWidget* parent = nullptr);
    ~CSmtpView() override;

    CSmtpDoc* GetDocument() const { return m_document; }
    // Called once the view is made, before its window is shown: asks for the settings when
    // neither host is known yet.
    void OnInitialUpdate();

    // Fields to controls (false) or controls to fields (true).
    void UpdateData(bool save);

    int32_t SmtpLogin();
    int32_t Pop3Login();
    void AppendLog(const QString& text);

    // Menu commands.
    void OnSetup();
    void OnAttachFile();
    void OnSend();
    void OnSendMail();
    void OnMailBoxStatus();
    void OnListMail();
    void OnRetrieveMail();
    void OnDeleteMail();
    void OnOpenMailFile();
    void OnRetrieveToFile();
    void OnQuickScanMail();
    void OnLastMailRead();
    void OnTraceOn();
    void OnTraceOff();

    // Printing draws the form without its mail content.
    void Print(QPainter& painter, const QRect& page) const;
    QWidget* Form() const { return m_form; }
    // The whole form: the window is made to fit it.
    QSize sizeHint() const override;

    // Attached files: path and flag (0 for a ".txt" file, 1 otherwise), in list order.
    int AttachCount() const;
    QString AttachPath(int index) const;
    int AttachFlag(int index) const;
    // Adds a file to the sorted list; the flag follows from its extension.
    void AddAttachment(const QString& path);
    static int AttachFlagFor(const QString& path);
    // Takes the selected files off the list.
    void RemoveSelectedAttachments();

    QString m_strTo, m_strCc, m_strBcc, m_strSubject, m_strMessage, m_strMailLog;
    QString m_strDomain, m_strSmtpHost, m_strPop3Host, m_strSmtpId, m_strPop3Id, m_strPop3Passwd;

  private:
    using SessionWork = std::function<void(int32_t handle)>;
    // One mail command's session: log in, work on it, quit, then afterQuit (what must wait for
    // the end of the session). SMTP takes the form's fields first and shows them all again
    // after; POP3 leaves the form alone and shows only the Mail Log after.
    void WithSmtpSession(const SessionWork& work, const std::function<void()>& afterQuit = {});
    void WithPop3Session(const SessionWork& work, const std::function<void()>& afterQuit = {});
    // The library's last message or reply through a 512-byte buffer.
    static QString SmtpLastMsg();
    static QString Pop3LastMsg();
    static QString SmtpReply(int32_t handle);
    static QString Pop3Reply(int32_t handle);
    // Before a secure log-in: the trust of the settings (empty = the system's); false with the
    // library's message when the file cannot be used.
    static bool UseCaFile(const QString& caFile, QString* message);
    // The Mail Log line of a secure session: its protocol and cipher.
    static QString TlsLine(const QString& info);
    // POP3_LASTMSG appended to the log; the text.
    QString LogTheMessage();
    // Shows the Mail Log control with the lines added, leaving the other controls alone.
    void ShowMailLog();
    bool AskNumber(int32_t* number);
    // A message box of a mail command; none once the command was cancelled.
    QMessageBox::StandardButton Tell(const QString& text, const QString& caption,
                                     QMessageBox::StandardButtons buttons);
    // The session's QUIT unless a Cancel already quit it, then what follows unless cancelled.
    void EndSession(int32_t handle, bool pop3, const std::function<void()>& afterQuit);
    // Status texts of the waits.
    static QString Connecting(const QString& hostSetting);
    static QString Retrieving(int32_t number);

    CSmtpDoc* m_document;
    QWidget* m_form;
    QLineEdit* m_toEdit;
    QLineEdit* m_ccEdit;
    QLineEdit* m_bccEdit;
    QLineEdit* m_subjectEdit;
    QPlainTextEdit* m_messageEdit;
    QPlainTextEdit* m_mailLogEdit;
    QListWidget* m_attachList;
};

} // namespace quillet
