#pragma once

#include <functional>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QTimer>

// Answers every modal box the moment it is up, and notes what it showed, so a
// test can drive real QMessageBoxes without a person.
class BoxAnswerer : public QObject {
public:
    struct Seen {
        QString name;
        QString title;
        QMessageBox::Icon icon;
        QString text;
        bool applicationModal;
    };

    BoxAnswerer() {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::answer);
        timer_.start();
    }

    std::vector<Seen> seen;
    std::function<void(const Seen&)> onBox;

    QStringList titles() const {
        QStringList list;
        for (const Seen& box : seen)
            list << box.title;
        return list;
    }

private:
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen.push_back({box->objectName(), box->windowTitle(), box->icon(), box->text(),
                        box->windowModality() != Qt::NonModal});
        if (onBox)
            onBox(seen.back());
        box->button(QMessageBox::Ok)->click();
    }

    QTimer timer_;
};
