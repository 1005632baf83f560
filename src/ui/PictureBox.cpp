#include "ui/PictureBox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

// The focus ring lies this far inside the widget, on the picture's own dark
// margin, so showing it moves and covers nothing else.
constexpr int focusRingInset = PictureArt::borderWidth + 2;

// Dotted white, one pixel wide, as focus rectangles have long been drawn on
// dark ground.
void drawFocusRing(QPainter& painter, const QRect& box) {
    painter.save();
    painter.setPen(QPen(Qt::white, 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(
        box.adjusted(focusRingInset, focusRingInset, -focusRingInset - 1, -focusRingInset - 1));
    painter.restore();
}

} // namespace

PictureBox::PictureBox(const QPixmap& picture, bool sunkenBorder, QWidget* parent)
    : PictureBox(picture, QString(), sunkenBorder, parent) {}

PictureBox::PictureBox(const QPixmap& picture, const QString& doubledFile, bool sunkenBorder,
                       QWidget* parent)
    : QAbstractButton(parent)
    , art_(picture, doubledFile, sunkenBorder) {
    setFixedSize(art_.size());
    // Tab only: a click keeps the focus where it was, so the mouse never
    // shows the keyboard's focus ring.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    art_.paint(painter, rect(), palette(), devicePixelRatioF());
    if (hasFocus())
        drawFocusRing(painter, rect());
}

void PictureBox::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click starts nothing of its own.
    event->accept();
}

void PictureBox::keyPressEvent(QKeyEvent* event) {
    // Space is the button's own; Enter clicks it too, as it does a dialog's
    // buttons. Holding the key down starts one click, not one per repeat.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (enter && plain) {
        if (!event->isAutoRepeat())
            click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}
