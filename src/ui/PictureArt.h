#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

class QPainter;
class QPalette;
class QRect;

// A picture shown at its natural size, optionally inside a two-pixel sunken
// 3-D border. A copy drawn at twice the size takes the picture's place on
// screens with two or so device pixels to the pixel, where the picture itself
// would be enlarged and soft.
class PictureArt {
public:
    static constexpr int borderWidth = 2;

    // `doubledFile` holds the copy drawn at twice the size. It is read only
    // once a screen needs it, and used only if it is exactly twice as large.
    PictureArt(const QPixmap& picture, const QString& doubledFile, bool sunkenBorder);

    // The picture and its border, in device-independent pixels.
    QSize size() const;
    bool hasSunkenBorder() const { return sunkenBorder_; }
    // The copy shown at `ratio` device pixels to the pixel.
    const QPixmap& pictureFor(qreal ratio) const;

    void paint(QPainter& painter, const QRect& box, const QPalette& palette, qreal ratio) const;

private:
    QPixmap picture_;
    QString doubledFile_;
    mutable QPixmap doubled_;
    mutable bool doubledRead_ = false;
    bool sunkenBorder_;
};
