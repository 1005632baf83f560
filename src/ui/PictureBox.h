#pragma once

#include <QAbstractButton>

#include "ui/PictureArt.h"

// A picture that acts as a push button: a Tab stop that Space and Enter
// click, a push button with a Press action to assistive technology, all from
// QAbstractButton. It looks the same at rest and pressed; a double click
// counts as the one click it began with; while it has the keyboard focus a
// dotted ring inside the picture shows so.
class PictureBox final : public QAbstractButton {
    Q_OBJECT

public:
    PictureBox(const QPixmap& picture, bool sunkenBorder, QWidget* parent = nullptr);
    PictureBox(const QPixmap& picture, const QString& doubledFile, bool sunkenBorder,
               QWidget* parent = nullptr);

    const PictureArt& art() const { return art_; }
    // The copy shown at the widget's current device pixel ratio.

    QSize sizeHint() const override { return art_.size(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    PictureArt art_;
};
