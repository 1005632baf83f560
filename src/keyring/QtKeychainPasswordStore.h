#pragma once

#include <chrono>
#include <string>

#include "transfer/PasswordStore.h"

inline constexpr const char* passwordServiceName = "nuvex-updater";

// The entry's name under the service: "nuvex@ftp.example.org:21". The host is
// folded to lower case, since DNS names are, and an IPv6 literal is bracketed.
std::string passwordEntryName(const PasswordAccount& account);

// The terminal's wait: runs Qt's event loop until the operation is over.
void waitRunningEvents(const PasswordStore::FinishedWithin& finishedWithin);

// The desktop's secret store (Secret Service, KWallet) through QtKeychain.
// QtKeychain answers through the event loop, so a QCoreApplication must exist
// while a call runs; `wait` decides what else happens meanwhile. A call that
// gets no answer within `limit` fails; what it started is left to end by itself.
class QtKeychainPasswordStore final : public PasswordStore {
public:
    explicit QtKeychainPasswordStore(Wait wait = waitRunningEvents,
                                     std::chrono::milliseconds limit = std::chrono::seconds(60));

    // A session bus from DBUS_SESSION_BUS_ADDRESS that has, or can start, a
    // secret service; it is asked anew on every call.
    PasswordStoreResult checkAvailable() override;
    PasswordStoreResult lookUp(const PasswordAccount& account, std::string& password) override;
    PasswordStoreResult store(const PasswordAccount& account, std::string_view password) override;
    PasswordStoreResult forget(const PasswordAccount& account) override;

private:
    using Deadline = std::chrono::steady_clock::time_point;

    Deadline deadline() const { return std::chrono::steady_clock::now() + limit_; }
    PasswordStoreResult probe(Deadline deadline);
    PasswordStoreResult read(const PasswordAccount& account, Deadline deadline,
                             std::string& password);

    Wait wait_;
    std::chrono::milliseconds limit_;
};
