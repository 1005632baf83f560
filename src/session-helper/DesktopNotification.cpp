#include "session-helper/DesktopNotification.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "session-helper/SessionBus.h"

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

bool isServiceUnknown(const QDBusMessage& reply) {
    return reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");
}

SessionAnswer answered(const QDBusMessage& reply) {
    return SessionAnswer::failed(Failure::other, "the notification service answered " +
                                                     oneLine(reply.errorName()) + ": " +
                                                     oneLine(reply.errorMessage()));
}

} // namespace

SessionAnswer showNotification(const QDBusConnection& bus, const QString& application,
                               const QString& summary, const QString& body) {
    const QDBusMessage capabilities =
        callWithoutLimit(bus, QDBusMessage::createMethodCall(service, path, service,
                                                             QStringLiteral("GetCapabilities")));
    if (isServiceUnknown(capabilities))
        return SessionAnswer::failed(Failure::noConnection,
                                     "no notification service on the session bus");
    // A server that reads markup would take '<' or '&' from a server's version
    // file or the folder's name for a tag; one that does not shows them as
    // they are. A server that cannot say is taken at its word: no markup.
    const bool markup =
        capabilities.type() == QDBusMessage::ReplyMessage && !capabilities.arguments().isEmpty() &&
        capabilities.arguments().at(0).toStringList().contains(QStringLiteral("body-markup"));

    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    call << application << 0U << application << summary << (markup ? body.toHtmlEscaped() : body)
         << QStringList() << QVariantMap() << -1;
    const QDBusMessage reply = callWithoutLimit(bus, call);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return SessionAnswer::ok();
    if (isServiceUnknown(reply))
        return SessionAnswer::failed(Failure::noConnection,
                                     "no notification service on the session bus");
    return answered(reply);
}
