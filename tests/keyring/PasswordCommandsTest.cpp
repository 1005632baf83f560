/*
 * Exercises the commands that store and forget a password in three ways: called directly with a
 * pipe and string streams, started as a separate process, and typed at on a pseudo-terminal. The
 * tests compare messages and exit statuses and, where the shared secret service is used, look the
 * account up again to see what the keyring really holds. That service runs on from test to test,
 * so entries can outlive a test and each test works there on an account name of its own. Further
 * cases take away the store, the bus or its answer and expect a refusal with a reason.
 */
#include "keyring/PasswordCommands.h"

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "keyring/SecretService.h"
#include "keyring/SessionPasswordStore.h"
#include "keyring/TerminalProcess.h"
#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/RowName.h"

namespace {

using namespace std::chrono_literals;

// Rows print as their names in test listings and failures.
using test_rows::PrintTo;

const std::string entrySuffix = " in the desktop's secret store (service \"nuvex-updater\").\n";

// A pipe holding `text`, read end returned; the write end is closed.
int inputHolding(const std::string& text) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("cannot make a pipe");
    // Nothing reads the pipe yet, so the text has to fit into the pipe's own buffer; a longer one
    // would block here for good. A partial write counts as failure too.
    if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot fill the pipe");
    ::close(fds[1]);
    // The caller owns this descriptor and closes it. With the write end gone, a reader gets the
    // text and then the end of input instead of waiting for more.
    return fds[0];
}

