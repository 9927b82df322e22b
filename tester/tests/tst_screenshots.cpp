// SPDX-License-Identifier: MIT
// Pictures of the program for a person to look at: the main window with a compose form, MAIL
// SETUP, About, Result and the viewer with a multipart message, as PNG files in the build's
// screenshots folder. Each file is checked too: its size is its window's first size, its texts and
// buttons are drawn where the template puts them, and the default button is told apart.
#include "quillet_test_support.h"

#include "mail_samples.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <vector>

using namespace quillet;
using namespace quillet::test;

namespace {

// What a picture must show, in dialog units of its window. The places are the templates', so a
// control drawn elsewhere fails; only dark against light is looked for, never a font's shapes.
struct Expected {
    const char* name;
    QSize first;            // the window's first size
    std::vector<QRect> ink; // labels or texts: some dark text in each
    QRect defaultButton;
    QRect otherButton; // of the same size, without the default frame; empty when there is none
};

const Expected kDialogs[] = {
    {"mail_setup",
     {231, 284},
     {{10, 6, 30, 8}, {12, 227, 30, 8}, {12, 252, 20, 8}},
     {174, 15, 50, 14},
     {174, 34, 50, 14}},
    {"about", {217, 55}, {{40, 10, 40, 8}, {40, 25, 119, 12}}, {176, 6, 32, 14}, {}},
    {"result", {266, 148}, {{5, 10, 60, 30}}, {55, 125, 50, 14}, {170, 125, 50, 14}},
    {"open_mail_file", {254, 95}, {{12, 16, 30, 8}}, {60, 68, 50, 14}, {144, 68, 50, 14}},
    {"viewer",
     {377, 218},
     {{7, 9, 20, 8}, {40, 7, 165, 12}, {212, 7, 158, 52}},
     {7, 198, 64, 14},
     {81, 198, 64, 14}},
};

const Expected& ExpectedFor(const QString& name) {
    for (const Expected& one : kDialogs)
        if (name == QLatin1String(one.name)) return one;
    qFatal("no expectation for %s", qPrintable(name));
}

// One picture taken: where its window's dialog units fall in it.
struct Shot {
    QString name;
    DialogUnits units;
    qreal ratio;   // device pixels per logical pixel
    QPoint origin; // of the dialog units, in logical pixels
};

QImage Load(const QString& name) {
    return QImage(QDir(QStringLiteral(QUILLET_SCREENSHOT_DIR)).filePath(name + ".png"))
        .convertToFormat(QImage::Format_RGB32);
}

QRect Pixels(const Shot& shot, const QRect& units) {
    const QRect logical = shot.units.Rect(units.x(), units.y(), units.width(), units.height())
                              .translated(shot.origin);
    return QRect((QPointF(logical.topLeft()) * shot.ratio).toPoint(),
                 (QSizeF(logical.size()) * shot.ratio).toSize());
}

int Gray(const QImage& image, QPoint point) {
    return qGray(image.pixel(point));
}

bool Differs(QRgb one, QRgb other) {
    return qAbs(qRed(one) - qRed(other)) > 24 || qAbs(qGreen(one) - qGreen(other)) > 24 ||
           qAbs(qBlue(one) - qBlue(other)) > 24;
}

// The pixels of a region that text would darken.
int DarkPixels(const QImage& image, const QRect& region) {
    int dark = 0;
    const QRect inside = region & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (Gray(image, {x, y}) < 96) ++dark;
    return dark;
}

// The outermost two pixel rings of a rectangle, where a button draws its frame.
std::vector<QPoint> Ring(const QRect& box) {
    std::vector<QPoint> points;
    for (int inset = 0; inset < 2; ++inset) {
        const QRect r = box.adjusted(inset, inset, -inset, -inset);
        for (int x = r.left(); x <= r.right(); ++x)
            points.insert(points.end(), {QPoint(x, r.top()), QPoint(x, r.bottom())});
        for (int y = r.top() + 1; y < r.bottom(); ++y)
            points.insert(points.end(), {QPoint(r.left(), y), QPoint(r.right(), y)});
    }
    return points;
}

// How many of a button's frame pixels stand out from the dialog's grey ground: the button is
// drawn at its place.
int FramePixels(const QImage& image, const QRect& button) {
    int drawn = 0;
    for (const QPoint& point : Ring(button))
        if (image.rect().contains(point) && Differs(image.pixel(point), qRgb(192, 192, 192)))
            ++drawn;
    return drawn;
}

// The picture has the first size of its window at its scale, its texts where the template puts
// them, both buttons drawn at their places and the default one's frame the darker.
void CheckPicture(const Shot& shot, const Expected& expected, QSize logical) {
    const QImage image = Load(shot.name);
    QVERIFY2(!image.isNull(), qPrintable(shot.name));
    const QSize size = (QSizeF(logical) * shot.ratio).toSize();
    QVERIFY2(qAbs(image.width() - size.width()) <= 1 && qAbs(image.height() - size.height()) <= 1,
             qPrintable(QStringLiteral("%1 is %2x%3, not %4x%5")
                            .arg(shot.name)
                            .arg(image.width())
                            .arg(image.height())
                            .arg(size.width())
                            .arg(size.height())));
    for (const QRect& text : expected.ink)
        QVERIFY2(
            DarkPixels(image, Pixels(shot, text)) >= 6,
            qPrintable(
                QStringLiteral("%1: no text at %2,%3").arg(shot.name).arg(text.x()).arg(text.y())));
    if (expected.defaultButton.isEmpty()) return;
    const QRect defaultButton = Pixels(shot, expected.defaultButton);
    const int ring = int(Ring(defaultButton).size());
    QVERIFY2(FramePixels(image, defaultButton) > ring / 2,
             qPrintable(shot.name + ": the default button has no frame"));
    if (expected.otherButton.isEmpty()) return;
    const QRect other = Pixels(shot, expected.otherButton);
    QCOMPARE(other.size(), defaultButton.size());
    QVERIFY2(FramePixels(image, other) > ring / 2,
             qPrintable(shot.name + ": the other button has no frame"));
    // The default button's frame is the darker one (a darker outline, or an extra line).
    auto meanGray = [&](const QRect& button) {
        const std::vector<QPoint> points = Ring(button);
        int sum = 0;
        for (const QPoint& point : points)
            sum += Gray(image, point);
        return sum / int(points.size());
    };
    QVERIFY2(meanGray(defaultButton) + 10 < meanGray(other),
             qPrintable(QStringLiteral("%1: the default button's frame (grey %2) is not darker "
                                       "than another's (%3)")
                            .arg(shot.name)
                            .arg(meanGray(defaultButton))
                            .arg(meanGray(other))));
}

// Shows a dialog, takes its picture, then lets `close` end it.
ScriptedUi::DialogAnswer Picture(const QString& name, QList<Shot>* shots,
                                 ScriptedUi::DialogAnswer close = Cancel()) {
    return [=](QDialog& dialog) {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        if (SaveScreenshot(dialog, name))
            shots->append({name, DialogUnits(dialog), dialog.devicePixelRatioF(), QPoint()});
        close(dialog);
    };
}

void CheckDialogPictures(const QList<Shot>& shots, const QStringList& names) {
    QStringList taken;
    for (const Shot& shot : shots) {
        taken << shot.name;
        const Expected& expected = ExpectedFor(shot.name);
        CheckPicture(shot, expected,
                     shot.units.Size(expected.first.width(), expected.first.height()));
    }
    QCOMPARE(taken, names);
}

} // namespace

