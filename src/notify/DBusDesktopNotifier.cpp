/*
 * Shows a release through the desktop's notification service, with the blocking D-Bus work on a
 * detached thread and the caller waiting on a future for at most the limit. The thread connects,
 * sends one Notify call and turns the reply into a Status, which reaches the caller through a
 * shared promise. When the wait runs out the thread is left behind and the notifier remembers it,
 * so later calls fail at once.
 */
#include "notify/DBusDesktopNotifier.h"

#include <future>
#include <memory>
#include <thread>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "check/MessageBoxes.h"

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");

// Servers that understand markup in bodies would read '<' from a server's
// version file as a tag.
QString plainText(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped();
}

Status notifyOnSessionBus(const NewRelease& release, std::chrono::milliseconds limit) {
    const QString connectionName = QStringLiteral("nuvex-updater-notify");
    // Declared before the connection, so it is destroyed after it: on every return the local
    // handle goes first, then the named connection is dropped from Qt's list. Without this the
    // name would stay registered after the call.
    struct Disconnect {
        QString name;
        ~Disconnect() { QDBusConnection::disconnectFromBus(name); }
    } disconnect{connectionName};
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    if (!bus.isConnected())
        return Status::failed(Failure::noConnection,
                              "no session bus: " + bus.lastError().message().toStdString());

    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                       service, QStringLiteral("Notify"));
    // The app name and the icon are the program's; the summary is the title
    // of the box the check ended with.
    const QString application = QString::fromUtf8(applicationTitle);
    const std::string_view summary = messageBox(MessageBoxName::newerVersion).title;
    // The order is fixed by the Notify method: application name, id to replace (0 for a new
    // notification), icon, summary, body, actions, hints, and a time-out of -1, which leaves the
    // duration to the server. The 0U matters, as the id is an unsigned 32-bit value on the wire.
    call << application << 0U << application
         << QString::fromUtf8(summary.data(), static_cast<qsizetype>(summary.size()))
         << plainText(notificationBody(release)) << QStringList() << QVariantMap() << -1;
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(limit.count()));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return Status::ok();
    if (reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"))
        return Status::failed(Failure::noConnection, "no notification service on the session bus");
    return Status::failed(Failure::other, "the notification service answered " +
                                              reply.errorName().toStdString() + ": " +
                                              reply.errorMessage().toStdString());
}

} // namespace

std::string notificationBody(const NewRelease& release) {
    return "Nuvex " + release.available + " can be downloaded. The bot in " +
           release.folder.string() + " has " + release.installed + ".";
}

// A call given up earlier may still be using the connection, whose name is the same for each call,
// so no second thread is started beside it.
Status DBusDesktopNotifier::notify(const NewRelease& release) {
    if (abandoned_)
        return Status::failed(Failure::timedOut, "the session bus did not answer before");
    // The thread owns what it reads, as it may outlive this call.
    auto outcome = std::make_shared<std::promise<Status>>();
    std::future<Status> answer = outcome->get_future();
    std::thread([outcome, release, limit = limit_] {
        outcome->set_value(notifyOnSessionBus(release, limit));
    }).detach();
    // This wait covers connecting as well, which the time-out of the D-Bus call does not. With
    // 5000 ms, a connection that takes 3000 ms leaves the reply 2000 ms here, though the call
    // itself may go on for 5000 ms in the thread.
    if (answer.wait_for(limit_) == std::future_status::ready)
        return answer.get();
    abandoned_ = true;
    return Status::failed(
        Failure::timedOut,
        "the session bus did not answer within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit_).count()) +
            " s");
}
