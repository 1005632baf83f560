#pragma once

#include <QPixmap>
#include <QWidget>

// A picture shown at its natural size that reports clicks, optionally inside a
// two-pixel sunken 3-D border. A double click counts as the one click it began
// with.
class PictureBox : public QWidget {
    Q_OBJECT

public:
    static constexpr int borderWidth = 2;

    PictureBox(const QPixmap& picture, bool sunkenBorder, QWidget* parent = nullptr);

    const QPixmap& picture() const { return picture_; }
    bool hasSunkenBorder() const { return sunkenBorder_; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPixmap picture_;
    bool sunkenBorder_;
    bool pressed_ = false;
};
