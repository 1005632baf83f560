/*
 * Draws a fixed-size picture through PictureArt in place of QLabel's own painting.
 */
#include "ui/PictureLabel.h"

#include <QPainter>

PictureLabel::PictureLabel(const QPixmap& picture, const QString& doubledFile, QWidget* parent)
    : QLabel(parent)
    , art_(picture, doubledFile, false) {
    setPixmap(picture);
    setFixedSize(art_.size());
    setFocusPolicy(Qt::NoFocus);
    // Qt erases no background under this widget, so painting must cover all of it, as the fixed
    // size taken from art_ provides for.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    art_.paint(painter, rect(), palette(), devicePixelRatioF());
}
