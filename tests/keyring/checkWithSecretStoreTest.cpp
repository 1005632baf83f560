// The built program with the password in a real secret service: stored with
// --store-password, found by --check, and the settings file's own one winning.
#include <gtest/gtest.h>

#include "keyring/PasswordEntryName.h"
#include "keyring/SecretService.h"
#include "session/SessionProtocol.h"
#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/SharedFtpServer.h"
#include "support/TemporaryDirectory.h"

namespace {

// Runs the built program as a child process in a temporary bot folder, against an FTP server that
// takes one password, and judges it by exit status, output and error text. The fixture writes the
// settings file, and a test rewrites it between runs to move the password between the file and the
// secret service the child's environment leads to. That service is shared, so what a test stores
// has to be removed again, while the folder belongs to one test. The parameterized rows put odd
// accounts in the settings and then ask the service itself whether an entry appeared.
FtpServer::Options keyedServer() {
    FtpServer::Options options;
    options.password = "Keyring-Right-7";
    options.versionFiles = {{"keyed", "6.8\r\n"}};
    return options;
}

class CheckWithSecretStore : public SharedFtpServer<keyedServer> {
protected:
    void SetUp() override {
        service_ = &sharedSecretService();
        writeFile(bot_.path() / "version.ver", "6.7\r\n");
        writeSettings(std::nullopt);
    }
    // The entry removed is that of the account the settings file names at this moment, so a test
    // that stores must still have the same Host and UserName here. The result is dropped because
    // there may be nothing left to remove, as after a test that forgot the password itself.
    void TearDown() override { (void)run({"--forget-password"}); }

    void writeSettings(const std::optional<std::string>& password,
                       const std::string& host = "127.0.0.1",
                       const std::string& userName = "keyed") {
        std::string text = "[UpdateSource]\nHost=" + host +
                           "\nPort=" + std::to_string(server->port()) + "\nUserName=" + userName +
                           "\n";
        // Without a password the line is left out altogether, which is what sends the program to
        // the store.
        if (password)
            text += "Password=" + *password + "\n";
        writeSettingsFile(bot_.path() / "nuvex-updater.ini", text);
    }

    FinishedProcess run(std::vector<std::string> arguments, const std::string& input = {},
                        bool withStore = true) {
        ChildProcess::Options options;
        options.arguments = std::move(arguments);
        options.environment =
            withStore ? service_->environment() : sessionEnvironment(service_->root(), "");
        options.standardInput = input;
        options.workingDirectory = bot_.path();
        FinishedProcess result = runToEnd(NUVEX_PROGRAM, options);
        // Every run checks that the server's password shows in neither stream, whatever its test
        // is about. Other passwords are not covered, so a test that uses one looks for it itself.
        for (const std::string* text : {&result.output, &result.errors})
            EXPECT_EQ(text->find(server->password()), std::string::npos) << *text;
        return result;
    }

