#pragma once

#include <string>
#include <string_view>

#include "core/Result.h"
#include "core/Secret.h"

// The FTP account a stored password belongs to.
struct PasswordAccount {
    std::string userName;
    std::string host;
    int port = 21;
};

// Passwords kept outside the settings file, one per account. Every call blocks
// until the store answered or its time limit ran out. Callers decide on the
// failure kind: noSecretStore sends them back to the settings file,
// noStoredEntry only means nothing is stored for this account,
// storeLocked that nothing can be said until the user unlocks it.
class PasswordStore {
public:
    virtual ~PasswordStore() = default;

    // Whether a store is there at all; noSecretStore when there is none to ask.
    virtual Status checkAvailable() = 0;

    virtual Result<Secret> lookUp(const PasswordAccount& account) = 0;

    // Replaces what was stored for the account.
    virtual Status store(const PasswordAccount& account, std::string_view password) = 0;

    // noStoredEntry when nothing was stored for the account.
    virtual Status forget(const PasswordAccount& account) = 0;
};
