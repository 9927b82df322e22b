// SPDX-License-Identifier: MIT
// Dialog-unit layout, the grey dialog colours and control ids: shared by the compose form and
// every dialog, so it stands apart from both.
#include "dialog_units.h"

#include <QFontMetrics>

#include <QLabel>
#include <QPalette>
#include <QWidget>
#include <algorithm>

namespace quillet {

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average width of the 52 Latin letters, as the dialog manager measured it.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_baseX = std::max(1, (metrics.horizontalAdvance(letters) / 26 + 1) / 2);
    m_baseY = std::max(1, metrics.height());
}

DialogUnits::DialogUnits(const QWidget& widget) : DialogUnits(widget.font()) {}

void DialogUnits::Place(QWidget* control, int x, int y, int width, int height) const {
    control->setGeometry(Rect(x, y, width, height));
}

void DialogUnits::PlaceLabel(QWidget* label, int x, int y) const {
    label->move(X(x), Y(y));
    label->resize(label->sizeHint().width(), Y(8));
}

void ApplyDialogColours(QWidget& widget) {
    QPalette palette = widget.palette();
    const QColor grey(192, 192, 192);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, grey);
        palette.setColor(group, QPalette::Button, grey);
        palette.setColor(group, QPalette::WindowText, Qt::black);
        palette.setColor(group, QPalette::ButtonText, Qt::black);
        palette.setColor(group, QPalette::Text, Qt::black);
        palette.setColor(group, QPalette::Base, Qt::white);
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, grey);
    palette.setColor(QPalette::Disabled, QPalette::Button, grey);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

void SetControlId(QWidget* control, int id) {
    control->setObjectName(QString::number(id));
    control->setProperty("controlId", id);
}

} // namespace quillet
