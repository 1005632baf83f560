#include "ui/PictureArt.h"

#include <QPainter>
#include <QPalette>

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
static_assert(PictureArt::borderWidth == 2, "the edge is two rings of one pixel");

} // namespace

PictureArt::PictureArt(const QPixmap& picture, const QString& doubledFile, bool sunkenBorder)
    : picture_(picture)
    , doubledFile_(doubledFile)
    , sunkenBorder_(sunkenBorder) {}

QSize PictureArt::size() const {
    const int border = sunkenBorder_ ? 2 * borderWidth : 0;
    return picture_.deviceIndependentSize().toSize() + QSize(border, border);
}

// Chosen at every paint, so a window moved to a screen of another ratio picks
// the other copy with the repaint that move brings anyway.
const QPixmap& PictureArt::pictureFor(qreal ratio) const {
    if (doubledFile_.isEmpty() || ratio < doubledFromRatio)
        return picture_;
    if (!doubledRead_) {
        doubledRead_ = true;
        QPixmap doubled(doubledFile_);
        // Another size would move the picture's pixels against the window's.
        if (doubled.size() == picture_.deviceIndependentSize().toSize() * 2) {
            doubled.setDevicePixelRatio(2);
            doubled_ = doubled;
        }
    }
    return doubled_.isNull() ? picture_ : doubled_;
}

void PictureArt::paint(QPainter& painter, const QRect& box, const QPalette& palette,
                       qreal ratio) const {
    const QPixmap& shown = pictureFor(ratio);
    // Pixel for pixel where the ratios agree; elsewhere smoothing beats
    // repeating every second row and column.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, shown.devicePixelRatio() != ratio);
    if (sunkenBorder_) {
        drawSunkenEdge(painter, box, palette);
        painter.drawPixmap(box.left() + borderWidth, box.top() + borderWidth, shown);
    } else {
        painter.drawPixmap(box.topLeft(), shown);
    }
}
