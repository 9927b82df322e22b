// SPDX-License-Identifier: MIT
// The dialogs of QUILLET, one class each: the common base and the small dialogs (MAIL SETUP,
// About, Result, Mail Message Number, Input). Each is laid out in dialog units as its template.
#pragma once

#include "dialog_units.h"
#include "grow_layout.h"
#include "mail_settings.h"

#include <QDialog>
#include <QString>

#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace quillet {

inline const QString kAppTitle = QStringLiteral("Quillet Windows Application");

// Multi-line edits hold CR LF line ends in the program's texts and plain line feeds on screen.
QString ToScreen(const QString& text);
QString FromScreen(const QString& text);

class CDialog : public QDialog {
  public:
    CDialog(int templateId, const QString& caption, int width, int height, QWidget* parent);

    // Initialises the dialog and runs it modally through the program's seam.
    int DoModal();
    int TemplateId() const { return m_templateId; }

    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

  protected:
    virtual void OnInitDialog() { DoDataExchange(false); }
    // Fields to controls (false) or controls to fields (true).
    virtual void DoDataExchange(bool /*save*/) {}
    virtual void OnOK();
    virtual void OnCancel() { QDialog::reject(); }
    void EndDialog(int result) { QDialog::done(result); }

    QPushButton* AddButton(int id, const QString& text, int x, int y, int width, int height,
                           bool isDefault = false);
    QLineEdit* AddEdit(int id, int x, int y, int width, int height);
    QPlainTextEdit* AddMultiLineEdit(int id, int x, int y, int width, int height, bool wrap);
    QLabel* AddLabel(const QString& text, int x, int y);
    // Lets a placed control follow the dialog's edges; the first call lets the user make the
    // dialog larger than its template (never smaller).
    void Anchor(QWidget* control, Follow follow);

    DialogUnits m_units;

  private:
    int m_templateId;
    CGrowLayout* m_growLayout = nullptr;
};

// Dialog 130, "MAIL SETUP".
class CMailSetupDlg : public CDialog {
  public:
    explicit CMailSetupDlg(QWidget* parent);
    MailSettings m_settings; // read from the profile when the dialog is made

  protected:
    void DoDataExchange(bool save) override;
    void OnOK() override;

  private:
    QLineEdit* m_edits[7];
    QComboBox* m_smtpSecurity;
    QComboBox* m_pop3Security;
    QLineEdit* m_smtpUser;
    QLineEdit* m_smtpPasswd;
    QLineEdit* m_caFile;
};

// Dialog 100, "About Quillet".
class CAboutDlg : public CDialog {
  public:
    explicit CAboutDlg(QWidget* parent);
    QString m_version; // "Vellum16.dll version 2.11"

  protected:
    void DoDataExchange(bool save) override;

  private:
    QLineEdit* m_versionEdit;
};

// Dialog 132, "Result".
class CResultDlg : public CDialog {
  public:
    explicit CResultDlg(QWidget* parent);
    QString m_strResult;

  protected:
    void DoDataExchange(bool save) override;

  private:
    QPlainTextEdit* m_resultEdit;
};

// Dialog 133, "Mail Message Number".
class CMailNumberDlg : public CDialog {
  public:
    explicit CMailNumberDlg(QWidget* parent);
    int32_t m_nNumber = 0;

  protected:
    void DoDataExchange(bool save) override;
    void OnOK() override;

  private:
    QLineEdit* m_numberEdit;
};

// Dialog 140, "Input".
class CInputDlg : public CDialog {
  public:
    explicit CInputDlg(QWidget* parent);
    QString m_prompt;
    QString m_value;

  protected:
    void DoDataExchange(bool save) override;

  private:
    QLineEdit* m_promptEdit;
    QLineEdit* m_valueEdit;
};

// Shows a text in the Result dialog.
void ShowResult(QWidget* parent, const QString& text);

} // namespace quillet
