#include "session-helper/StoreProbe.h"

#include <algorithm>

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QStringList>

#include "session-helper/SessionBus.h"
#include "session/SessionProtocol.h"

namespace {

const QString secretServiceName = QStringLiteral("org.freedesktop.secrets");
// Bus names under which QtKeychain finds a store it can use.
const QStringList storeBusNames = {secretServiceName, QStringLiteral("org.kde.kwalletd5"),
                                   QStringLiteral("org.kde.kwalletd6")};

SessionAnswer lockedStore() {
    return SessionAnswer::failed(
        Failure::storeLocked,
        "the desktop's secret store (" + secretServiceName.toStdString() +
            ") is locked: unlock its login keyring (log in to the desktop again, or unlock it in "
            "the desktop's keyring tool, such as Passwords and Keys or KWallet Manager) and try "
            "again");
}

SessionAnswer storeFailure(const QDBusMessage& reply) {
    return SessionAnswer::failed(
        Failure::passwordStore,
        "the secret store failed (" +
            oneLine(reply.errorName() + QStringLiteral(": ") + reply.errorMessage()) + ")");
}

// A reply that is an error because nobody answered in time is the store's
// failure; any other error only means "no such thing".
bool noAnswer(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ErrorMessage &&
           (reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply") ||
            reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.Timeout"));
}

std::optional<QStringList> names(const QDBusConnection& bus, const QString& method,
                                 SessionAnswer& failure) {
    const QDBusMessage reply = callWithoutLimit(
        bus, QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                            QStringLiteral("/org/freedesktop/DBus"),
                                            QStringLiteral("org.freedesktop.DBus"), method));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
        reply.signature() != QStringLiteral("as")) {
        failure = SessionAnswer::failed(
            Failure::passwordStore,
            "the session bus failed (" + method.toStdString() + " answered " +
                oneLine(reply.type() == QDBusMessage::ErrorMessage ? reply.errorName()
                                                                   : reply.signature()) +
                ")");
        return std::nullopt;
    }
    return reply.arguments().at(0).toStringList();
}

QList<QDBusObjectPath> paths(const QVariant& argument) {
    QList<QDBusObjectPath> found;
    if (argument.canConvert<QDBusArgument>())
        argument.value<QDBusArgument>() >> found;
    return found;
}

} // namespace

SessionAnswer probeSecretStore(const QDBusConnection& bus, const std::string& key, StoreUse use) {
    QStringList present;
    for (const char* method : {"ListNames", "ListActivatableNames"}) {
        SessionAnswer failure;
        const std::optional<QStringList> listed = names(bus, QString::fromLatin1(method), failure);
        if (!listed)
            return failure;
        present += *listed;
    }
    if (std::none_of(storeBusNames.begin(), storeBusNames.end(),
                     [&](const QString& name) { return present.contains(name); }))
        return SessionAnswer::failed(
            Failure::noSecretStore,
            "no secret store in the desktop session (nothing provides org.freedesktop.secrets)");
    // KWallet says for itself when it is closed; only the Secret Service
    // answers a locked collection with "not found".
    if (!present.contains(secretServiceName))
        return SessionAnswer::ok();

    // No default collection is no lock: the store makes one when it writes.
    QDBusMessage askLock = QDBusMessage::createMethodCall(
        secretServiceName, QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    askLock << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage lockState = callWithoutLimit(bus, askLock);
    if (noAnswer(lockState))
        return storeFailure(lockState);
    const bool defaultLocked = lockState.type() == QDBusMessage::ReplyMessage &&
                               lockState.arguments().size() == 1 &&
                               lockState.arguments().at(0).value<QDBusVariant>().variant().toBool();
    if (use == StoreUse::write)
        return defaultLocked ? lockedStore() : SessionAnswer::ok();

    // The entry may lie in another collection than the default one; what
    // counts is whether it can be read.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage search = QDBusMessage::createMethodCall(
        secretServiceName, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    const QMap<QString, QString> attributes{
        {QStringLiteral("server"), QString::fromLatin1(session::passwordServiceName)},
        {QStringLiteral("user"), QString::fromStdString(key)}};
    search << QVariant::fromValue(attributes);
    const QDBusMessage found = callWithoutLimit(bus, search);
    if (noAnswer(found))
        return storeFailure(found);
    if (found.type() == QDBusMessage::ReplyMessage && found.arguments().size() == 2) {
        if (!paths(found.arguments().at(0)).isEmpty())
            return SessionAnswer::ok();
        if (!paths(found.arguments().at(1)).isEmpty())
            return lockedStore();
    }
    return defaultLocked ? lockedStore() : SessionAnswer::ok();
}