    SecretService* service_ = nullptr;
    TemporaryDirectory bot_;
};

TEST_F(CheckWithSecretStore, aStoredPasswordServesTheCheck) {
    const FinishedProcess stored = run({"--store-password"}, server->password() + "\n");
    ASSERT_EQ(stored.status, 0) << stored.errors;
    EXPECT_NE(stored.output.find("keyed@127.0.0.1:" + std::to_string(server->port())),
              std::string::npos)
        << stored.output;

    const FinishedProcess checked = run({"--check"});
    // The folder says 6.7 and the server 6.8, so a check that logs in ends with 100. A check that
    // could not be made ends with 1.
    EXPECT_EQ(checked.status, 100) << checked.output << checked.errors;
    EXPECT_NE(checked.output.find("[Newer Version!]"), std::string::npos) << checked.output;

    // With the settings unchanged, the same check must now fail: this shows that the earlier one
    // had its password from the store.
    ASSERT_EQ(run({"--forget-password"}).status, 0);
    const FinishedProcess forgotten = run({"--check"});
    EXPECT_EQ(forgotten.status, 1);
    EXPECT_NE(forgotten.errors.find("Password is missing"), std::string::npos) << forgotten.errors;
}

TEST_F(CheckWithSecretStore, thePasswordInTheFileWins) {
    // The store gets a password the server refuses, so the 100 below can only come from the one in
    // the file.
    ASSERT_EQ(run({"--store-password"}, "Keyring-Wrong-1\n").status, 0);
    writeSettings(server->password());
    EXPECT_EQ(run({"--check"}).status, 100) << "the file's password was not the one used";

    // Now the other way round: the file is wrong and the store right, so a check that succeeded
    // would have used the store.
    writeSettings("File-Wrong-2");
    const FinishedProcess stored = run({"--store-password"}, server->password() + "\n");
    ASSERT_EQ(stored.status, 0) << stored.errors;
    EXPECT_NE(stored.errors.find("warning: nuvex-updater.ini holds a Password, which every check "
                                 "uses instead of the stored one"),
              std::string::npos)
        << stored.errors;
    // The warning may name the setting but not show its value.
    EXPECT_EQ(stored.errors.find("File-Wrong-2"), std::string::npos) << stored.errors;
    const FinishedProcess refused = run({"--check"});
    EXPECT_EQ(refused.status, 1) << "the store was asked although the file has a password";
    EXPECT_NE(refused.errors.find("login refused"), std::string::npos) << refused.errors;
}

TEST_F(CheckWithSecretStore, withoutAStoreTheCheckSaysWhatIsMissing) {
    const FinishedProcess checked = run({"--check"}, {}, false);
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.output.find("[Unknown!]"), std::string::npos) << checked.output;
    EXPECT_NE(checked.errors.find("Password is missing"), std::string::npos) << checked.errors;
}

// The store takes the account as the settings reader gave it: what would not
// make an entry name of its own must be refused on the way in.
struct RefusedAccountRow {
    const char* name;
    std::string host;
    std::string userName;
    std::string reasonPart;
};

using test_rows::PrintTo;

// SetUp still writes plain settings first; the test then replaces them with the row's account.
class RefusedAccount : public CheckWithSecretStore,
                       public ::testing::WithParamInterface<RefusedAccountRow> {};

TEST_P(RefusedAccount, storesNothing) {
    const RefusedAccountRow& row = GetParam();
    writeSettings(std::nullopt, row.host, row.userName);
    const FinishedProcess stored = run({"--store-password"}, server->password() + "\n");
    EXPECT_EQ(stored.status, 1);
    EXPECT_EQ(stored.output, "");
    EXPECT_NE(stored.errors.find(row.reasonPart), std::string::npos) << stored.errors;
    // Built from the row's raw values, so the count is for the very name a careless store would
    // have used.
    const PasswordAccount account{row.userName, row.host, server->port()};
    EXPECT_EQ(service_->countItems(session::passwordServiceName, passwordEntryName(account)), 0);
}

// The third row is refused while the file is read, so its reason gives a line; the others are
// refused for a value, and the reason names the setting.
INSTANTIATE_TEST_SUITE_P(
    rows, RefusedAccount,
    ::testing::Values(
        // Would share "keyed@ftp@127.0.0.1" with user "keyed@ftp" at 127.0.0.1.
        RefusedAccountRow{"accountInHost", "ftp@127.0.0.1", "keyed", "Host"},
        RefusedAccountRow{"portInHost", "127.0.0.1:21", "keyed", "Host"},
        // A CR ends the line, so what follows it is a line of no setting.
        RefusedAccountRow{"lineEndInUserName", "127.0.0.1", "ke\ryed",
                          "cannot read line 5: expected [section] or name = value"},
        RefusedAccountRow{"controlInUserName", "127.0.0.1", "ke\x01yed", "UserName holds control"}),
    RowName());

} // namespace
