/*
 * Sends a desktop notification in two D-Bus calls: the first asks the service what it can do, the
 * second sends the text in the form that suits the answer. Both calls get the same deadline, a
 * fixed point in time. An absent reply becomes the deadline's late status, and a missing service
 * gets a failure of its own.
 */
#include "session-helper/DesktopNotification.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "core/TerminalText.h"
#include "session-helper/SessionBus.h"

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

// The bus itself answers with this error when nobody owns the name and nothing can be started for
// it.
bool isServiceUnknown(const QDBusMessage& reply) {
    return reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown");
}

Status noService() {
    return Status::failed(Failure::noConnection, "no notification service on the session bus");
}

} // namespace

Status showNotification(const QDBusConnection& bus, const QString& application,
                        const QString& summary, const QString& body, const Deadline& deadline) {
    const std::optional<QDBusMessage> capabilities = callWithin(
        bus,
        QDBusMessage::createMethodCall(service, path, service, QStringLiteral("GetCapabilities")),
        deadline);
    if (!capabilities)
        return deadline.late();
    // Other errors do not end it here: `markup` is then false and the notification is still sent.
    if (isServiceUnknown(*capabilities))
        return noService();
    // A server that reads markup would take '<' or '&' from a server's version
    // file or the folder's name for a tag; one that does not shows them as
    // they are. A server that cannot say is taken at its word: no markup.
    const bool markup =
        capabilities->type() == QDBusMessage::ReplyMessage &&
        !capabilities->arguments().isEmpty() &&
        capabilities->arguments().at(0).toStringList().contains(QStringLiteral("body-markup"));

    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    // The argument types form the call's signature, so 0U must stay unsigned. It replaces no
    // earlier notification, and -1 leaves the expiry to the server. With markup, a body of "a<b"
    // goes out as "a&lt;b".
    call << application << 0U << application << summary << (markup ? body.toHtmlEscaped() : body)
         << QStringList() << QVariantMap() << -1;
    const std::optional<QDBusMessage> reply = callWithin(bus, call, deadline);
    if (!reply)
        return deadline.late();
    if (reply->type() == QDBusMessage::ReplyMessage)
        return Status::ok();
    if (isServiceUnknown(*reply))
        return noService();
    return Status::failed(Failure::other, "the notification service answered " +
                                              terminalLine(reply->errorName().toStdString()) +
                                              ": " +
                                              terminalLine(reply->errorMessage().toStdString()));
}
