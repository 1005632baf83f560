#include "keyring/TerminalPasswordStore.h"

#include <QCoreApplication>

#include "keyring/QtKeychainPasswordStore.h"

namespace {

// QCoreApplication wants its arguments to outlive it.
int applicationArgc = 1;
char applicationName[] = "nuvex-updater";
char* applicationArgv[] = {applicationName, nullptr};

} // namespace

TerminalPasswordStore::TerminalPasswordStore() = default;

TerminalPasswordStore::~TerminalPasswordStore() {
    store_.reset();
    application_.reset();
}

PasswordStore& TerminalPasswordStore::started() {
    if (!store_) {
        if (QCoreApplication::instance() == nullptr)
            application_ = std::make_unique<QCoreApplication>(applicationArgc, applicationArgv);
        store_ = std::make_unique<QtKeychainPasswordStore>(waitRunningEvents);
    }
    return *store_;
}

PasswordStoreResult TerminalPasswordStore::checkAvailable() {
    return started().checkAvailable();
}

PasswordStoreResult TerminalPasswordStore::lookUp(const PasswordAccount& account,
                                                  std::string& password) {
    return started().lookUp(account, password);
}

PasswordStoreResult TerminalPasswordStore::store(const PasswordAccount& account,
                                                 std::string_view password) {
    return started().store(account, password);
}

PasswordStoreResult TerminalPasswordStore::forget(const PasswordAccount& account) {
    return started().forget(account);
}
