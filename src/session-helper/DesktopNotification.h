#pragma once

#include <QDBusConnection>
#include <QString>

#include "session-helper/SessionAnswer.h"

// One org.freedesktop.Notifications notification; `application` is also its
// icon. `body` is plain text: it is escaped for servers that read markup.
SessionAnswer showNotification(const QDBusConnection& bus, const QString& application,
                               const QString& summary, const QString& body);
