#include "session-helper/SessionBus.h"

#include <limits>
#include <unistd.h>

#include <QDBusError>

#include "session/SessionProtocol.h"

std::optional<QDBusConnection> connectSessionBus(QString& error) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        error = bus.lastError().message();
        return std::nullopt;
    }
    // Written at once: the program gives the bus only a short time for this.
    const std::string_view line = session::busLine;
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
    return bus;
}

QDBusMessage callWithoutLimit(const QDBusConnection& bus, const QDBusMessage& call) {
    // libdbus takes INT_MAX for "no time-out".
    return bus.call(call, QDBus::Block, std::numeric_limits<int>::max());
}

std::string oneLine(QString text) {
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.trimmed().toStdString();
}
