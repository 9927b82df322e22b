// SPDX-License-Identifier: MIT
// Everything QUILLET asks of its user goes through one object: the modal run of a dialog, message
// boxes, file choosers and the printer dialogs. The program installs the interactive one; tests
// install their own and answer without showing anything.
#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>

class QDialog;
class QPrinter;
class QWidget;

namespace quillet {

// What a file chooser is asked.
struct FileChoice {
    enum Kind {
        kOpenAny,      // the mail commands' "file-open" dialog: any name, existing or not
        kOpenExisting, // File Open: the document must exist
        kSave,         // File Save As
    };
    Kind kind = kOpenAny;
    QString title;
    QString initialName; // may hold wild cards, which then act as a filter
    QString filter;      // text in the program's notation, as kAllFiles
    // A save for which the program itself asks before replacing a file (the chooser does not).
    bool callerAsksToReplace = false;
};

// The filter every file chooser of the program offers.
inline const QString kAllFiles = QStringLiteral("All Files (*.*) | *.* ||");

class CUiSeam {
  public:
    virtual ~CUiSeam() = default;

    // Runs an initialised dialog modally; the dialog's result (QDialog::Accepted, Rejected or
    // the value given to done()).
    virtual int RunModal(QDialog& dialog);
    // A message box; the button pressed.
    virtual QMessageBox::StandardButton MessageBox(QWidget* parent, const QString& text,
                                                   const QString& caption,
                                                   QMessageBox::StandardButtons buttons);
    // The full path chosen, or an empty text when the user cancelled.
    virtual QString ChooseFile(QWidget* parent, const FileChoice& choice);
    // The printer dialogs; true when the user confirmed.
    virtual bool PrintDialog(QWidget* parent, QPrinter& printer);
    virtual bool PageSetupDialog(QWidget* parent, QPrinter& printer);
};

CUiSeam& Ui();
// Installs another seam (not owned); null puts back the interactive one.
void SetUi(CUiSeam* seam);

// The file chooser of the mail commands and the viewer: "Open", any name, All Files. The path
// chosen, or an empty text when the user cancelled.
QString ChooseAnyFile(QWidget* parent, const QString& initialName);

// The message box the interactive seam shows: an icon that tells a question or an error, and a
// width that holds the caption.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text,
                                            const QString& caption,
                                            QMessageBox::StandardButtons buttons);
QMessageBox::Icon MessageIcon(const QString& caption, const QString& text,
                              QMessageBox::StandardButtons buttons);

// The file chooser of a part to save: "Save As", All Files, preset with the name; when the file
// chosen exists the user is asked whether to replace it. The path, or an empty text when the user
// cancelled or kept the file.
QString ChooseFileToReplace(QWidget* parent, const QString& initialName);

// The name filters of a file chooser for a filter text in the program's notation ("Text | *.txt
// | ..."). "*.*" matches every file, also names without a dot.
QStringList NameFilters(const QString& filter);

} // namespace quillet
