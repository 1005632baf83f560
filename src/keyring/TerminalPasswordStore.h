#pragma once

#include <functional>
#include <memory>

#include "check/PasswordStore.h"

// The secret store for the terminal: Qt and the session bus come into play
// only when a password is actually asked for, so a check whose settings file
// holds the password needs neither. `startQt` makes sure a Qt application
// exists; it is called before the first request only.
class TerminalPasswordStore final : public PasswordStore {
public:
    explicit TerminalPasswordStore(std::function<void()> startQt);
    ~TerminalPasswordStore() override;

    Status checkAvailable() override;
    Status lookUp(const PasswordAccount& account, std::string& password) override;
    Status store(const PasswordAccount& account, std::string_view password) override;
    Status forget(const PasswordAccount& account) override;

private:
    PasswordStore& started();

    std::function<void()> startQt_;
    std::unique_ptr<PasswordStore> store_;
};
