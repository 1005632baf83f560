#pragma once

#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>

// The session bus, connected once the bus has answered Hello; then "bus\n"
// has gone to the program. None when it cannot be reached, with `error` set.
std::optional<QDBusConnection> connectSessionBus(QString& error);

// Waits for the answer however long it takes: the program's deadline ends
// this process when it has waited too long.
QDBusMessage callWithoutLimit(const QDBusConnection& bus, const QDBusMessage& call);

// One line, for a reason text.
std::string oneLine(QString text);
