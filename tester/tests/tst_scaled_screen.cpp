// SPDX-License-Identifier: MIT
// The main window on a screen with few logical pixels (QT_SCALE_FACTOR=2): its first size fits
// the screen's available area.
#include "quillet_test_support.h"

#include <QApplication>
#include <QScreen>

using namespace quillet;
using namespace quillet::test;

class ScaledScreenTest : public QObject {
    Q_OBJECT

  private slots:
    void firstSizeFitsTheAvailableArea();
};

void ScaledScreenTest::firstSizeFitsTheAvailableArea() {
    Fixture f;
    f.WriteSettings("smtp.example", "pop.example");
    f.Start();
    f.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.frame.get()));
    const QRect available = f.frame->screen()->availableGeometry();
    QVERIFY2(available.height() < 600, "the screen is not scaled");
    QVERIFY2(f.frame->frameGeometry().height() <= available.height() &&
                 f.frame->frameGeometry().width() <= available.width(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4")
                            .arg(f.frame->frameGeometry().width())
                            .arg(f.frame->frameGeometry().height())
                            .arg(available.width())
                            .arg(available.height())));
}

int main(int argc, char** argv) {
    // Before the application exists, as a user's environment sets it.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    ScaledScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scaled_screen.moc"
