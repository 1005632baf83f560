/*
 * Finds out over D-Bus whether a keychain job can be tried, and tells a locked store from a
 * missing one. The questions narrow down: which names the bus knows, whether the default
 * collection is locked, and, for reading, in which state the entry's own collection is; the first
 * clear answer ends the probe. All calls draw on the one deadline passed in. An ok means that
 * nothing found here stands in the way, not that the entry exists.
 */
#include "session-helper/StoreProbe.h"

#include <algorithm>

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QStringList>

#include "core/TerminalText.h"
#include "session-helper/SessionBus.h"
#include "session/SessionProtocol.h"

namespace {

// Defined before the list below, which copies it: objects at namespace scope in one source file
// are initialised in the order of their definitions.
const QString secretServiceName = QStringLiteral("org.freedesktop.secrets");
// Bus names under which QtKeychain finds a store it can use.
const QStringList storeBusNames = {secretServiceName, QStringLiteral("org.kde.kwalletd5"),
                                   QStringLiteral("org.kde.kwalletd6")};

Status lockedStore() {
    return Status::failed(
        Failure::storeLocked,
        "the desktop's secret store (" + secretServiceName.toStdString() +
            ") is locked: unlock its login keyring (log in to the desktop again, or unlock it in "
            "the desktop's keyring tool, such as Passwords and Keys or KWallet Manager) and try "
            "again");
}

// Meant for error replies, the only ones with an error name and message; the callers make sure of
// that with isNoAnswer.
Status storeFailure(const QDBusMessage& reply) {
    return Status::failed(
        Failure::passwordStore,
        "the secret store failed (" +
            terminalLine(
                (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString()) +
            ")");
}

Status addNames(const QDBusConnection& bus, const QString& method, const Deadline& deadline,
                QStringList& present) {
    const std::optional<QDBusMessage> reply =
        callWithin(bus,
                   QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                  QStringLiteral("/org/freedesktop/DBus"),
                                                  QStringLiteral("org.freedesktop.DBus"), method),
                   deadline);
    // No reply at all means the deadline ran out; an error reply is handled below as a failure of
    // the bus.
    if (!reply)
        return deadline.late();
    // The signature is checked before the conversion, as toStringList() would turn a single string
    // into a list of one. The reason then names what came instead: the error's name, or the
    // unexpected signature.
    if (reply->type() != QDBusMessage::ReplyMessage || reply->arguments().size() != 1 ||
        reply->signature() != QStringLiteral("as"))
        return Status::failed(
            Failure::passwordStore,
            "the session bus failed (" + method.toStdString() + " answered " +
                terminalLine((reply->type() == QDBusMessage::ErrorMessage ? reply->errorName()
                                                                          : reply->signature())
                                 .toStdString()) +
                ")");
    // Appended, so that both calls build one list. A name that is running and can also be started
    // appears twice, which does not matter to contains().
    present += reply->arguments().at(0).toStringList();
    return Status::ok();
}

// QtDBus leaves an array of object paths marshalled in a QDBusArgument, to be read out here. An
// argument of another kind gives an empty list, the same as no match.
QList<QDBusObjectPath> paths(const QVariant& argument) {
    QList<QDBusObjectPath> found;
    if (argument.canConvert<QDBusArgument>())
        argument.value<QDBusArgument>() >> found;
    return found;
}

} // namespace

Status probeSecretStore(const QDBusConnection& bus, const std::string& key, StoreUse use,
                        const Deadline& deadline) {
    QStringList present;
    // Names now on the bus, then names it can start on demand: a store that is not running yet
    // counts as present.
    for (const char* method : {"ListNames", "ListActivatableNames"})
        if (Status listed = addNames(bus, QString::fromLatin1(method), deadline, present); !listed)
            return listed;
    if (std::none_of(storeBusNames.begin(), storeBusNames.end(),
                     [&](const QString& name) { return present.contains(name); }))
        return Status::failed(
            Failure::noSecretStore,
            "no secret store in the desktop session (nothing provides org.freedesktop.secrets)");
    // KWallet says for itself when it is closed; only the Secret Service
    // answers a locked collection with "not found".
    if (!present.contains(secretServiceName))
        return Status::ok();

    // No default collection is no lock: the store makes one when it writes.
    QDBusMessage askLock = QDBusMessage::createMethodCall(
        secretServiceName, QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    askLock << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const std::optional<QDBusMessage> lockState = callWithin(bus, askLock, deadline);
    // callWithin gives none only once at least 95 % of the time was used: with 10 s left, silence
    // ending after 9.5 s is late, while a NoReply error after 2 s comes back as a reply and is
    // treated as the store's failure.
    if (!lockState)
        return deadline.late();
    // An error from a store that went away is its failure; any other only
    // means "no such thing".
    if (isNoAnswer(*lockState))
        return storeFailure(*lockState);
    // Get wraps the property in a variant, hence the extra unwrapping. Error replies and replies
    // of another shape count as not locked.
    const bool defaultLocked =
        lockState->type() == QDBusMessage::ReplyMessage && lockState->arguments().size() == 1 &&
        lockState->arguments().at(0).value<QDBusVariant>().variant().toBool();
    if (use == StoreUse::write)
        return defaultLocked ? lockedStore() : Status::ok();

    // The entry may lie in another collection than the default one; what
    // counts is whether it can be read.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage search = QDBusMessage::createMethodCall(
        secretServiceName, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // These have to be the attributes QtKeychain files an entry under; with others the search
    // finds nothing and the default collection's lock decides alone.
    const QMap<QString, QString> attributes{
        {QStringLiteral("server"), QString::fromLatin1(session::passwordServiceName)},
        {QStringLiteral("user"), QString::fromStdString(key)}};
    // The map can be marshalled only because its type was registered above.
    search << QVariant::fromValue(attributes);
    const std::optional<QDBusMessage> found = callWithin(bus, search, deadline);
    if (!found)
        return deadline.late();
    if (isNoAnswer(*found))
        return storeFailure(*found);
    // SearchItems answers with two lists, unlocked items first and locked ones second. The order
    // of the checks matters: with one match in each, the entry can be read, so the answer is ok.
    if (found->type() == QDBusMessage::ReplyMessage && found->arguments().size() == 2) {
        if (!paths(found->arguments().at(0)).isEmpty())
            return Status::ok();
        if (!paths(found->arguments().at(1)).isEmpty())
            return lockedStore();
    }
    // No match, or an error reply to the search. Behind a locked default collection the entry
    // cannot be ruled out, so the lock is reported; otherwise the job goes ahead and finds out for
    // itself.
    return defaultLocked ? lockedStore() : Status::ok();
}
