#include "session-helper/SessionBus.h"

#include <unistd.h>

#include <QDBusError>

#include "core/Watchdog.h"
#include "session-helper/Answer.h"

std::optional<QDBusConnection> connectSessionBus(const Deadline& busDeadline, QString& error) {
    // libdbus bounds no connect: at the deadline the helper answers and ends.
    const Watchdog watchdog(busDeadline.end(), [&busDeadline] {
        tellProgram(busDeadline.late());
        ::_exit(0);
    });
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        error = bus.lastError().message();
        return std::nullopt;
    }
    return bus;
}

bool isNoAnswer(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ErrorMessage &&
           (reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
            reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.Timeout"));
}

std::optional<QDBusMessage> callWithin(const QDBusConnection& bus, const QDBusMessage& call,
                                       const Deadline& deadline) {
    const Deadline::Clock::time_point started = Deadline::Clock::now();
    const std::chrono::milliseconds given = deadline.remaining();
    QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(given.count()));
    // QtDBus times the call out on a coarse timer, which may fire up to 5 %
    // early; an unanswered call ended sooner was left by the service.
    if (isNoAnswer(reply) && Deadline::Clock::now() - started >= given * 19 / 20)
        return std::nullopt;
    return reply;
}