std::string rest(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

class PasswordCommands : public ::testing::Test {
protected:
    // The service is borrowed, not owned, while the store and the two streams are made anew for
    // each test.
    void SetUp() override { service_ = &sharedSecretService(); }

    // Folds both outcomes into one string, so that a test can compare it with the expected
    // password or look for the "(not found" beginning, and a failure prints the reason.
    std::string lookUp(const PasswordAccount& account) {
        const Result<Secret> password = store_.lookUp(account);
        return password ? std::string(password->view())
                        : "(not found: " + password.status().reason() + ")";
    }

    SecretService* service_ = nullptr;
    SessionPasswordStore store_;
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(PasswordCommands, StoreThenForgetThenForgetAgain) {
    const PasswordAccount account{"cycle", "ftp.example.org", 21};
    // The line ends with a carriage return and a line feed; both have to go, as the look-up below
    // expects the bare password.
    const int input = inputHolding("cycle-password\r\n");
    EXPECT_EQ(storePasswordCommand(store_, account, input, out_, err_), 0) << err_.str();
    ::close(input);
    EXPECT_EQ(out_.str(), "Stored the password of cycle@ftp.example.org:21" + entrySuffix);
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(lookUp(account), "cycle-password");

    out_.str("");
    EXPECT_EQ(forgetPasswordCommand(store_, account, out_, err_), 0) << err_.str();
    EXPECT_EQ(out_.str(), "Removed the password of cycle@ftp.example.org:21 from the desktop's "
                          "secret store (service \"nuvex-updater\").\n");
    EXPECT_EQ(lookUp(account).rfind("(not found", 0), 0u);

    out_.str("");
    // A second removal is no failure: the status stays 0 and the message goes to the ordinary
    // output, not to the error stream.
    EXPECT_EQ(forgetPasswordCommand(store_, account, out_, err_), 0) << err_.str();
    EXPECT_EQ(out_.str(),
              "Nothing to remove: no password of cycle@ftp.example.org:21" + entrySuffix);
    EXPECT_EQ(err_.str(), "");
}

struct RefusedInputRow {
    const char* name;
    std::string input;
    std::string reasonPart;
};

class StoreCommandRefuses : public PasswordCommands,
                            public ::testing::WithParamInterface<RefusedInputRow> {};

TEST_P(StoreCommandRefuses, StoresNothing) {
    const RefusedInputRow& row = GetParam();
    const PasswordAccount account{std::string("refusedInput-") + row.name, "ftp.example.org", 21};
    const int input = inputHolding(row.input);
    EXPECT_EQ(storePasswordCommand(store_, account, input, out_, err_), 1);
    ::close(input);
    EXPECT_EQ(out_.str(), "");
    EXPECT_NE(err_.str().find(row.reasonPart), std::string::npos) << err_.str();
    // The rows with control characters carry this marker in their input, so finding it would mean
    // that the message repeats what was typed.
    EXPECT_EQ(err_.str().find("with-control"), std::string::npos) << err_.str();
    EXPECT_EQ(lookUp(account).rfind("(not found", 0), 0u);
}

// The first control-character literal is split because a hex escape takes every hex digit that
// follows: unsplit, \x01 would swallow the c of the next word and become \x1c. The other one needs
// no split, as [ is no hex digit.
INSTANTIATE_TEST_SUITE_P(Rows, StoreCommandRefuses,
                         ::testing::Values(RefusedInputRow{"noInput", "", "input ended"},
                                           RefusedInputRow{"emptyLine", "\n", "empty line"},
                                           RefusedInputRow{"controlCharacter",
                                                           "with-control\x01"
                                                           "character\n",
                                                           "control characters"},
                                           RefusedInputRow{"escape", "with-control\x1B[2J\n",
                                                           "control characters"}),
                         RowName());

// A store that is not there: the command must say so before it asks for the
// password, and point to the settings file.
class AbsentStore final : public PasswordStore {
public:
    Status checkAvailable() override {
        return Status::failed(Failure::noSecretStore, "no desktop session");
    }
    Result<Secret> lookUp(const PasswordAccount&) override { return checkAvailable(); }
    Status store(const PasswordAccount&, std::string_view) override {
        ADD_FAILURE() << "store() called although no store is there";
        return checkAvailable();
    }
    Status forget(const PasswordAccount&) override { return checkAvailable(); }
};

TEST(PasswordCommandWithoutStore, RefusesBeforeReadingThePassword) {
    AbsentStore store;
    std::ostringstream out, err;
    const int input = inputHolding("not-for-nowhere\nnext line\n");
    EXPECT_EQ(storePasswordCommand(store, {"nuvex", "ftp.example.org", 21}, input, out, err), 1);
    // Both lines must still be in the pipe: reading even one before asking the store would leave
    // less than was put in.
    EXPECT_EQ(rest(input), "not-for-nowhere\nnext line\n");
    ::close(input);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "nuvex-updater: cannot store the password: no desktop session. Without a "
                         "secret store the password belongs in nuvex-updater.ini (Password = ..., "
                         "readable by you alone: chmod 600)\n");
}

// The commands run as the program's terminal mode runs them: a process of
// their own that has no Qt application beforehand and no display.
FinishedProcess runCommand(const std::vector<std::string>& arguments,
                           const Environment& environment, const std::string& input,
                           const std::filesystem::path& workingDirectory = {},
                           const std::string& program = NUVEX_KEYRING_COMMAND) {
    ChildProcess::Options options;
    options.arguments = arguments;
    options.environment = environment;
    options.standardInput = input;
    options.workingDirectory = workingDirectory;
    FinishedProcess result = runToEnd(program, options);
    // Only records the failure. Callers then compare the optional status with a number, which an
    // empty one never equals, so they fail without reading a missing value.
    EXPECT_TRUE(result.status) << "the command did not end";
    return result;
}

// How far the session gets: no address at all, an address where no socket exists, or a running bus
// on which nothing provides the secret service.
enum class Bus { none, dead, withoutSecretService };

struct NoStoreRow {
    const char* name;
    const char* command;
    Bus bus;
    std::string reasonPart;
};

class CommandWithoutSecretStore : public ::testing::TestWithParam<NoStoreRow> {};

TEST_P(CommandWithoutSecretStore, RefusesAndNamesTheSettingsFile) {
    const NoStoreRow& row = GetParam();
    TemporaryDirectory root;
    // Declared after the folder, so the bus object is destroyed before the folder it was given is
    // removed.
    std::unique_ptr<SessionBus> bus;
    std::string address;
    if (row.bus == Bus::dead)
        address = "unix:path=" + (root.path() / "nobody-listens").string();
    if (row.bus == Bus::withoutSecretService) {
        bus = std::make_unique<SessionBus>(root.path() / "bus");
        address = bus->address();
    }
    const FinishedProcess result =
        runCommand({row.command, "nuvex", "ftp.example.org", "21"},
                   sessionEnvironment(root.path(), address), "never-asked-for\n");
    EXPECT_EQ(result.status, 1) << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors.find(row.reasonPart), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("belongs in nuvex-updater.ini"), std::string::npos)
        << result.errors;
    EXPECT_EQ(result.errors.find("never-asked-for"), std::string::npos) << result.errors;
    // One line break means one message: the reason and the hint to the settings file share a line,
    // with nothing else printed beside them.
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandWithoutSecretStore,
    ::testing::Values(
        NoStoreRow{"storeWithoutBus", "store", Bus::none, "DBUS_SESSION_BUS_ADDRESS is not set"},
        NoStoreRow{"forgetWithoutBus", "forget", Bus::none, "DBUS_SESSION_BUS_ADDRESS is not set"},
        NoStoreRow{"storeOnDeadBus", "store", Bus::dead, "bus does not answer"},
        NoStoreRow{"forgetOnDeadBus", "forget", Bus::dead, "bus does not answer"},
        NoStoreRow{"storeWithoutSecretService", "store", Bus::withoutSecretService,
                   "nothing provides org.freedesktop.secrets"},
        NoStoreRow{"forgetWithoutSecretService", "forget", Bus::withoutSecretService,
                   "nothing provides org.freedesktop.secrets"}),
    RowName());

