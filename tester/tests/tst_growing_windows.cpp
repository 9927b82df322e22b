// SPDX-License-Identifier: MIT
// Result, the viewer and the compose form made larger by the user: the texts take the added room,
// the fields widen, the buttons keep to the bottom edge, nothing overlaps, and below the first
// size the controls are back at their first places.
#include "quillet_test_support.h"

#include "mail_samples.h"

#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>

#include <functional>
#include <vector>

using namespace quillet;
using namespace quillet::test;

namespace {

enum class Opens { kResult, kViewer, kCompose };

struct Window {
    const char* name;
    Opens opens;
    QSize first;               // in dialog units
    int text;                  // takes all the added room
    QRect textPlace;           // at the first size, in dialog units
    std::vector<int> bottom;   // keep their height and move down with the bottom edge
    std::vector<int> right;    // their right edge moves with the window's, and they widen
    std::vector<int> widening; // single-line fields: they stay at the left and widen
};

const Window kWindows[] = {
    {"result", Opens::kResult, {266, 148}, IDC_RESULT, {5, 10, 251, 105}, {IDOK, IDCANCEL}, {}, {}},
    {"viewer",
     Opens::kViewer,
     {377, 218},
     IDC_MESSAGE,
     {7, 76, 363, 116},
     {IDOK, IDC_GET_PART_HEADERS, IDC_GET_HEADER_FIELD, IDC_GET_HEADER_TYPE, IDC_GET_PARM_VALUE},
     {IDC_LIST, IDC_DECODE_NESTED},
     {IDC_FROM, IDC_TO, IDC_SUBJECT, IDC_DATE}},
    {"compose",
     Opens::kCompose,
     {318, 231},
     IDC_MESSAGE,
     {11, 90, 274, 65},
     {IDC_MAIL_LOG},
     {IDC_LIST},
     {IDC_TO, IDC_CC, IDC_BCC, IDC_SUBJECT}},
};

const QSize kAdded(150, 100);

// The places of the controls of one window, by their child object.
using Places = QHash<const QWidget*, QRect>;

Places PlacesIn(const QWidget* controls) {
    Places places;
    for (const QWidget* child : controls->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisibleTo(controls)) places.insert(child, child->geometry());
    return places;
}

QRect Place(const QWidget* controls, int id) {
    const QWidget* control = Find<QWidget>(controls, id);
    return control ? control->geometry() : QRect();
}

QString Name(const QWidget* control) {
    return QStringLiteral("%1 \"%2\"")
        .arg(control->metaObject()->className(), control->objectName());
}

// `sized` is the widget that takes the window's size (the dialog, or the form in its window);
// `resizeTo` asks for a size of it as the user would, by the window's edge.
void CheckGrowth(const Window& window, QWidget* sized, const std::function<void(QSize)>& resizeTo) {
    const DialogUnits units(*sized);
    const QSize first = units.Size(window.first.width(), window.first.height());
    QCOMPARE(sized->size(), first);
    const QRect place = window.textPlace;
    QCOMPARE(Place(sized, window.text),
             units.Rect(place.x(), place.y(), place.width(), place.height()));
    const Places before = PlacesIn(sized);

    resizeTo(first + kAdded);
    QTRY_COMPARE(sized->size(), first + kAdded);
    const Places after = PlacesIn(sized);
    const QRect text = Place(sized, window.text);
    const QSize grown = text.size() - before.value(Find<QWidget>(sized, window.text)).size();
    QVERIFY2(qAbs(grown.width() - kAdded.width()) <= 2 &&
                 qAbs(grown.height() - kAdded.height()) <= 2,
             qPrintable(
                 QStringLiteral("the text grew by %1x%2").arg(grown.width()).arg(grown.height())));
    for (const int id : window.bottom) {
        const QWidget* control = Find<QWidget>(sized, id);
        const QRect was = before.value(control), is = after.value(control);
        QVERIFY2(qAbs(is.top() - was.top() - kAdded.height()) <= 1 && is.height() == was.height(),
                 qPrintable(Name(control)));
        QVERIFY2(is.top() > text.bottom(), qPrintable(Name(control) + " is not below the text"));
    }
    for (const int id : window.right) {
        const QWidget* control = Find<QWidget>(sized, id);
        const QRect was = before.value(control), is = after.value(control);
        QVERIFY2(qAbs(is.right() - was.right() - kAdded.width()) <= 1 && is.width() > was.width(),
                 qPrintable(Name(control)));
    }
    for (const int id : window.widening) {
        const QWidget* control = Find<QWidget>(sized, id);
        const QRect was = before.value(control), is = after.value(control);
        QVERIFY2(is.left() == was.left() && is.width() > was.width() + kAdded.width() / 4 &&
                     is.height() == was.height(),
                 qPrintable(Name(control)));
    }
    // Inside the window, and no two controls overlap that did not at the first size.
    for (auto one = after.cbegin(); one != after.cend(); ++one) {
        QVERIFY2(sized->rect().contains(one.value()), qPrintable(Name(one.key())));
        for (auto other = std::next(one); other != after.cend(); ++other) {
            const bool overlapped = before.value(one.key()).intersects(before.value(other.key()));
            QVERIFY2(overlapped || !one.value().intersects(other.value()),
                     qPrintable(Name(one.key()) + " overlaps " + Name(other.key())));
        }
    }

    // Never smaller than the first size: every control is back at its first place.
    resizeTo(first - QSize(60, 40));
    QTRY_COMPARE(sized->size(), first);
    QCOMPARE(PlacesIn(sized), before);
}

} // namespace