class ScreenshotTest : public QObject {
    Q_OBJECT

  private slots:
    void mainWindowWithComposeForm();
    void dialogs();
    void viewerWithMultipartMessage();
};

void ScreenshotTest::mainWindowWithComposeForm() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    CSmtpView* view = f.Start();
    SetText(view->Form(), IDC_TO, "joe@example.com");
    SetText(view->Form(), IDC_CC, "jane@example.com");
    SetText(view->Form(), IDC_SUBJECT, "Quarterly figures");
    SetText(view->Form(), IDC_MESSAGE, "Hello Joe,\n\nthe figures are attached.\n\nAnn");
    view->AddAttachment("/home/ann/figures.xls");
    view->AddAttachment("/home/ann/notes.txt");
    view->UpdateData(true);
    view->AppendLog("I2105 220 mail.example ESMTP ready\r\n250 mail.example hello\r\n");
    view->AppendLog("250 sender ok\r\n");
    view->UpdateData(false);
    const QSize frameSize(760, 620);
    f.frame->resize(frameSize);
    f.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
    QMdiSubWindow* child = f.frame->MdiArea()->currentSubWindow();
    child->move(0, 0);
    child->resize(child->sizeHint());
    QVERIFY(SaveScreenshot(*f.frame, "main_window"));

    const Shot shot{"main_window", DialogUnits(*view->Form()), f.frame->devicePixelRatioF(),
                    view->Form()->mapTo(f.frame.get(), QPoint())};
    // The form's labels and texts where its template puts them; no default button here.
    const Expected form{"main_window",
                        {},
                        {{21, 14, 12, 8}, {185, 5, 50, 8}, {43, 11, 100, 14}, {12, 166, 150, 30}},
                        {},
                        {}};
    CheckPicture(shot, form, frameSize);
    // The child window's caption, above the form, is drawn over the window area's ground.
    const QImage image = Load(shot.name);
    const QPoint childTop = child->mapTo(f.frame.get(), QPoint());
    const QRect caption(childTop * shot.ratio,
                        QSize(child->width(), shot.origin.y() - childTop.y()) * shot.ratio);
    QVERIFY(caption.height() > 0);
    const QRect area(f.frame->MdiArea()->mapTo(f.frame.get(), QPoint()),
                     f.frame->MdiArea()->size());
    const QRgb ground = image.pixel((area.bottomRight() - QPoint(4, 4)) * shot.ratio);
    int drawn = 0;
    for (int y = caption.top(); y <= caption.bottom(); ++y)
        for (int x = caption.left(); x <= caption.right(); ++x)
            if (Differs(image.pixel(x, y), ground)) ++drawn;
    QVERIFY2(drawn > caption.width() * caption.height() / 2, "the caption is blank");
}

