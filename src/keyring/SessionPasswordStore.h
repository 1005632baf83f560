#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/RequestTimeout.h"
#include "core/Wait.h"
#include "keyring/PasswordStore.h"

// The desktop's secret store (Secret Service, KWallet), asked through the
// session helper, one run per call. The helper gets sessionBusAnswerLimit to
// hear from the session bus and `limit` for the whole call, and says itself
// when either ran out; should it overstay them, its process group is ended,
// so nothing of a stuck bus or store stays behind in this process. `wait`
// decides what happens meanwhile (the window paints); none simply waits.
// `helper` replaces the installed helper, for tests.
class SessionPasswordStore final : public PasswordStore {
public:
    explicit SessionPasswordStore(WaitHook wait = {},
                                  std::chrono::milliseconds limit = requestTimeout,
                                  std::filesystem::path helper = {});

    // A session bus from DBUS_SESSION_BUS_ADDRESS that has, or can start, a
    // secret store that is not locked; it is asked anew on every call.
    Status checkAvailable() override;
    Result<Secret> lookUp(const PasswordAccount& account) override;
    Status store(const PasswordAccount& account, std::string_view password) override;
    Status forget(const PasswordAccount& account) override;

private:
    Status ask(std::string_view operation, std::string input, std::string* password);

    WaitHook wait_;
    std::chrono::milliseconds limit_;
    std::filesystem::path helper_;
};
