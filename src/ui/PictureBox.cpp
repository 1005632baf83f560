#include "ui/PictureBox.h"

#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>

PictureBox::PictureBox(const QPixmap& picture, bool sunkenBorder, QWidget* parent)
    : QWidget(parent)
    , picture_(picture)
    , sunkenBorder_(sunkenBorder) {
    const int border = sunkenBorder_ ? 2 * borderWidth : 0;
    setFixedSize(picture_.deviceIndependentSize().toSize() + QSize(border, border));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (sunkenBorder_) {
        qDrawWinPanel(&painter, rect(), palette(), true);
        painter.drawPixmap(borderWidth, borderWidth, picture_);
    } else {
        painter.drawPixmap(0, 0, picture_);
    }
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        pressed_ = true;
}

void PictureBox::mouseDoubleClickEvent(QMouseEvent*) {
    // The second press of a double click starts nothing of its own.
    pressed_ = false;
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_)
        return;
    pressed_ = false;
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}
