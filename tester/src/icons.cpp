// SPDX-License-Identifier: MIT
// The program's pictures, drawn in code so the program carries no image files.
#include "icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace quillet {

namespace {

// Paints the program icon and the toolbar pictures with QPainter on transparent pixmaps, which are
// cleared first because a new QPixmap holds undefined pixels. The program icon is 32 pixels
// square, a toolbar picture 16. ToolbarIcon asks the desktop theme first and hands over the result
// of DrawnToolbarIcon as the fall-back. Shapes are layered, so a later one hides what lies under
// it and the order of the draw calls is part of the picture.
QPixmap Blank(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Draws a sheet with its top right corner folded, in the caller's pen, and leaves the brush white,
// so a caller sets its own before the next shape. The fold is 4 wide and high whatever the size of
// r: QRectF(3.5, 1.5, 9, 13) is cut from (8.5, 1.5) to (12.5, 5.5).
void Page(QPainter& p, QRectF r) {
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - 4, r.top());
    path.lineTo(r.right(), r.top() + 4);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(path);
    p.drawLine(QPointF(r.right() - 4, r.top()), QPointF(r.right() - 4, r.top() + 4));
    p.drawLine(QPointF(r.right() - 4, r.top() + 4), QPointF(r.right(), r.top() + 4));
}

} // namespace

QIcon ProgramIcon() {
    QPixmap pixmap = Blank(32);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // An envelope with a quill across it.
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(QColor(255, 255, 224));
    p.drawRect(QRectF(2.5, 9.5, 27, 18));
    p.drawLine(QPointF(2.5, 9.5), QPointF(16, 20));
    p.drawLine(QPointF(29.5, 9.5), QPointF(16, 20));
    QPainterPath quill;
    // The second curve returns to (8, 30), which closes the blade for filling.
    quill.moveTo(8, 30);
    quill.cubicTo(14, 18, 22, 8, 30, 2);
    quill.cubicTo(26, 12, 18, 22, 8, 30);
    p.setBrush(QColor(0, 0, 128));
    p.setPen(QPen(QColor(0, 0, 128), 1));
    p.drawPath(quill);
    return QIcon(pixmap);
}

// The theme names are looked up by the button's number, so their order must match ToolButton:
// kAbout is 7 and gives "help-about". A new button needs its name at the same position.
QIcon ToolbarIcon(ToolButton button) {
    // The desktop theme's picture where it has one; the program's own drawing otherwise.
    static const char* const kThemeNames[] = {"document-new",   "document-open", "document-save",
                                              "edit-cut",       "edit-copy",     "edit-paste",
                                              "document-print", "help-about"};
    return QIcon::fromTheme(QLatin1String(kThemeNames[int(button)]), DrawnToolbarIcon(button));
}

QIcon DrawnToolbarIcon(ToolButton button) {
    QPixmap pixmap = Blank(16);
    QPainter p(&pixmap);
    p.setPen(QPen(Qt::black, 1));
    switch (button) {
    case ToolButton::kNew:
        Page(p, QRectF(3.5, 1.5, 9, 13));
        break;
    case ToolButton::kOpen:
        p.setBrush(QColor(255, 255, 0));
        p.drawRect(QRectF(1.5, 5.5, 11, 8));
        p.setBrush(QColor(128, 128, 0));
        p.drawPolygon(QPolygonF(
            {QPointF(1.5, 13.5), QPointF(4.5, 8.5), QPointF(14.5, 8.5), QPointF(12.5, 13.5)}));
        break;
    case ToolButton::kSave:
        p.setBrush(QColor(0, 0, 128));
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4.5, 1.5, 7, 5));
        p.setBrush(QColor(192, 192, 192));
        p.drawRect(QRectF(4.5, 9.5, 7, 5));
        break;
    case ToolButton::kCut:
        p.drawLine(QPointF(5, 1), QPointF(10, 10));
        p.drawLine(QPointF(11, 1), QPointF(6, 10));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(2.5, 10.5, 4, 4));
        p.drawEllipse(QRectF(9.5, 10.5, 4, 4));
        break;
    case ToolButton::kCopy:
        Page(p, QRectF(1.5, 1.5, 8, 10));
        // The second sheet lies 5 right and 3 down of the first, and its white fill hides the
        // overlap.
        Page(p, QRectF(6.5, 4.5, 8, 10));
        break;
    case ToolButton::kPaste:
        p.setBrush(QColor(128, 64, 0));
        p.drawRect(QRectF(1.5, 2.5, 10, 12));
        p.setBrush(QColor(192, 192, 192));
        p.drawRect(QRectF(4.5, 1.5, 4, 2));
        Page(p, QRectF(7.5, 6.5, 7, 8));
        break;
    case ToolButton::kPrint:
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4.5, 1.5, 7, 5));
        p.setBrush(QColor(192, 192, 192));
        p.drawRect(QRectF(1.5, 6.5, 13, 6));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4.5, 10.5, 7, 4));
        break;
    case ToolButton::kAbout: {
        p.setBrush(QColor(0, 0, 128));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        QFont font = p.font();
        font.setBold(true);
        font.setPixelSize(11);
        p.setFont(font);
        // Text is drawn with the pen, which was switched off above to keep the disc free of an
        // outline.
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    }
    return QIcon(pixmap);
}

} // namespace quillet