class GrowingWindowsTest : public QObject {
    Q_OBJECT

  private slots:
    void textsTakeTheAddedRoom_data();
    void textsTakeTheAddedRoom();
};

void GrowingWindowsTest::textsTakeTheAddedRoom_data() {
    QTest::addColumn<int>("row");
    for (int row = 0; row < int(std::size(kWindows)); ++row)
        QTest::newRow(kWindows[row].name) << row;
}

void GrowingWindowsTest::textsTakeTheAddedRoom() {
    QFETCH(int, row);
    const Window& window = kWindows[row];
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    bool checked = false;
    // A dialog as the user drags its corner, then closed.
    const ScriptedUi::DialogAnswer dialogAnswer = [&](QDialog& dialog) {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        CheckGrowth(window, &dialog, [&](QSize size) { dialog.resize(size); });
        checked = true;
        Click(&dialog, IDOK);
    };
    switch (window.opens) {
    case Opens::kResult:
        f.ui.AnswerDialog(dialogAnswer);
        ShowResult(nullptr, QStringLiteral("1 1204\r\n2 38211\r\n3 512\r\n"));
        break;
    case Opens::kViewer: {
        f.Start();
        const QString path = f.WriteFile("parts.eml", kMultipartMail);
        f.ui.AnswerDialog([&](QDialog& open) {
            SetText(&open, IDC_FILE_NAME, path);
            f.ui.AnswerDialog(dialogAnswer);
            Click(&open, IDOK);
            Click(&open, IDCANCEL);
        });
        f.frame->RunCommand(ID_OPEN_MAIL_FILE);
        break;
    }
    case Opens::kCompose: {
        CSmtpView* view = f.Start();
        f.frame->resize(1200, 900);
        f.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
        QMdiSubWindow* child = f.frame->MdiArea()->currentSubWindow();
        child->move(0, 0);
        // The window fits its form at first: nothing to scroll.
        QVERIFY(!view->horizontalScrollBar()->isVisible());
        QVERIFY(!view->verticalScrollBar()->isVisible());
        // The child window grows by as much as the form is to grow.
        CheckGrowth(window, view->Form(), [&](QSize size) {
            child->resize(child->size() + size - view->Form()->size());
        });
        checked = true;
        // Below the first size the form scrolls.
        QTRY_VERIFY(view->verticalScrollBar()->isVisible());
        break;
    }
    }
    QVERIFY(checked);
    QVERIFY(f.ui.unexpected.isEmpty());
}

QTEST_MAIN(GrowingWindowsTest)
#include "tst_growing_windows.moc"