// Started with its standard input closed, the program reads no password from
// whatever it opens first: the input reads as empty.
TEST_F(PasswordCommands, ClosedInputGivesNoPassword) {
    TemporaryDirectory bot;
    writeSettingsFile(bot.path() / "nuvex-updater.ini",
                      "[UpdateSource]\nHost=ftp.example.org\nUserName=closedInput\n");
    // The shell takes the argument after the script as $0, so $0 is the program. It closes
    // descriptor 0, and exec replaces the shell, so the status and both outputs are the program's
    // own.
    const FinishedProcess result =
        runCommand({"-c", "exec \"$0\" --store-password <&-", NUVEX_PROGRAM},
                   service_->environment(), "", bot.path(), "/bin/sh");
    EXPECT_EQ(result.status, 1) << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "nuvex-updater: cannot store the password: no password given "
                             "(the input ended)\n");
    EXPECT_EQ(lookUp({"closedInput", "ftp.example.org", 21}).rfind("(not found", 0), 0u);
}

class CommandWithSilentSecretStore : public ::testing::TestWithParam<const char*> {};

// A secret service that holds its name but never answers: the command gives up
// at its limit with a reason instead of hanging.
TEST_P(CommandWithSilentSecretStore, GivesUpAtItsLimit) {
    TemporaryDirectory root;
    SessionBus bus(root.path() / "bus");
    const Environment environment = sessionEnvironment(root.path(), bus.address());
    ChildProcess::Options options;
    options.arguments = {"hold-name", "org.freedesktop.secrets"};
    options.environment = environment;
    options.stopGrace = 10s;
    ChildProcess silent(NUVEX_KEYRING_COMMAND, options);
    // The name must be taken before the command starts. Without this wait the command could find
    // no provider at all and fail for that reason, not for the missing answer.
    ASSERT_EQ(silent.readLine(30s), "ready") << silent.standardError();

    // The last argument is the limit in milliseconds: 3000 has to show up as "3 s" in the message.
    const FinishedProcess result = runCommand(
        {GetParam(), "nuvex", "ftp.example.org", "21", "3000"}, environment, "silent-password\n");
    EXPECT_EQ(result.status, 1) << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors.find("the secret store did not answer within 3 s"), std::string::npos)
        << result.errors;
    EXPECT_EQ(result.errors.find("silent-password"), std::string::npos) << result.errors;
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandWithSilentSecretStore,
                         ::testing::Values("store", "forget"),
                         [](const auto& info) { return std::string(info.param); });

