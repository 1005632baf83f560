/*
 * Forwards each password operation to a QtKeychainPasswordStore made on first use. The methods all
 * go through started(), which calls startQt_ before it builds the store, because that store needs
 * a QCoreApplication while a call runs. Once the store exists, it is reused and startQt_ is not
 * called again.
 */
#include "keyring/TerminalPasswordStore.h"

#include <utility>

#include "keyring/QtKeychainPasswordStore.h"

TerminalPasswordStore::TerminalPasswordStore(std::function<void()> startQt)
    : startQt_(std::move(startQt)) {}

TerminalPasswordStore::~TerminalPasswordStore() = default;

PasswordStore& TerminalPasswordStore::started() {
    if (!store_) {
        startQt_();
        store_ = std::make_unique<QtKeychainPasswordStore>();
    }
    return *store_;
}

Status TerminalPasswordStore::checkAvailable() {
    return started().checkAvailable();
}

Status TerminalPasswordStore::lookUp(const PasswordAccount& account, std::string& password) {
    return started().lookUp(account, password);
}

Status TerminalPasswordStore::store(const PasswordAccount& account, std::string_view password) {
    return started().store(account, password);
}

Status TerminalPasswordStore::forget(const PasswordAccount& account) {
    return started().forget(account);
}
