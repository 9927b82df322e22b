// SPDX-License-Identifier: MIT
// CGrowLayout: keeps the controls of a window at their dialog-unit places at its first size and
// moves chosen edges with the window as it is made larger.
#pragma once

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

namespace quillet {

// How far each edge of a control follows the width (left, right) or height (top, bottom) the
// window has gained: 0 stays, 1 moves as far as the window's edge, 0.5 half as far. Neighbours
// that share a fraction on the edges that face each other keep their gap.
struct Follow {
    double left = 0, top = 0, right = 0, bottom = 0;
};
inline constexpr Follow kFill{0, 0, 1, 1};            // takes all the added room
inline constexpr Follow kDown{0, 1, 0, 1};            // stays at the bottom edge
inline constexpr Follow kDownWiden{0, 1, 1, 1};       // at the bottom edge, as wide as the window
inline constexpr Follow kHalfWiden{0, 0, 0.5, 0};     // left column: half the added width
inline constexpr Follow kHalfRight{0.5, 0, 1, 0};     // right column: the other half
inline constexpr Follow kHalfShift{0.5, 0, 0.5, 0};   // moves with the right column
inline constexpr Follow kDownCentred{0.5, 1, 0.5, 1}; // at the bottom edge, still centred

class CGrowLayout : public QLayout {
  public:
    // The window's first size is its minimum. Controls not given to the layout stay where they
    // were placed.
    CGrowLayout(QWidget* owner, QSize firstSize);
    ~CGrowLayout() override;

    // A placed control: its present geometry is its place at the first size.
    void Add(QWidget* control, Follow follow);

    QSize sizeHint() const override { return m_firstSize; }
    QSize minimumSize() const override { return m_firstSize; }
    void setGeometry(const QRect& rect) override;
    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return int(m_controls.size()); }

  private:
    struct Control {
        QLayoutItem* item;
        QRect first;
        Follow follow;
    };
    QSize m_firstSize;
    QList<Control> m_controls;
};

} // namespace quillet
