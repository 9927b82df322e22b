// SPDX-License-Identifier: MIT
// The interactive seam (Qt's dialogs, message boxes, file choosers) and what every file chooser
// shares. Apart so the tests can put a scripted seam in its place.
#include "ui_seam.h"

#include "dialog_units.h"
#include "wait_cursor.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QStyle>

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

// Qt's page setup dialog works on the PDF printer too (the only one without a print system) but
// warns on standard error each time; that warning is dropped while the dialog is made.
class CQuietPageSetup {
  public:
    CQuietPageSetup() { s_previous = qInstallMessageHandler(&Filter); }
    ~CQuietPageSetup() { qInstallMessageHandler(s_previous); }
    CQuietPageSetup(const CQuietPageSetup&) = delete;
    CQuietPageSetup& operator=(const CQuietPageSetup&) = delete;

  private:
    static void Filter(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.startsWith(QLatin1String("QPageSetupDialog: Cannot be used on non-native")))
            return;
        if (s_previous) s_previous(type, context, text);
    }
    static inline QtMessageHandler s_previous = nullptr;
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

QString ChooseFileToReplace(QWidget* parent, const QString& initialName) {
    FileChoice choice;
    choice.kind = FileChoice::kSave;
    choice.title = QStringLiteral("Save As");
    choice.initialName = initialName;
    choice.filter = kAllFiles;
    choice.callerAsksToReplace = true;
    const QString path = Ui().ChooseFile(parent, choice);
    if (path.isEmpty() || !QFileInfo::exists(path)) return path;
    const QString question =
        QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(path);
    if (Ui().MessageBox(parent, question, choice.title, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return {};
    return path;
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
    const std::unique_ptr<QMessageBox> box = MakeMessageBox(parent, text, caption, buttons);
    return static_cast<QMessageBox::StandardButton>(box->exec());
}

QMessageBox::Icon MessageIcon(const QString& caption, const QString& text,
                              QMessageBox::StandardButtons buttons) {
    if (buttons & QMessageBox::Yes) return QMessageBox::Question;
    // The program's error boxes: "Logon Error" and the like, and its failure texts.
    static const QRegularExpression error(QStringLiteral("\\bError$"));
    static const QRegularExpression failure(
        QStringLiteral("^(Failed to |Please enter |The settings could not )"));
    if (error.match(caption).hasMatch() || failure.match(text).hasMatch())
        return QMessageBox::Warning;
    return QMessageBox::NoIcon;
}

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text,
                                            const QString& caption,
                                            QMessageBox::StandardButtons buttons) {
    auto box = std::make_unique<QMessageBox>(MessageIcon(caption, text, buttons), caption, text,
                                             buttons, parent);
    ApplyDialogColours(*box);
    // Wide enough for its caption beside the title bar's buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        const QFontMetrics metrics(QApplication::font("QMdiSubWindowTitleBar"));
        const int title = metrics.horizontalAdvance(caption) +
                          4 * box->style()->pixelMetric(QStyle::PM_TitleBarHeight);
        const QMargins margins = grid->contentsMargins();
        const int wanted = title - margins.left() - margins.right();
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box;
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
        dialog.setOption(QFileDialog::DontConfirmOverwrite, choice.callerAsksToReplace);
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
    std::unique_ptr<QPageSetupDialog> made;
    {
        const CQuietPageSetup quiet;
        made = std::make_unique<QPageSetupDialog>(&printer, parent);
    }
    QPageSetupDialog& dialog = *made;
    return dialog.exec() == QDialog::Accepted;
}

} // namespace quillet
