#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>
#include <sys/prctl.h>
#include <vector>

#include <QCoreApplication>

#include "app/StandardStreams.h"
#include "app/WindowLibrary.h"
#include "cli/CommandLine.h"
#include "cli/runTerminalCheck.h"
#include "keyring/PasswordCommands.h"
#include "keyring/TerminalPasswordStore.h"
#include "notify/DBusDesktopNotifier.h"
#include "notify/announceNewRelease.h"
#include "settings/UpdateSourceSettings.h"
#include "transfer/CopyCleanup.h"

namespace {

// The terminal modes need no display, only Qt's event loop for the session
// bus. The one QCoreApplication they share is made on first need, so that a
// check whose settings file holds the password starts neither Qt nor the bus.
class TerminalQt {
public:
    TerminalQt(int& argc, char** argv)
        : argc_(argc)
        , argv_(argv) {}

    void start() {
        if (!application_)
            application_.emplace(argc_, argv_);
    }

private:
    int& argc_; // QCoreApplication keeps referring to both
    char** argv_;
    std::optional<QCoreApplication> application_;
};

// The window lives in a library that only this mode loads, with Qt's widgets.
int runWindow(int argc, char* argv[]) {
    return runWindowFromLibrary(argc, argv);
}

// --store-password and --forget-password act on the account the settings
// file of the bot folder names.
int runPasswordCommand(ProgramMode mode, TerminalQt& qt) {
    UpdateSourceSettings settings;
    SettingsRemarks remarks;
    if (Status status = loadUpdateSourceSettings(updateSourceSettingsFile, settings,
                                                 PasswordInFile::optional, &remarks);
        !status) {
        std::cerr << "nuvex-updater: " << status.reason() << '\n';
        return 1;
    }
    for (const std::string& notice : remarks.notices)
        std::cerr << "nuvex-updater: " << notice << '\n';
    const PasswordAccount account{settings.userName, settings.host, settings.port};
    const auto startQt = [&qt] { qt.start(); };
    return mode == ProgramMode::storePassword ? runStorePasswordCommand(account, startQt)
                                              : runForgetPasswordCommand(account, startQt);
}

// --check --notify: the desktop notification needs Qt for the bus, which a
// plain --check never starts.
int runNotifyingCheck(TerminalQt& qt) {
    qt.start();
    DBusDesktopNotifier desktop;
    TerminalPasswordStore passwords([&qt] { qt.start(); });
    const int status = runTerminalCheckOnStandardOutput(
        &passwords, [&](const VersionText& installed, const VersionText& available) {
            announceNewRelease(installed, available, &desktop, std::cerr);
        });
    if (desktop.abandonedCall()) {
        std::cout.flush();
        std::_Exit(status); // Qt's teardown would wait for the silent bus
    }
    return status;
}

int run(const CommandLine& commandLine, int& argc, char* argv[]) {
    // Everything but the window runs without a display.
    TerminalQt qt(argc, argv);
    switch (commandLine.mode) {
    case ProgramMode::window: return runWindow(argc, argv);
    case ProgramMode::check: {
        if (commandLine.notify)
            return runNotifyingCheck(qt);
        TerminalPasswordStore passwords([&qt] { qt.start(); });
        return runTerminalCheckOnStandardOutput(&passwords);
    }
    case ProgramMode::storePassword:
    case ProgramMode::forgetPassword: return runPasswordCommand(commandLine.mode, qt);
    case ProgramMode::help: std::cout << helpText(); return 0;
    case ProgramMode::version: std::cout << versionText(); return 0;
    case ProgramMode::usageError:
        std::cerr << "nuvex-updater: " << commandLine.error << '\n';
        return usageErrorStatus;
    }
    return usageErrorStatus;
}

} // namespace

int main(int argc, char* argv[]) {
    if (!keepStandardDescriptorsOpen())
        return 1;
    // A core file of this process would hold the password in clear text, and
    // no other process of the user may read its memory (as ssh-agent does).
    ::prctl(PR_SET_DUMPABLE, 0);
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine commandLine = parseCommandLine(arguments);
    removeCopiesOnSignalAndExit();
    return finishStandardOutput(run(commandLine, argc, argv));
}
