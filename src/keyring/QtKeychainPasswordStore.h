#pragma once

#include <chrono>
#include <string>

#include "keyring/SecretStoreProbe.h"
#include "transfer/PasswordStore.h"

inline constexpr const char* passwordServiceName = "nuvex-updater";

// A healthy session bus answers within milliseconds and needs nobody to type
// anything, so it gets far less time than the store, which may wait for an
// unlock prompt.
inline constexpr std::chrono::milliseconds sessionBusAnswerLimit = std::chrono::seconds(5);

// The entry's name under the service: "nuvex@ftp.example.org:21". The host is
// folded to lower case, since DNS names are, and an IPv6 literal is bracketed.
std::string passwordEntryName(const PasswordAccount& account);

// The terminal's wait: runs Qt's event loop until the operation is over.
void waitRunningEvents(const PasswordStore::FinishedWithin& finishedWithin);

// The desktop's secret store (Secret Service, KWallet) through QtKeychain.
// QtKeychain answers through the event loop, so a QCoreApplication must exist
// while a call runs; `wait` decides what else happens meanwhile. A call that
// gets no answer within `limit` fails; what it started is left to end by itself.
// The session bus is first asked on a thread of its own, with a bounded
// handshake, so that a bus that never answers costs no more than its limit.
class QtKeychainPasswordStore final : public PasswordStore {
public:
    explicit QtKeychainPasswordStore(Wait wait = waitRunningEvents,
                                     std::chrono::milliseconds limit = std::chrono::seconds(60));

    // A session bus from DBUS_SESSION_BUS_ADDRESS that has, or can start, a
    // secret service that is not locked; it is asked anew on every call.
    PasswordStoreResult checkAvailable() override;
    PasswordStoreResult lookUp(const PasswordAccount& account, std::string& password) override;
    PasswordStoreResult store(const PasswordAccount& account, std::string_view password) override;
    PasswordStoreResult forget(const PasswordAccount& account) override;

private:
    using Deadline = std::chrono::steady_clock::time_point;

    Deadline deadline() const { return std::chrono::steady_clock::now() + limit_; }
    PasswordStoreResult probe(Deadline deadline, SecretStoreUse use, const std::string& key);
    PasswordStoreResult read(const PasswordAccount& account, Deadline deadline,
                             std::string& password);

    Wait wait_;
    std::chrono::milliseconds limit_;
};
