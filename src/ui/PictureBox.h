#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

// A picture shown at its natural size that reports clicks, optionally inside a
// two-pixel sunken 3-D border. A double click counts as the one click it began
// with. A copy drawn at twice the size takes the picture's place on screens
// with two or so device pixels to the pixel, where the picture itself would be
// enlarged and soft.
//
// Made a button, it is also a push button to assistive technology, a Tab stop,
// and Space or Enter click it; while it has the keyboard focus a dotted ring
// inside the picture shows so.
class PictureBox : public QWidget {
    Q_OBJECT

public:
    static constexpr int borderWidth = 2;

    PictureBox(const QPixmap& picture, bool sunkenBorder, QWidget* parent = nullptr);
    // `doubledFile` holds the copy drawn at twice the size. It is read only
    // once a screen needs it, and used only if it is exactly twice as large.
    PictureBox(const QPixmap& picture, const QString& doubledFile, bool sunkenBorder,
               QWidget* parent = nullptr);

    // The copy shown at the widget's current device pixel ratio.
    const QPixmap& picture() const;
    bool hasSunkenBorder() const { return sunkenBorder_; }

    void makeButton();
    bool isButton() const { return button_; }

    // What a click does, for the keyboard and for assistive technology.
    Q_INVOKABLE void click();

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QPixmap picture_;
    QString doubledFile_;
    mutable QPixmap doubled_;
    mutable bool doubledRead_ = false;
    bool sunkenBorder_;
    bool pressed_ = false;
    bool button_ = false;
};
