#include "ui/AccessiblePictureBox.h"

#include <QAccessibleWidget>

#include "ui/PictureBox.h"

namespace {

class AccessiblePicture final : public QAccessibleWidget {
public:
    explicit AccessiblePicture(PictureBox* picture)
        : QAccessibleWidget(picture) {}

    // Asked each time: the picture may be made a button after its interface
    // was first asked for.
    QAccessible::Role role() const override {
        return picture()->isButton() ? QAccessible::Button : QAccessible::Graphic;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (picture()->isButton())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& actionName) override {
        if (actionName != pressAction() || !picture()->isButton()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        if (!picture()->isEnabled())
            return;
        // From the event loop, as a push button's animated click: the caller
        // gets its answer now, not once the check it starts has ended.
        QMetaObject::invokeMethod(picture(), "click", Qt::QueuedConnection);
    }

private:
    PictureBox* picture() const { return static_cast<PictureBox*>(widget()); }
};

} // namespace

QAccessibleInterface* accessiblePictureBox(const QString& className, QObject* object) {
    auto* picture = qobject_cast<PictureBox*>(object);
    if (className != QLatin1String("PictureBox") || !picture)
        return nullptr;
    return new AccessiblePicture(picture);
}
