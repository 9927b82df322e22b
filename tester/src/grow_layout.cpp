// SPDX-License-Identifier: MIT
// The layout that lets the dialogs and the compose form grow: each control's first place plus
// the share of the added size its edges follow.
#include "grow_layout.h"

#include <QWidget>

#include <cmath>

namespace quillet {

CGrowLayout::CGrowLayout(QWidget* owner, QSize firstSize) : QLayout(owner), m_firstSize(firstSize) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

CGrowLayout::~CGrowLayout() {
    for (const Control& control : m_controls)
        delete control.item;
}

void CGrowLayout::Add(QWidget* control, Follow follow) {
    addChildWidget(control);
    m_controls.append({new QWidgetItem(control), control->geometry(), follow});
    invalidate();
}

void CGrowLayout::addItem(QLayoutItem* item) {
    // An item given without a place stays where it is.
    m_controls.append({item, item->geometry(), Follow{}});
}

QLayoutItem* CGrowLayout::itemAt(int index) const {
    return index >= 0 && index < m_controls.size() ? m_controls[index].item : nullptr;
}

QLayoutItem* CGrowLayout::takeAt(int index) {
    if (index < 0 || index >= m_controls.size()) return nullptr;
    return m_controls.takeAt(index).item;
}

void CGrowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    // Below the first size nothing moves: the window then cuts the controls off (or scrolls).
    const QSize added = (rect.size() - m_firstSize).expandedTo(QSize(0, 0));
    // Every edge with the same share moves by the same rounded amount, so gaps stay exact.
    auto share = [](double fraction, int room) { return int(std::lround(fraction * room)); };
    for (const Control& control : m_controls) {
        const Follow& f = control.follow;
        const QRect place =
            control.first.adjusted(share(f.left, added.width()), share(f.top, added.height()),
                                   share(f.right, added.width()), share(f.bottom, added.height()));
        // Straight to the widget: an item would bound it by its size hint and policy.
        if (QWidget* widget = control.item->widget())
            widget->setGeometry(place.translated(rect.topLeft()));
        else
            control.item->setGeometry(place.translated(rect.topLeft()));
    }
}

} // namespace quillet
