/*
 * Decides, with a few blocking calls on one bus connection, whether a secret store can be used
 * right now. It opens the bus, gathers the running and the startable names, and stops early when
 * no known store is among them or when only KWallet is there. For the Secret Service it reads the
 * lock state of the default collection, and for an existing entry it also searches for the item,
 * whose answer outranks that state. Bus steps share busDeadline and store steps share
 * storeDeadline, so a slow step leaves less time for the next one of its group.
 */
#include "keyring/SecretStoreProbe.h"

#include <algorithm>
#include <vector>

#include "keyring/BoundedBusConnection.h"

namespace {

using Outcome = BoundedBusConnection::Outcome;

const std::string secretServiceName = "org.freedesktop.secrets";
// Bus names under which QtKeychain finds a store it can use.
const char* const storeBusNames[] = {"org.freedesktop.secrets", "org.kde.kwalletd5",
                                     "org.kde.kwalletd6"};

Status busFailure(const BoundedBusConnection::Result& result,
                  const SecretStoreProbeLimits& limits) {
    switch (result.outcome) {
    case Outcome::ok: break;
    case Outcome::unreachable:
        return Status::failed(Failure::noSecretStore,
                              "the session bus does not answer (" + result.reason + ")");
    case Outcome::silent:
        return Status::failed(Failure::passwordStore, "the session bus does not answer within " +
                                                          limits.busLimit + " (" + result.reason +
                                                          ")");
    case Outcome::failed: break;
    }
    return Status::failed(Failure::passwordStore, "the session bus failed (" + result.reason + ")");
}

// Silence is worded with storeLimit, not busLimit, so that the message names the wait that really
// ran out.
Status storeFailure(const BoundedBusConnection::Result& result,
                    const SecretStoreProbeLimits& limits) {
    if (result.outcome == Outcome::silent)
        return Status::failed(Failure::passwordStore, "the secret store did not answer within " +
                                                          limits.storeLimit + " (" + result.reason +
                                                          ")");
    return Status::failed(Failure::passwordStore,
                          "the secret store failed (" + result.reason + ")");
}

Status lockedStore() {
    return Status::failed(
        Failure::storeLocked,
        "the desktop's secret store (" + secretServiceName +
            ") is locked: unlock its login keyring (log in to the desktop again, or unlock it in "
            "the "
            "desktop's keyring tool, such as Passwords and Keys or KWallet Manager) and try again");
}

} // namespace

Status probeSecretStore(const std::string& address, const std::string& service,
                        const std::string& key, SecretStoreUse use,
                        const SecretStoreProbeLimits& limits) {
    BoundedBusConnection bus;
    if (auto opened = bus.open(address, limits.busDeadline); !opened.isOk())
        return busFailure(opened, limits);

    std::vector<std::string> names;
    // ListNames gives the names owned now, ListActivatableNames those the bus can start on demand,
    // so a store that is not running yet still counts. A name may land in `names` twice, which
    // does not matter as the list is only searched.
    for (const char* method : {"ListNames", "ListActivatableNames"}) {
        BoundedBusConnection::Reply reply;
        if (auto asked = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", method, {}, limits.busDeadline, reply);
            !asked.isOk())
            return busFailure(asked, limits);
        std::vector<std::vector<std::string>> arrays;
        // Each method answers with a single array of strings. Another shape is a bus failure;
        // taken as an empty list, it would be reported as having no store.
        if (!reply.readTextArrays(arrays) || arrays.size() != 1)
            return Status::failed(Failure::passwordStore, std::string("the session bus failed (") +
                                                              method + " answered " +
                                                              reply.signature() + ")");
        names.insert(names.end(), arrays[0].begin(), arrays[0].end());
    }
    auto has = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (std::none_of(std::begin(storeBusNames), std::end(storeBusNames), has))
        return Status::failed(
            Failure::noSecretStore,
            "no secret store in the desktop session (nothing provides org.freedesktop.secrets)");
    // KWallet says for itself when it is closed; only the Secret Service
    // answers a locked collection with "not found".
    if (!has(secretServiceName))
        return Status::ok();

    // No default collection is no lock: the store makes one when it writes.
    bool defaultLocked = false;
    BoundedBusConnection::Reply lockState;
    const auto askedLock =
        bus.call(secretServiceName, "/org/freedesktop/secrets/aliases/default",
                 "org.freedesktop.DBus.Properties", "Get",
                 {{'s', "org.freedesktop.Secret.Collection", {}}, {'s', "Locked", {}}},
                 limits.storeDeadline, lockState);
    // Of the ways this call can fail, only silence ends the probe, as a further call would wait on
    // the same spent deadline. After the others defaultLocked stays false.
    if (askedLock.outcome == Outcome::silent)
        return storeFailure(askedLock, limits);
    // A reply that holds no boolean counts as not locked.
    if (askedLock.isOk() && !lockState.readBooleanVariant(defaultLocked))
        defaultLocked = false;
    // For a write the default collection alone decides; `service` and `key` play no part.
    if (use == SecretStoreUse::write)
        return defaultLocked ? lockedStore() : Status::ok();

    // The entry may lie in another collection than the default one; what
    // counts is whether it can be read.
    BoundedBusConnection::Reply found;
    const auto searched =
        bus.call(secretServiceName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                 "SearchItems", {{'d', {}, {{"server", service}, {"user", key}}}},
                 limits.storeDeadline, found);
    if (searched.outcome == Outcome::silent)
        return storeFailure(searched, limits);
    std::vector<std::vector<std::string>> items;
    // The first array lists unlocked matches, the second locked ones. One unlocked match gives ok
    // even if the default collection is locked; none unlocked and one locked means that an unlock
    // is needed first.
    if (searched.isOk() && found.readTextArrays(items) && items.size() == 2) {
        if (!items[0].empty())
            return Status::ok();
        if (!items[1].empty())
            return lockedStore();
    }
    // Reached when nothing matched or the search gave no usable answer. An ok here says that the
    // store can be asked, not that the entry exists.
    return defaultLocked ? lockedStore() : Status::ok();
}