void ScreenshotTest::dialogs() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    QList<Shot> shots;
    f.ui.AnswerDialog(Picture("mail_setup", &shots));
    f.frame->RunCommand(ID_SETUP);
    f.ui.AnswerDialog(Picture("about", &shots, PressOk()));
    f.frame->RunCommand(ID_APP_ABOUT);
    f.ui.AnswerDialog(Picture("result", &shots, PressOk()));
    ShowResult(f.frame.get(), QStringLiteral("1 1204\r\n2 38211\r\n3 512\r\n"));
    CheckDialogPictures(shots, {"mail_setup", "about", "result"});
}

void ScreenshotTest::viewerWithMultipartMessage() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    const QString path = f.WriteFile("parts.eml", kMultipartMail);
    QList<Shot> shots;
    f.ui.AnswerDialog([&](QDialog& dialog) {
        SetText(&dialog, IDC_FILE_NAME, path);
        Picture("open_mail_file", &shots, [&](QDialog&) {})(dialog);
        f.ui.AnswerDialog(Picture("viewer", &shots, PressOk()));
        Click(&dialog, IDOK);
        Click(&dialog, IDCANCEL);
    });
    f.frame->RunCommand(ID_OPEN_MAIL_FILE);
    QVERIFY(f.ui.unexpected.isEmpty());
    CheckDialogPictures(shots, {"open_mail_file", "viewer"});
}

QTEST_MAIN(ScreenshotTest)
#include "tst_screenshots.moc"
