#pragma once

#include <QLabel>

#include "ui/PictureArt.h"

// A picture that only shows: a label holding its pixmap, so assistive
// technology reads it as an image by its accessible name, painted as the
// clickable pictures are, with the doubled copy where the screen needs it.
class PictureLabel final : public QLabel {
    Q_OBJECT

public:
    PictureLabel(const QPixmap& picture, const QString& doubledFile, QWidget* parent = nullptr);

    const PictureArt& art() const { return art_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PictureArt art_;
};
