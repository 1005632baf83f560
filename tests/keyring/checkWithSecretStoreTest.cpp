// The built program with the password in a real secret service: stored with
// --store-password, found by --check, and the settings file's own one winning.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "keyring/ChildProcess.h"
#include "keyring/SecretService.h"
#include "support/FtpServer.h"
#include "support/TemporaryDirectory.h"

namespace {

class CheckWithSecretStore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FtpServer::Options options;
        options.password = "Keyring-Right-7";
        options.versionFiles = {{"keyed", "6.8\r\n"}};
        server = new FtpServer(options);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        service_ = &sharedSecretService();
        writeFile(bot_.path() / "version.ver", "6.7\r\n");
        writeSettings(std::nullopt);
    }
    void TearDown() override { (void)run({"--forget-password"}); }

    void writeSettings(const std::optional<std::string>& password) {
        const std::filesystem::path settings = bot_.path() / "nuvex-updater.ini";
        std::string text =
            "[UpdateSource]\nHost=127.0.0.1\nPort=" + std::to_string(server->port()) +
            "\nUserName=keyed\n";
        if (password)
            text += "Password=" + *password + "\n";
        writeFile(settings, text);
        ::chmod(settings.c_str(), 0600);
    }

    ChildResult run(std::vector<std::string> arguments, const std::string& input = {},
                    bool withStore = true) {
        ChildOptions options;
        options.arguments = {NUVEX_PROGRAM};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment =
            withStore ? service_->environment() : sessionEnvironment(service_->root(), "");
        options.input = input;
        options.workingDirectory = bot_.path();
        ChildResult result = runChild(options);
        for (const std::string* text : {&result.out, &result.err})
            EXPECT_EQ(text->find(server->password()), std::string::npos) << *text;
        return result;
    }

    static inline FtpServer* server = nullptr;
    SecretService* service_ = nullptr;
    TemporaryDirectory bot_;
};

TEST_F(CheckWithSecretStore, aStoredPasswordServesTheCheck) {
    const ChildResult stored = run({"--store-password"}, server->password() + "\n");
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_NE(stored.out.find("keyed@127.0.0.1:" + std::to_string(server->port())),
              std::string::npos)
        << stored.out;

    const ChildResult checked = run({"--check"});
    EXPECT_EQ(checked.exitCode, 100) << checked.out << checked.err;
    EXPECT_NE(checked.out.find("[Newer Version!]"), std::string::npos) << checked.out;

    ASSERT_EQ(run({"--forget-password"}).exitCode, 0);
    const ChildResult forgotten = run({"--check"});
    EXPECT_EQ(forgotten.exitCode, 1);
    EXPECT_NE(forgotten.err.find("Password is missing"), std::string::npos) << forgotten.err;
}

TEST_F(CheckWithSecretStore, thePasswordInTheFileWins) {
    ASSERT_EQ(run({"--store-password"}, "Keyring-Wrong-1\n").exitCode, 0);
    writeSettings(server->password());
    EXPECT_EQ(run({"--check"}).exitCode, 100) << "the file's password was not the one used";

    writeSettings("File-Wrong-2");
    ASSERT_EQ(run({"--store-password"}, server->password() + "\n").exitCode, 0);
    const ChildResult refused = run({"--check"});
    EXPECT_EQ(refused.exitCode, 1) << "the store was asked although the file has a password";
    EXPECT_NE(refused.err.find("login refused"), std::string::npos) << refused.err;
}

TEST_F(CheckWithSecretStore, withoutAStoreTheCheckSaysWhatIsMissing) {
    const ChildResult checked = run({"--check"}, {}, false);
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_NE(checked.out.find("[Unknown!]"), std::string::npos) << checked.out;
    EXPECT_NE(checked.err.find("Password is missing"), std::string::npos) << checked.err;
}

} // namespace
