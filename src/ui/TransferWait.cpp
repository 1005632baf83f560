/*
 * Polls a transfer in short slices and handles pending events between them, with a wait pointer
 * showing and user input discarded. Both effects are tied to local objects, so they end however
 * the wait is left.
 */
#include "ui/TransferWait.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>

namespace {

class InputSwallower final : public QObject {
public:
    InputSwallower() { qApp->installEventFilter(this); }
    ~InputSwallower() override { qApp->removeEventFilter(this); }

protected:
    // Returning true on the application's filter ends an event before its target sees it. Paint,
    // timer, close and queued-call events pass, so other code can still run during a wait.
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::ContextMenu: return true;
        default: return false;
        }
    }
};

// Qt stacks override cursors, so each set needs exactly one restore; a copy would restore twice.
class BusyPointer {
public:
    BusyPointer() { QApplication::setOverrideCursor(Qt::BusyCursor); }
    ~BusyPointer() { QApplication::restoreOverrideCursor(); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;
};

} // namespace

void waitKeepingWindowsPainted(const FinishedWithin& finishedWithin) {
    InputSwallower swallower;
    BusyPointer busy;
    // Short slices keep any stall of painting well below what the eye notices.
    while (!finishedWithin(std::chrono::milliseconds(10)))
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}
