#pragma once

#include <chrono>
#include <string>

#include "check/PasswordStore.h"

// What the store is about to be asked for, which decides what "locked" means.
enum class SecretStoreUse {
    write,     // a new entry goes to the default collection
    readEntry, // the account's entry is read or removed
};

struct SecretStoreProbeLimits {
    using Deadline = std::chrono::steady_clock::time_point;
    Deadline busDeadline;   // connect, authentication and the bus's own answers
    std::string busLimit;   // the same, for a person ("5 s")
    Deadline storeDeadline; // the secret service's answers
    std::string storeLimit;
};

// Asks the session bus at `address` whether a secret store is there and, for
// the Secret Service, whether it is locked for `use` of the entry `key` under
// `service`. noStore when there is none to ask, locked when it must be unlocked
// first. Blocks until its deadlines at most: call it off the event thread.
Status probeSecretStore(const std::string& address, const std::string& service,
                        const std::string& key, SecretStoreUse use,
                        const SecretStoreProbeLimits& limits);
