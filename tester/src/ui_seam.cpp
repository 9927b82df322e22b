// The interactive seam (Qt's dialogs, message boxes, file choosers) and what every file chooser
// shares. Apart so the tests can put a scripted seam in its place.
#include "ui_seam.h"

#include "dialog_units.h"
#include "wait_cursor.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>

namespace quillet {

namespace {

bool HasWildCards(const QString& name) {
    return name.contains(u'*') || name.contains(u'?');
}

// A pattern as the user means it: "*.*" is every file.
QString Pattern(QString pattern) {
    pattern = pattern.trimmed();
    return pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern;
}

// Qt's own file dialog, which treats a name with wild cards typed into the name box as a filter
// (the way the program's dialogs always behaved) instead of returning it as a file name.
class CFileDialog : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;

  protected:
    void accept() override {
        const QStringList chosen = selectedFiles();
        if (!chosen.isEmpty() && HasWildCards(QFileInfo(chosen.first()).fileName())) {
            const QString pattern = QFileInfo(chosen.first()).fileName();
            setNameFilter(QStringLiteral("%1 (%2)").arg(pattern, Pattern(pattern)));
            if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->clear();
            return;
        }
        QFileDialog::accept();
    }
};

class CInteractiveUi final : public CUiSeam {};

CInteractiveUi g_interactive;
CUiSeam* g_seam = &g_interactive;

} // namespace

CUiSeam& Ui() {
    return *g_seam;
}
void SetUi(CUiSeam* seam) {
    g_seam = seam ? seam : &g_interactive;
}

QString ChooseAnyFile(QWidget* parent, const QString& initialName) {
    FileChoice choice;
    choice.kind = FileChoice::kOpenAny;
    choice.title = QStringLiteral("Open");
    choice.initialName = initialName;
    choice.filter = kAllFiles;
    return Ui().ChooseFile(parent, choice);
}

QStringList NameFilters(const QString& filter) {
    // Pairs of description and pattern list, separated by "|"; an empty field ends the list.
    const QStringList fields = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        const QString description = fields[i].trimmed();
        if (description.isEmpty()) break;
        QStringList patterns;
        for (const QString& one : fields[i + 1].split(u';', Qt::SkipEmptyParts))
            patterns << Pattern(one);
        // The pattern group goes last; with the details hidden the user sees the description.
        filters << QStringLiteral("%1 (%2)").arg(description, patterns.join(u' '));
    }
    if (filters.isEmpty()) filters << QStringLiteral("All Files (*)");
    return filters;
}

int CUiSeam::RunModal(QDialog& dialog) {
    const CCursorPause normalCursor;
    return dialog.exec();
}

QMessageBox::StandardButton CUiSeam::MessageBox(QWidget* parent, const QString& text,
                                                const QString& caption,
                                                QMessageBox::StandardButtons buttons) {
    const CCursorPause normalCursor;
    QMessageBox box(QMessageBox::NoIcon, caption, text, buttons, parent);
    if (buttons & QMessageBox::Yes) box.setIcon(QMessageBox::Question);
    ApplyDialogColours(box);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString CUiSeam::ChooseFile(QWidget* parent, const FileChoice& choice) {
    const CCursorPause normalCursor;
    CFileDialog dialog(parent, choice.title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(NameFilters(choice.filter));
    switch (choice.kind) {
    case FileChoice::kOpenAny:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::AnyFile);
        break;
    case FileChoice::kOpenExisting:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case FileChoice::kSave:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        break;
    }
    if (HasWildCards(choice.initialName)) {
        const QString pattern = choice.initialName;
        if (Pattern(pattern) != QLatin1String("*"))
            dialog.setNameFilters(QStringList{QStringLiteral("%1 (%2)").arg(pattern, pattern)} +
                                  NameFilters(choice.filter));
    } else if (!choice.initialName.isEmpty()) {
        dialog.selectFile(choice.initialName);
    }
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : QFileInfo(chosen.first()).absoluteFilePath();
}

bool CUiSeam::PrintDialog(QWidget* parent, QPrinter& printer) {
    const CCursorPause normalCursor;
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

bool CUiSeam::PageSetupDialog(QWidget* parent, QPrinter& printer) {
    const CCursorPause normalCursor;
    QPageSetupDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace quillet