class CommandOnTerminal : public PasswordCommands {
protected:
    std::unique_ptr<TerminalProcess> start(const std::string& userName) {
        return std::make_unique<TerminalProcess>(std::vector<std::string>{NUVEX_KEYRING_COMMAND,
                                                                          "store", userName,
                                                                          "ftp.example.org", "21"},
                                                 service_->environment());
    }
};

TEST_F(CommandOnTerminal, AsksWithoutEchoAndSaysWhereItWent) {
    auto terminal = start("onTerminal");
    // Typing waits for the prompt, since keys sent while the echo is still on would show on the
    // screen and spoil the exact comparison below.
    terminal->waitForScreen("Password for onTerminal@ftp.example.org:21: ", 60s);
    terminal->type("typed-on-terminal\n");
    const TerminalResult result = terminal->wait(60s);
    EXPECT_EQ(result.exitCode, 0) << result.screen;
    // The terminal shows each line feed as carriage return and line feed. Right after the prompt
    // comes a line break and nothing of the typed text, which is what the missing echo looks like.
    EXPECT_EQ(result.screen,
              "Password for onTerminal@ftp.example.org:21: \r\n"
              "Stored the password of onTerminal@ftp.example.org:21 in the desktop's "
              "secret store (service \"nuvex-updater\").\r\n");
    EXPECT_TRUE(terminal->echoes());
    const PasswordAccount account{"onTerminal", "ftp.example.org", 21};
    EXPECT_EQ(lookUp(account), "typed-on-terminal");
    ASSERT_TRUE(store_.forget(account));
}

TEST_F(CommandOnTerminal, CtrlCAtThePromptGivesTheEchoBack) {
    auto terminal = start("interrupted");
    terminal->waitForScreen("Password for interrupted@ftp.example.org:21: ", 60s);
    // Gives the echo check after the interruption its meaning: the echo was really off before, so
    // it must have been turned on again.
    ASSERT_FALSE(terminal->echoes());
    terminal->type("half-typ");
    ASSERT_TRUE(terminal->pressUntilEnded("\x03", 30s)) << "Ctrl-C did not end it";
    const TerminalResult result = terminal->wait(60s);
    // The command has to die of the signal rather than exit with a code, so that whoever started
    // it can tell an interruption from a refusal.
    EXPECT_EQ(result.signal, SIGINT) << result.screen;
    EXPECT_TRUE(terminal->echoes());
    EXPECT_EQ(result.screen.find("half-typ"), std::string::npos) << result.screen;
    EXPECT_EQ(lookUp({"interrupted", "ftp.example.org", 21}).rfind("(not found", 0), 0u);
}

