#include "GlowBanner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <QPainter>
#include <QPainterPath>
#include <QRect>
#include <QTransform>

namespace {

// How the glow spreads: grow the letters, then soften them with repeated box
// blurs (close to a gaussian). Integer arithmetic only, so every run matches.
struct Spread {
    int grow;
    std::array<int, 3> blurRadii;
};
constexpr Spread spreadAt1x{1, {2, 2, 2}};
// At 2x every length doubles, but a box's spread (the square root of
// r(r+1)/3) grows slower than its radius: three passes of 4 leave the halo 9 %
// tighter than the 1x one drawn twice as large, 4, 4, 5 only 1.4 %.
constexpr Spread spreadAt2x{2, {4, 4, 5}};
// Blurring thins the glow out; boost it so it reads as a halo, not a smudge.
constexpr int glowGainPercent = 190;
// Keep the lettering this far (in 1x pixels) from the edges so the glow fades
// out unclipped. At 2x the reach is one pixel longer than twice this; what is
// left of the glow at the edges is still fainter than at 1x (a few of 255).
constexpr int glowReach =
    spreadAt1x.grow + spreadAt1x.blurRadii[0] + spreadAt1x.blurRadii[1] + spreadAt1x.blurRadii[2];

struct Plane {
    int width = 0;
    int height = 0;
    std::vector<int> values;

    int& at(int x, int y) { return values[static_cast<std::size_t>(y * width + x)]; }
    int at(int x, int y) const { return values[static_cast<std::size_t>(y * width + x)]; }
};

int mul255(int a, int b) {
    return (a * b + 127) / 255;
}

// The text at the largest size whose ink fits `area`, centred there. Font sizes
// come in whole pixels; laying out large and scaling the outline down gives the
// in-between sizes too. The shift is rounded so the baseline lands on a pixel edge.
qreal fittingScale(const QFont& font, const QString& text, const QRect& area) {
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF ink = path.boundingRect();
    return std::min(area.width() / ink.width(), area.height() / ink.height());
}

QPainterPath fittedText(QFont font, const QString& text, const QString& sizedLike,
                        const QRect& area) {
    font.setPixelSize(256);
    qreal scale = fittingScale(font, text, area);
    if (!sizedLike.isEmpty())
        scale = std::min(scale, fittingScale(font, sizedLike, area));
    QPainterPath path;
    path.addText(0, 0, font, text);
    path = QTransform::fromScale(scale, scale).map(path);
    const QPointF shift = QRectF(area).center() - path.boundingRect().center();
    return path.translated(std::round(shift.x()), std::round(shift.y()));
}

Plane coverageOf(const QPainterPath& path, QSize size) {
    QImage mask(size, QImage::Format_Alpha8);
    mask.fill(Qt::transparent);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path, Qt::black);
    }
    Plane plane{size.width(), size.height(),
                std::vector<int>(static_cast<std::size_t>(size.width() * size.height()))};
    for (int y = 0; y < size.height(); ++y) {
        const uchar* line = mask.constScanLine(y);
        for (int x = 0; x < size.width(); ++x)
            plane.at(x, y) = line[x];
    }
    return plane;
}

// One pass along rows (horizontal) or columns; outside the picture counts as 0.
template <typename Combine>
Plane filterLine(const Plane& in, int radius, bool horizontal, Combine combine) {
    Plane out = in;
    const int length = horizontal ? in.width : in.height;
    const int lines = horizontal ? in.height : in.width;
    for (int line = 0; line < lines; ++line) {
        for (int i = 0; i < length; ++i) {
            const int from = std::max(0, i - radius);
            const int to = std::min(length - 1, i + radius);
            int acc = 0;
            for (int j = from; j <= to; ++j)
                acc = combine(acc, horizontal ? in.at(j, line) : in.at(line, j));
            if (horizontal)
                out.at(i, line) = acc;
            else
                out.at(line, i) = acc;
        }
    }
    return out;
}

Plane grow(const Plane& in, int radius) {
    const auto maxOf = [](int a, int b) { return std::max(a, b); };
    return filterLine(filterLine(in, radius, true, maxOf), radius, false, maxOf);
}

Plane boxBlur(const Plane& in, int radius) {
    const int span = 2 * radius + 1;
    const auto sum = [](int a, int b) { return a + b; };
    Plane out = filterLine(in, radius, true, sum);
    for (int& v : out.values)
        v = (v + span / 2) / span;
    out = filterLine(out, radius, false, sum);
    for (int& v : out.values)
        v = (v + span / 2) / span;
    return out;
}

} // namespace

QImage drawGlowBanner(const QFont& font, const GlowBanner& banner, int scale) {
    if (scale != 1 && scale != 2)
        return {};
    const Spread& spread = scale == 1 ? spreadAt1x : spreadAt2x;
    // Laid out in 1x pixels and only then enlarged, so that every scale puts
    // the lettering in the same place and at the same size.
    const QRect usable(0, banner.blackRowsTop, banner.size.width(),
                       banner.size.height() - banner.blackRowsTop - banner.blackRowsBottom);
    const QRect textArea = usable.adjusted(glowReach, glowReach, -glowReach, -glowReach);
    const QPainterPath outline =
        QTransform::fromScale(scale, scale)
            .map(fittedText(font, banner.text, banner.sizedLike, textArea));
    const QSize size = banner.size * scale;

    const Plane text = coverageOf(outline, size);
    Plane glow = grow(text, spread.grow);
    for (int radius : spread.blurRadii)
        glow = boxBlur(glow, radius);

    QImage image(size, QImage::Format_RGB888);
    image.fill(Qt::black);
    const int glowRgb[3] = {banner.glow.red(), banner.glow.green(), banner.glow.blue()};
    for (int y = usable.top() * scale; y < (usable.bottom() + 1) * scale; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            const int halo = std::min(255, (glow.at(x, y) * glowGainPercent + 50) / 100);
            const int ink = text.at(x, y);
            for (int c = 0; c < 3; ++c) {
                const int under = mul255(glowRgb[c], halo);
                line[x * 3 + c] = static_cast<uchar>(under + mul255(255 - under, ink));
            }
        }
    }
    return image;
}
