// SPDX-License-Identifier: MIT
// Shared pieces of the QUILLET tests: a seam that answers the program's dialogs, message boxes
// and file choosers from a script and records what was asked; a fixture with a private profile;
// the library bound once per test program; helpers to find and fill controls.
#pragma once

#include "dialog_units.h"
#include "dialogs.h"
#include "main_frame.h"
#include "resource_ids.h"
#include "smtp_view.h"
#include "ui_seam.h"
#include "vellum_library.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <deque>
#include <functional>
#include <memory>

namespace quillet::test {

// Binds the library once, every ordinal as the program demands, and installs the hooks.
void BindLibraryOnce();

struct Box {
    QString caption;
    QString text;
};

class ScriptedUi : public CUiSeam {
  public:
    using DialogAnswer = std::function<void(QDialog&)>;
    ScriptedUi();
    ~ScriptedUi() override;

    // The answers, used in order.
    void AnswerDialog(DialogAnswer answer) { m_dialogs.push_back(std::move(answer)); }
    void AnswerFile(const QString& path) { m_files.push_back(path); }
    void AnswerBox(QMessageBox::StandardButton button) { m_boxes.push_back(button); }
    void AnswerPrint(std::function<bool(QPrinter&)> answer) {
        m_prints.push_back(std::move(answer));
    }

    int RunModal(QDialog& dialog) override;
    QMessageBox::StandardButton MessageBox(QWidget* parent, const QString& text,
                                           const QString& caption,
                                           QMessageBox::StandardButtons buttons) override;
    QString ChooseFile(QWidget* parent, const FileChoice& choice) override;
    bool PrintDialog(QWidget* parent, QPrinter& printer) override;
    bool PageSetupDialog(QWidget* parent, QPrinter& printer) override;

    // What the program asked: message boxes, file choices, dialog captions in order.
    QList<Box> boxes;
    QList<FileChoice> files;
    QStringList dialogs;
    // Anything asked without an answer in the script.
    QStringList unexpected;
    int Pending() const {
        return int(m_dialogs.size() + m_files.size() + m_boxes.size() + m_prints.size());
    }

  private:
    // Both printer dialogs: recorded under their name, answered from the same queue.
    bool AnswerPrinter(const QString& dialog, QPrinter& printer);

    std::deque<DialogAnswer> m_dialogs;
    std::deque<QString> m_files;
    std::deque<QMessageBox::StandardButton> m_boxes;
    std::deque<std::function<bool(QPrinter&)>> m_prints;
};

// Answers for the common dialogs.
ScriptedUi::DialogAnswer TypeNumber(const QString& text); // Mail Message Number, OK
ScriptedUi::DialogAnswer Cancel();                        // the dialog's Cancel
ScriptedUi::DialogAnswer ReadResult(QString* text);       // Result: its text, OK
ScriptedUi::DialogAnswer TypeInput(const QString& text, QString* prompt = nullptr); // Input, OK
ScriptedUi::DialogAnswer PressOk();

// A test's world: a fresh profile folder ($QUILLET_INI), the scripted seam, a watched library.
class Fixture {
  public:
    Fixture();
    ~Fixture();

    QString Path(const QString& name) const { return m_dir.filePath(name); }
    // Writes a file of the test's folder; its path.
    QString WriteFile(const QString& name, const QByteArray& bytes) const;
    QString ProfileFile() const { return Path(QStringLiteral("QUILLET.INI")); }
    QByteArray ProfileBytes() const;
    // Writes the settings as MAIL SETUP would (the password protected).
    void WriteSettings(const QString& smtpHost, const QString& pop3Host,
                       const QString& password = QStringLiteral("secret"));
    // A main window with one compose window (the settings must make MAIL SETUP unnecessary).
    CSmtpView* Start();

    ScriptedUi ui;
    QStringList calls; // every library call, "NAME(args) = result"
    std::unique_ptr<CMainFrame> frame;
    // Calls of one export, in order.
    QStringList CallsOf(const QString& name) const;

  private:
    QTemporaryDir m_dir;
    QByteArray m_oldIni;
};

template <class T> T* Find(const QWidget* parent, int id) {
    T* control = FindControl<T>(parent, id);
    if (!control) qWarning("control %d not found", id);
    return control;
}
void SetText(const QWidget* parent, int id, const QString& text);
QString Text(const QWidget* parent, int id);
void Click(const QWidget* parent, int id);

// The Mail Log as lines (the CR LF line ends taken off).
QStringList LogLines(const CSmtpView* view);

// Writes a PNG of a widget into the build's screenshot folder.
bool SaveScreenshot(QWidget& widget, const QString& name);
// Shows a window and makes it the active one, as a user has it in front of them.
bool ShowActive(QWidget& window);

} // namespace quillet::test
