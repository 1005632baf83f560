#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>

// One line of white lettering over a soft glow, on black.
struct GlowBanner {
    QString text;
    QSize size;
    QColor glow;
    // Rows kept pure black; these edges sit against other pictures.
    int blackRowsTop = 0;
    int blackRowsBottom = 0;
    // When set, the lettering gets no larger than this text's would, so
    // pictures shown side by side share one size of lettering.
    QString sizedLike{};
};

// `font` gives family and weight; the size is chosen to fill the picture.
// At `scale` 2 the same banner comes out twice as large, drawn at that size;
// other scales give a null image.
QImage drawGlowBanner(const QFont& font, const GlowBanner& banner, int scale = 1);
