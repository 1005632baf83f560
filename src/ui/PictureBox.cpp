#include "ui/PictureBox.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/AccessiblePictureBox.h"
#include "ui/Artwork.h"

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

// The focus ring lies this far inside the widget, on the picture's own dark
// margin, so showing it moves and covers nothing else.
constexpr int focusRingInset = PictureBox::borderWidth + 2;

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
    : QWidget(parent)
    , picture_(picture)
    , doubledFile_(doubledFile)
    , sunkenBorder_(sunkenBorder) {
    const int border = sunkenBorder_ ? 2 * borderWidth : 0;
    setFixedSize(picture_.deviceIndependentSize().toSize() + QSize(border, border));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    static const bool accessibleFactoryInstalled = [] {
        QAccessible::installFactory(accessiblePictureBox);
        return true;
    }();
    (void)accessibleFactoryInstalled;
}

// Tab only: a click keeps the focus where it was, so the mouse never shows
// the keyboard's focus ring.
void PictureBox::makeButton() {
    button_ = true;
    setFocusPolicy(Qt::TabFocus);
}

void PictureBox::click() {
    emit clicked();
}

// Chosen at every paint, so a window moved to a screen of another ratio picks
// the other copy with the repaint that move brings anyway.
const QPixmap& PictureBox::picture() const {
    if (doubledFile_.isEmpty() || devicePixelRatioF() < doubledFromRatio)
        return picture_;
    if (!doubledRead_) {
        doubledRead_ = true;
        QPixmap doubled = artworkPixmap(doubledFile_);
        // Another size would move the picture's pixels against the window's.
        if (doubled.size() == picture_.deviceIndependentSize().toSize() * 2) {
            doubled.setDevicePixelRatio(2);
            doubled_ = doubled;
        }
    }
    return doubled_.isNull() ? picture_ : doubled_;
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
    if (hasFocus())
        drawFocusRing(painter, rect());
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

void PictureBox::keyPressEvent(QKeyEvent* event) {
    const bool activates = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                           event->key() == Qt::Key_Enter;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!button_ || !activates || !plain) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Holding the key down starts one click, not one per repeat.
    if (!event->isAutoRepeat())
        click();
}

void PictureBox::focusInEvent(QFocusEvent* event) {
    update();
    QWidget::focusInEvent(event);
}

void PictureBox::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}
