// A locked keyring holds its entries back: the program says it is locked and
// how to unlock it, and neither stores, removes nor claims there is nothing.
#include <gtest/gtest.h>

#include "keyring/SecretService.h"
#include "keyring/SessionPasswordStore.h"
#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"

namespace {

// Puts an entry into the shared secret service, locks its keyring, and runs the built program once
// per row with another option. The child must fail with the reason on its errors and none of the
// words that would claim an outcome. The test then unlocks the keyring and reads the entry back
// through a store of its own, to see that the refused command left it as it was.
struct LockedRow {
    const char* name;
    const char* option;
    std::string input;
};

using test_rows::PrintTo;

// User, host and port must match the settings file written in SetUp; otherwise the program and
// store_ would be dealing with different entries.
const PasswordAccount lockedAccount{"lockeduser", "127.0.0.1", 2121};
const std::string storedPassword = "Stored-Before-Lock-4";

class LockedSecretStore : public ::testing::TestWithParam<LockedRow> {
protected:
    void SetUp() override {
        service_ = &sharedSecretService();
        // Comes before the lock, since a locked keyring takes no entry. If it fails, SetUp ends
        // here with locked_ still false.
        ASSERT_TRUE(store_.store(lockedAccount, storedPassword));
        writeFile(bot_.path() / "version.ver", "6.7\r\n");
        writeSettingsFile(bot_.path() / "nuvex-updater.ini",
                          "[UpdateSource]\nHost=127.0.0.1\nPort=2121\nUserName=lockeduser\n");
        service_->lockLoginKeyring();
        locked_ = true;
    }
    // Unlocking comes first: the entry cannot be removed while locked, and the service is shared
    // with other tests. locked_ is false when the test has already unlocked it or SetUp never got
    // that far.
    void TearDown() override {
        if (locked_)
            service_->unlockLoginKeyring();
        (void)store_.forget(lockedAccount);
    }

    SecretService* service_ = nullptr;
    SessionPasswordStore store_;
    TemporaryDirectory bot_;
    bool locked_ = false;
};

TEST_P(LockedSecretStore, SaysSoAndLeavesTheEntry) {
    const LockedRow& row = GetParam();
    ChildProcess::Options options;
    options.arguments = {row.option};
    options.environment = service_->environment();
    options.standardInput = row.input;
    options.workingDirectory = bot_.path();
    const FinishedProcess result = runToEnd(NUVEX_PROGRAM, options);
    // The status is optional and is read through * below, so a run without one has to stop here.
    ASSERT_TRUE(result.status) << "did not end";
    EXPECT_EQ(*result.status, 1) << result.output << result.errors;
    EXPECT_NE(result.errors.find("secret store (org.freedesktop.secrets) is locked: unlock"),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(result.errors.find("has none"), std::string::npos) << result.errors;
    EXPECT_EQ(result.output.find("Removed"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Nothing to remove"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Stored"), std::string::npos) << result.output;
    for (const std::string* text : {&result.output, &result.errors})
        EXPECT_EQ(text->find(storedPassword), std::string::npos) << *text;

    service_->unlockLoginKeyring();
    // Keeps TearDown from unlocking a second time.
    locked_ = false;
    const Result<Secret> password = store_.lookUp(lockedAccount);
    ASSERT_TRUE(password) << password.status().reason();
    // In the store row this also shows that "Typed-While-Locked-5" did not replace the entry, and
    // in the forget row that the entry is still there.
    EXPECT_EQ(*password, storedPassword);
}

INSTANTIATE_TEST_SUITE_P(Rows, LockedSecretStore,
                         ::testing::Values(LockedRow{"lookUpInCheck", "--check", ""},
                                           LockedRow{"storePassword", "--store-password",
                                                     "Typed-While-Locked-5\n"},
                                           LockedRow{"forgetPassword", "--forget-password", ""}),
                         RowName());

} // namespace
