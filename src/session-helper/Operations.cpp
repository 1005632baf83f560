/*
 * Carries out one operation of the session helper and turns its outcome into one Status. Control
 * enters at runOperation, which hands notifications and writes to functions of their own and
 * prepares bus and deadline itself for the rest. Work on the store keeps one order: connect the
 * bus, probe the store, run the keychain job, and probe again if the job failed without a clear
 * reason. Both time limits count from the operation's start, so whatever was spent earlier
 * shortens what is left.
 */
#include "session-helper/Operations.h"

#include <algorithm>
#include <optional>

#include <QStringConverter>

#include "core/DurationText.h"
#include "core/Secret.h"
#include "core/TerminalText.h"
#include "session-helper/DesktopNotification.h"
#include "session-helper/KeychainJobs.h"
#include "session-helper/SessionBus.h"
#include "session-helper/StoreProbe.h"

namespace {

// A job that failed for no reason QtKeychain names may have met a store that
// was locked meanwhile: the store itself is asked, not the job's words.
Status lockedMeanwhile(const QDBusConnection& bus, const std::string& key, StoreUse use,
                       const Deadline& deadline, Status failed) {
    // Success and the more precise failures pass through unchanged. A job that ran out of time
    // does not: storeDeadline's late() is a passwordStore failure too, so the store is asked then
    // as well, with what is left of the same deadline.
    if (failed.kind() != Failure::passwordStore)
        return failed;
    Status now = probeSecretStore(bus, key, use, deadline);
    // Only storeLocked replaces the job's failure; a probe that is late or fails in another way
    // must not hide what the job said.
    return now.kind() == Failure::storeLocked ? now : failed;
}

Status forget(const QDBusConnection& bus, const std::string& key, const Deadline& deadline) {
    if (Status available = probeSecretStore(bus, key, StoreUse::readEntry, deadline); !available)
        return available;
    // QtKeychain reports a deletion of nothing as success; reading first tells
    // "forgotten" from "was never there".
    std::string found;
    Status read = readEntry(key, deadline, found);
    // Wiped before the result is looked at, so that it happens on both ways out.
    wipe(found);
    if (!read)
        return lockedMeanwhile(bus, key, StoreUse::readEntry, deadline, std::move(read));
    // The deletion runs while the arguments are evaluated, so the probe inside lockedMeanwhile
    // comes after it.
    return lockedMeanwhile(bus, key, StoreUse::readEntry, deadline, deleteEntry(key, deadline));
}

Status lookUp(const QDBusConnection& bus, const std::string& key, const Deadline& deadline,
              std::string& password) {
    if (Status available = probeSecretStore(bus, key, StoreUse::readEntry, deadline); !available)
        return available;
    return lockedMeanwhile(bus, key, StoreUse::readEntry, deadline,
                           readEntry(key, deadline, password));
}

// The session bus for the store's operations, or none with `failure` set.
std::optional<QDBusConnection> storeBus(const Operation& operation, Status& failure) {
    const Deadline busDeadline(
        operation.started + operation.busLimit,
        Status::failed(Failure::passwordStore, "the session bus does not answer within " +
                                                   durationText(operation.busLimit)));
    QString error;
    std::optional<QDBusConnection> bus = connectSessionBus(busDeadline, error);
    // Reached only when the connect came back in time. At busDeadline the watchdog in
    // connectSessionBus answers with late() and ends the process, so that failure does not return
    // through here.
    if (!bus)
        failure =
            Status::failed(Failure::noSecretStore, "the session bus does not answer (" +
                                                       terminalLine(error.toStdString()) + ")");
    return bus;
}

// The limit covers the whole operation, not just the time after the connect: with a limit of 30 s
// and 4 s spent on input and bus, 26 s remain for probes and jobs together.
Deadline storeDeadline(const Operation& operation) {
    return {operation.started + operation.limit,
            Status::failed(Failure::passwordStore, "the secret store did not answer within " +
                                                       durationText(operation.limit))};
}

// The password as text, so that the desktop's own tools show it as it is;
// wiped when it goes.
struct PasswordText {
    QString text;
    // QString shares its buffer between copies, and fill() detaches first: a copy still alive at
    // this point would keep the old text, so this object has to be the last owner.
    ~PasswordText() { text.fill(QChar(u'\0')); }
};

Status store(const Operation& operation) {
    const std::string& key = operation.fields[0];
    const std::string& given = operation.fields[1];
    if (given.empty())
        return Status::failed(Failure::passwordStore, "an empty password is not stored");
    // Bytes that are no UTF-8 would come back changed.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object; the conversion to QString does the work, so hasError() means
    // something only after this statement. Stateless makes a sequence cut off at the end an error:
    // a lone last byte 0xC3 is refused instead of being held for a next call.
    const PasswordText password{
        decoder.decode(QByteArrayView(given.data(), static_cast<qsizetype>(given.size())))};
    if (decoder.hasError())
        return Status::failed(Failure::passwordStore, "the password is not valid UTF-8 text");
    Status failure = Status::ok();
    const std::optional<QDBusConnection> bus = storeBus(operation, failure);
    if (!bus)
        return failure;
    const Deadline deadline = storeDeadline(operation);
    // A write goes to the default collection, so only that one's lock matters here.
    if (Status available = probeSecretStore(*bus, key, StoreUse::write, deadline); !available)
        return available;
    return lockedMeanwhile(*bus, key, StoreUse::write, deadline,
                           writeEntry(key, password.text, deadline));
}

// Takes the same two deadlines as the store operations, but reports timedOut and noConnection,
// since no secret store is involved.
Status notify(const Operation& operation) {
    const Deadline busDeadline(
        operation.started + operation.busLimit,
        Status::failed(Failure::timedOut, "the session bus did not answer within " +
                                              durationText(operation.busLimit)));
    QString error;
    const std::optional<QDBusConnection> bus = connectSessionBus(busDeadline, error);
    if (!bus)
        return Status::failed(Failure::noConnection,
                              "no session bus: " + terminalLine(error.toStdString()));
    const Deadline deadline(
        operation.started + operation.limit,
        Status::failed(Failure::timedOut, "the notification service did not answer within " +
                                              durationText(operation.limit)));
    const std::vector<std::string>& fields = operation.fields;
    return showNotification(*bus, QString::fromStdString(fields[0]),
                            QString::fromStdString(fields[1]), QString::fromStdString(fields[2]),
                            deadline);
}

} // namespace

// The gate for runOperation: main exits with status 2 on 0 and otherwise splits the input into
// exactly this many fields. A new operation needs its entry here and its branch there.
std::size_t fieldCount(std::string_view name) {
    if (name == "available" || name == "lookup" || name == "forget")
        return 1;
    if (name == "store")
        return 2;
    if (name == "notify")
        return 3;
    return 0;
}

// Expects a name that fieldCount knows and as many fields as it gives, since they are indexed
// unchecked and a name matched by no branch is run as a lookup.
Status runOperation(const Operation& operation, std::string& payload) {
    if (operation.name == "notify")
        return notify(operation);
    if (operation.name == "store")
        return store(operation);
    const std::string& key = operation.fields[0];
    Status failure = Status::ok();
    const std::optional<QDBusConnection> bus = storeBus(operation, failure);
    if (!bus)
        return failure;
    const Deadline deadline = storeDeadline(operation);
    // Asked as for a write: a locked default collection is reported even if the entry itself could
    // be read from another one.
    if (operation.name == "available")
        return probeSecretStore(*bus, key, StoreUse::write, deadline);
    if (operation.name == "forget")
        return forget(*bus, key, deadline);
    return lookUp(*bus, key, deadline, payload);
}
