// SPDX-License-Identifier: MIT
// Dialog units: the program's windows are laid out in them, as its dialog templates are. A
// horizontal unit is a quarter of the dialog font's average character width, a vertical unit an
// eighth of its character height.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

namespace quillet {

class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);
    explicit DialogUnits(const QWidget& widget);

    int X(int units) const { return (units * m_baseX + 2) / 4; }
    int Y(int units) const { return (units * m_baseY + 4) / 8; }
    QRect Rect(int x, int y, int width, int height) const {
        return QRect(X(x), Y(y), X(width), Y(height));
    }
    QSize Size(int width, int height) const { return QSize(X(width), Y(height)); }

    // Puts a control at its place in dialog units.
    void Place(QWidget* control, int x, int y, int width, int height) const;
    // Puts a label at its top-left point, as wide as its text.
    void PlaceLabel(QWidget* label, int x, int y) const;

  private:
    int m_baseX; // average character width in pixels
    int m_baseY; // character height in pixels
};

// Light grey background with black text, as every dialog and form of the program has; edit
// fields keep their white ground.
void ApplyDialogColours(QWidget& widget);

// Gives a control its resource number, by which the program and its tests find it.
void SetControlId(QWidget* control, int id);
template <class T> T* FindControl(const QWidget* parent, int id);

} // namespace quillet

#include <QWidget>

template <class T> T* quillet::FindControl(const QWidget* parent, int id) {
    return parent->findChild<T*>(QString::number(id));
}
