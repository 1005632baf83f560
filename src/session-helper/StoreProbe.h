#pragma once

#include <string>

#include <QDBusConnection>

#include "core/Status.h"
#include "session-helper/Deadline.h"

// What the store is about to be asked for, which decides what "locked" means.
enum class StoreUse {
    write,     // a new entry goes to the default collection
    readEntry, // the account's entry is read or removed
};

// Whether the session bus has, or can start, a secret store that QtKeychain
// can use, and for the Secret Service whether it is locked for `use` of the
// entry `key`: noSecretStore when there is none, storeLocked when it must be
// unlocked first, the deadline's late() when an answer did not come in time.
Status probeSecretStore(const QDBusConnection& bus, const std::string& key, StoreUse use,
                        const Deadline& deadline);
