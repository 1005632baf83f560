#include "BotIcon.h"

#include <limits>

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

// The design is laid out on a 32-unit grid so that at 32 x 32 the straight
// edges fall on pixel boundaries; larger sizes just scale it.
constexpr double grid = 32.0;

// The 16-colour palette. Every fill below uses one of these exactly, so only
// the antialiased edges need rounding to the nearest entry.
constexpr std::array<QRgb, 16> palette = {
    qRgb(0, 0, 0),       // under the mask
    qRgb(255, 255, 255), // glints, arrow
    qRgb(22, 30, 46),    // outlines, visor
    qRgb(78, 92, 116),   // steel, shadow
    qRgb(112, 128, 152), // steel, dark
    qRgb(150, 166, 188), // steel
    qRgb(200, 212, 226), // steel, light
    qRgb(40, 214, 255),  // eyes
    qRgb(0, 112, 168),   // eyes, rim
    qRgb(232, 52, 40),   // antenna light
    qRgb(128, 22, 20),   // antenna light, rim
    qRgb(58, 196, 72),   // badge
    qRgb(18, 104, 40),   // badge, rim
    qRgb(164, 236, 156), // badge, light
    qRgb(48, 54, 66),    // mouth
    qRgb(250, 200, 48),  // status light
};

QColor colour(int index) {
    return QColor::fromRgb(palette[static_cast<std::size_t>(index)]);
}

void fillRounded(QPainter& p, const QRectF& r, double radius, int index) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, colour(index));
}

void fillCircle(QPainter& p, QPointF centre, double radius, int index) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    p.fillPath(path, colour(index));
}

void paintDesign(QPainter& p) {
    // Antenna: stem, then the light on top.
    p.fillRect(QRectF(14, 4, 4, 5), colour(2));
    p.fillRect(QRectF(15, 4, 2, 5), colour(4));
    fillCircle(p, {16, 4}, 3.5, 2);
    fillCircle(p, {16, 4}, 2.5, 10);
    fillCircle(p, {16, 4}, 1.8, 9);
    p.fillRect(QRectF(15, 2, 1, 1), colour(1));

    // Ears.
    for (double x : {1.0, 27.0}) {
        fillRounded(p, QRectF(x, 12, 4, 10), 1.5, 2);
        fillRounded(p, QRectF(x + 1, 13, 2, 8), 0.5, 4);
    }

    // Head, with a darker lower band for a little depth.
    fillRounded(p, QRectF(3, 8, 26, 21), 5, 2);
    fillRounded(p, QRectF(4, 9, 24, 19), 4, 5);
    p.save();
    QPainterPath face;
    face.addRoundedRect(QRectF(4, 9, 24, 19), 4, 4);
    p.setClipPath(face);
    p.fillRect(QRectF(4, 9, 24, 2), colour(6));
    p.fillRect(QRectF(4, 25, 24, 3), colour(4));
    p.restore();

    // Visor with two eyes.
    fillRounded(p, QRectF(7, 12, 18, 9), 3, 2);
    for (double x : {12.0, 20.0}) {
        fillCircle(p, {x, 16.5}, 2.5, 8);
        fillCircle(p, {x, 16.5}, 1.5, 7);
        p.fillRect(QRectF(x - 1, 15, 1, 1), colour(1));
    }

    // Mouth grille.
    p.fillRect(QRectF(10, 23, 10, 3), colour(14));
    for (double x : {12.0, 14.0, 16.0, 18.0})
        p.fillRect(QRectF(x, 23, 1, 3), colour(3));
    // Status light.
    p.fillRect(QRectF(5, 22, 2, 2), colour(15));

    // Badge: an up arrow in a green disc, overlapping the lower right.
    fillCircle(p, {24, 24}, 7.5, 12);
    fillCircle(p, {24, 24}, 6.5, 11);
    QPainterPath arc;
    arc.addEllipse(QPointF(24, 24), 6.5, 6.5);
    p.save();
    p.setClipPath(arc);
    fillCircle(p, {22.5, 22.5}, 5.5, 13);
    fillCircle(p, {24.5, 24.5}, 5.5, 11);
    p.restore();
    const QPolygonF arrow({{24, 18}, {29, 23}, {26, 23}, {26, 29}, {22, 29}, {22, 23}, {19, 23}});
    QPainterPath arrowPath;
    arrowPath.addPolygon(arrow);
    arrowPath.closeSubpath();
    p.fillPath(arrowPath, colour(1));
}

int nearestPaletteIndex(QRgb rgb) {
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    // Index 0 means "see-through", so opaque pixels start from 1 (2 is the
    // outline colour, close enough to black for anything dark).
    for (int i = 1; i < static_cast<int>(palette.size()); ++i) {
        const QRgb p = palette[static_cast<std::size_t>(i)];
        const int dr = qRed(rgb) - qRed(p);
        const int dg = qGreen(rgb) - qGreen(p);
        const int db = qBlue(rgb) - qBlue(p);
        // Weighted towards green, roughly how the eye ranks differences.
        const int distance = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

} // namespace

QImage drawBotIcon(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side / grid, side / grid);
    paintDesign(p);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

Icon16 botIcon16() {
    const QImage image = drawBotIcon(Icon16::side);
    Icon16 icon;
    icon.palette = palette;
    for (int y = 0; y < Icon16::side; ++y) {
        for (int x = 0; x < Icon16::side; ++x) {
            const QRgb pixel = image.pixel(x, y);
            const auto at = static_cast<std::size_t>(y * Icon16::side + x);
            // Half-covered edge pixels go solid; the mask has no in-between.
            icon.transparent[at] = qAlpha(pixel) < 128;
            icon.pixels[at] =
                icon.transparent[at] ? 0 : static_cast<std::uint8_t>(nearestPaletteIndex(pixel));
        }
    }
    return icon;
}
