// SPDX-License-Identifier: MIT
// The viewer of a stored message (dialog 134, "MAIL MESSAGE") and the dialog that opens a mail
// file into it (dialog 135, "Open Mail File").
#pragma once

#include "dialogs.h"

#include <cstdint>

class QCheckBox;
class QListWidget;
class QLineEdit;
class QPlainTextEdit;

namespace quillet {

class CMailMessageDlg : public CDialog {
  public:
    explicit CMailMessageDlg(QWidget* parent);

    int32_t m_pop3Handle = 0; // the session whose stored message is shown; set before DoModal
    QListWidget* m_partList;
    QString m_dateText, m_fromText, m_bodyText, m_subjectText, m_toText;
    int m_selectedPart = -1;
    // "Decode nested parts and names": the handle reads leaf parts, decoded names and texts in
    // UTF-8; off, the message shows as the library reads it by default. Kept in the profile.
    bool m_decodeNested = true;

    void OnSelChangeList();
    void OnGetPartHeaders();
    void OnGetHeaderField();
    void OnGetHeaderType();
    void OnGetParmValue();
    void OnDecodeNested();

  protected:
    void OnInitDialog() override;
    void DoDataExchange(bool save) override;

  private:
    // The header name entered in the Input dialog; false when the user cancelled.
    bool AskHeaderName(QString* name);
    void ShowHeaderQuery(bool type);
    // Reads the fields and parts of the message (with the reading the check box chooses).
    void ShowMessage();

    QLineEdit* m_dateEdit;
    QLineEdit* m_fromEdit;
    QLineEdit* m_subjectEdit;
    QLineEdit* m_toEdit;
    QPlainTextEdit* m_bodyEdit;
    QCheckBox* m_decodeCheck;
};

class COpenMailFileDlg : public CDialog {
  public:
    explicit COpenMailFileDlg(QWidget* parent);
    QString m_fileName;

    void OnBrowse();

  protected:
    void DoDataExchange(bool save) override;
    // Opens the named file in the viewer; the dialog stays open for another name.
    void OnOK() override;

  private:
    QLineEdit* m_fileNameEdit;
};

} // namespace quillet
