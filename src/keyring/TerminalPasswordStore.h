#pragma once

#include <memory>

#include "transfer/PasswordStore.h"

class QCoreApplication;

// The secret store for the terminal: Qt and the session bus come into play
// only when a password is actually asked for, so a check whose settings file
// holds the password needs neither.
class TerminalPasswordStore final : public PasswordStore {
public:
    TerminalPasswordStore();
    ~TerminalPasswordStore() override;

    PasswordStoreResult checkAvailable() override;
    PasswordStoreResult lookUp(const PasswordAccount& account, std::string& password) override;
    PasswordStoreResult store(const PasswordAccount& account, std::string_view password) override;
    PasswordStoreResult forget(const PasswordAccount& account) override;

private:
    PasswordStore& started();

    std::unique_ptr<QCoreApplication> application_;
    std::unique_ptr<PasswordStore> store_;
};
