#include "ui/PictureBox.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

// From a ratio of 1.5 up the doubled copy is nearer to what the screen needs.
constexpr qreal doubledFromRatio = 1.5;

// The sunken 3-D edge as qDrawWinPanel draws it: two rings of one pixel, dark
// over light outside, shadow over midlight inside. Filled rectangles rather
// than its lines, which stay one device pixel thin at any ratio; these grow
// with the screen's pixels like the picture inside them.
void drawSunkenEdge(QPainter& painter, const QRect& box, const QPalette& palette) {
    const auto ring = [&painter](const QRect& r, const QColor& upperLeft,
                                 const QColor& lowerRight) {
        painter.fillRect(r.left(), r.top(), r.width() - 1, 1, upperLeft);
        painter.fillRect(r.left(), r.top(), 1, r.height() - 1, upperLeft);
        painter.fillRect(r.left(), r.bottom(), r.width(), 1, lowerRight);
        painter.fillRect(r.right(), r.top(), 1, r.height(), lowerRight);
    };
    ring(box, palette.dark().color(), palette.light().color());
    ring(box.adjusted(1, 1, -1, -1), palette.shadow().color(), palette.midlight().color());
}
static_assert(PictureBox::borderWidth == 2, "the edge is two rings of one pixel");

} // namespace

PictureBox::PictureBox(const QPixmap& picture, bool sunkenBorder, QWidget* parent)
    : PictureBox(picture, QPixmap(), sunkenBorder, parent) {}

PictureBox::PictureBox(const QPixmap& picture, const QPixmap& doubled, bool sunkenBorder,
                       QWidget* parent)
    : QWidget(parent)
    , picture_(picture)
    , sunkenBorder_(sunkenBorder) {
    const QSize natural = picture_.deviceIndependentSize().toSize();
    // Another size would move the picture's pixels against the window's.
    if (!doubled.isNull() && doubled.size() == natural * 2) {
        doubled_ = doubled;
        doubled_.setDevicePixelRatio(2);
    }
    const int border = sunkenBorder_ ? 2 * borderWidth : 0;
    setFixedSize(natural + QSize(border, border));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Chosen at every paint, so a window moved to a screen of another ratio picks
// the other copy with the repaint that move brings anyway.
const QPixmap& PictureBox::picture() const {
    return !doubled_.isNull() && devicePixelRatioF() >= doubledFromRatio ? doubled_ : picture_;
}

void PictureBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap& shown = picture();
    // Pixel for pixel where the ratios agree; elsewhere smoothing beats
    // repeating every second row and column.
    painter.setRenderHint(QPainter::SmoothPixmapTransform,
                          shown.devicePixelRatio() != devicePixelRatioF());
    if (sunkenBorder_) {
        drawSunkenEdge(painter, rect(), palette());
        painter.drawPixmap(borderWidth, borderWidth, shown);
    } else {
        painter.drawPixmap(0, 0, shown);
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
