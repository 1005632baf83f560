#pragma once

#include <chrono>
#include <string>

#include "check/PasswordStore.h"
#include "core/RequestTimeout.h"
#include "core/Wait.h"
#include "keyring/SecretStoreProbe.h"

inline constexpr const char* passwordServiceName = "nuvex-updater";

// A healthy session bus answers within milliseconds and needs nobody to type
// anything, so it gets far less time than the store, which may wait for an
// unlock prompt.
inline constexpr std::chrono::milliseconds sessionBusAnswerLimit = std::chrono::seconds(5);

// The entry's name under the service: "nuvex@ftp.example.org:21". The host is
// folded to lower case, since DNS names are, and an IPv6 literal is bracketed.
std::string passwordEntryName(const PasswordAccount& account);

// The desktop's secret store (Secret Service, KWallet) through QtKeychain.
// QtKeychain answers through the event loop, so a QCoreApplication must exist
// while a call runs (each slice of the wait runs it); `wait` decides what else
// happens meanwhile, and none simply waits. A call that
// gets no answer within `limit` fails; what it started is left to end by itself.
// The session bus is first asked on a thread of its own, with a bounded
// handshake, so that a bus that never answers costs no more than its limit.
class QtKeychainPasswordStore final : public PasswordStore {
public:
    explicit QtKeychainPasswordStore(WaitHook wait = {},
                                     std::chrono::milliseconds limit = requestTimeout);

    // A session bus from DBUS_SESSION_BUS_ADDRESS that has, or can start, a
    // secret service that is not locked; it is asked anew on every call.
    Status checkAvailable() override;
    Status lookUp(const PasswordAccount& account, std::string& password) override;
    Status store(const PasswordAccount& account, std::string_view password) override;
    Status forget(const PasswordAccount& account) override;

private:
    using Deadline = std::chrono::steady_clock::time_point;

    Deadline deadline() const { return std::chrono::steady_clock::now() + limit_; }
    Status probe(Deadline deadline, SecretStoreUse use, const std::string& key);
    Status read(const PasswordAccount& account, Deadline deadline, std::string& password);

    WaitHook wait_;
    std::chrono::milliseconds limit_;
};