TEST_F(CommandOnTerminal, EchoStaysOffAcrossCtrlZAndFg) {
    auto terminal = start("suspended");
    terminal->waitForScreen("Password for suspended@ftp.example.org:21: ", 60s);
    ASSERT_FALSE(terminal->echoes());
    // The stop must not leave the shell with a silent terminal, so the echo has to be back before
    // the process stands still.
    ASSERT_TRUE(terminal->pressUntilStopped("\x1a", 30s)) << "Ctrl-Z did not stop it";
    EXPECT_TRUE(terminal->echoes()) << "stopped with the echo still off";
    terminal->setEcho(true); // as the shell leaves it for itself
    terminal->continueForeground();
    // The command needs a moment after continuing to turn the echo off, so the setting is polled
    // every 20 ms for up to 30 s. Typing earlier could show the password.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (terminal->echoes() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(terminal->echoes()) << "continued with the echo on";
    terminal->type("typed-after-fg\n");
    const TerminalResult result = terminal->wait(60s);
    EXPECT_EQ(result.exitCode, 0) << result.screen;
    EXPECT_EQ(result.screen.find("typed-after-fg"), std::string::npos) << result.screen;
    EXPECT_TRUE(terminal->echoes());
    const PasswordAccount account{"suspended", "ftp.example.org", 21};
    EXPECT_EQ(lookUp(account), "typed-after-fg");
    (void)store_.forget(account);
}

std::string readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    try {
        return std::string(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        return {}; // a process that ended while it was read shows nothing any more
    }
}

// Argument lists and environments of every process of this user that is still
// there: the daemons, and anything the command left running.
std::vector<std::string> processesShowing(const std::string& secret) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        // Numeric names in /proc are process ids; the other entries, such as self or meminfo, are
        // passed over.
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat info {};
        // The process may have ended since the listing, and then stat fails; processes of other
        // users are left out.
        if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        for (const char* part : {"cmdline", "environ"}) {
            // Both files separate their strings with null bytes, which a std::string keeps, so the
            // search reaches past the first of them.
            const std::string text = readWhole(entry.path() / part);
            if (text.find(secret) != std::string::npos)
                found.push_back(pid + "/" + part + ": " + readWhole(entry.path() / "comm"));
        }
    }
    return found;
}

std::vector<std::string> filesHolding(const std::filesystem::path& root,
                                      const std::filesystem::path& except,
                                      const std::string& secret) {
    std::vector<std::string> found;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->path() == except) {
            // Without this the next step would descend into the excluded folder and search the
            // keyring's own files.
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && readWhole(it->path()).find(secret) != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

TEST_F(PasswordCommands, PasswordShowsNowhereButInTheKeyring) {
    const std::string password = "Tr4ce-only-in-the-keyring";
    // The working folder lies under the service's root, so the file search below also covers files
    // the command leaves where it ran.
    const std::filesystem::path botFolder = service_->root() / "home" / "bot";
    std::filesystem::create_directories(botFolder);
    const Environment environment = service_->environment();

    const FinishedProcess stored = runCommand({"store", "traced", "ftp.example.org", "21"},
                                              environment, password + "\n", botFolder);
    ASSERT_EQ(stored.status, 0) << stored.errors;
    EXPECT_EQ(stored.output.find(password), std::string::npos) << stored.output;
    EXPECT_EQ(stored.errors.find(password), std::string::npos) << stored.errors;
    // Comparing with an empty list instead of asking for emptiness makes a failure print the
    // places that show the password.
    EXPECT_EQ(processesShowing(password), std::vector<std::string>{});
    EXPECT_EQ(filesHolding(service_->root(), service_->keyringFolder(), password),
              std::vector<std::string>{});
    // It did go somewhere.
    const PasswordAccount account{"traced", "ftp.example.org", 21};
    // Without this the empty searches would also pass for a command that stored nothing.
    ASSERT_EQ(lookUp(account), password);

    // Forgetting reads the entry first; that must not show it either.
    const FinishedProcess forgotten =
        runCommand({"forget", "traced", "ftp.example.org", "21"}, environment, "", botFolder);
    ASSERT_EQ(forgotten.status, 0) << forgotten.errors;
    EXPECT_EQ(forgotten.output, "Removed the password of traced@ftp.example.org:21 from the "
                                "desktop's secret store (service \"nuvex-updater\").\n");
    EXPECT_EQ(forgotten.errors.find(password), std::string::npos) << forgotten.errors;
    EXPECT_EQ(processesShowing(password), std::vector<std::string>{});
}

} // namespace
