#pragma once

#include <QDBusConnection>
#include <QString>

#include "core/Status.h"
#include "session-helper/Deadline.h"

// One org.freedesktop.Notifications notification; `application` is also its
// icon. `body` is plain text: it is escaped for servers that read markup. The
// deadline's late() when the service does not answer in time.
Status showNotification(const QDBusConnection& bus, const QString& application,
                        const QString& summary, const QString& body, const Deadline& deadline);
