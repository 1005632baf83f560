#pragma once

#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>

#include "session-helper/Deadline.h"

// The session bus, connected once the bus has answered Hello; none when it
// cannot be reached, with `error` set. A bus that takes the connection and
// never answers holds the connect inside libdbus, which takes no time-out:
// at `busDeadline` a watchdog answers its late() and ends the helper.
std::optional<QDBusConnection> connectSessionBus(const Deadline& busDeadline, QString& error);

// The reply to `call`, given what is left of `deadline`; none when it ran
// out first.
std::optional<QDBusMessage> callWithin(const QDBusConnection& bus, const QDBusMessage& call,
                                       const Deadline& deadline);

// Whether `reply` is the error of a call that nobody answered: run out of
// time, or left by the service as it went.
bool isNoAnswer(const QDBusMessage& reply);
