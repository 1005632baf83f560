#include <algorithm>
#include <iostream>
#include <string_view>
#include <vector>

#include "app/WindowProgram.h"
#include "cli/CommandLine.h"
#include "cli/runTerminalCheck.h"
#include "keyring/PasswordCommands.h"
#include "keyring/SessionPasswordStore.h"
#include "notify/LastToldReason.h"
#include "notify/SessionDesktopNotifier.h"
#include "notify/announceNewRelease.h"
#include "notify/followFailureStreak.h"
#include "process/ProcessSetup.h"
#include "process/StandardStreams.h"
#include "settings/UpdateSourceSettings.h"

namespace {

// --store-password and --forget-password act on the account the settings
// file of the bot folder names.
int runPasswordCommand(ProgramMode mode) {
    SettingsRemarks remarks;
    Result<UpdateSourceSettings> settings =
        loadUpdateSourceSettings(updateSourceSettingsFile, PasswordInFile::optional, &remarks);
    if (!settings) {
        std::cerr << "nuvex-updater: " << settings.status().reason() << '\n';
        return 1;
    }
    for (const std::string& notice : remarks.notices)
        std::cerr << "nuvex-updater: " << notice << '\n';
    const PasswordAccount account{settings->userName, settings->host, settings->port};
    const bool fileHoldsPassword = !settings->password.empty();
    settings->password.clear();
    return mode == ProgramMode::storePassword ? runStorePasswordCommand(account, fileHoldsPassword)
                                              : runForgetPasswordCommand(account);
}

// --check --notify: the notification and the secret store go through the
// session helper, each run bounded, so nothing of a stuck bus stays here.
int runNotifyingCheck() {
    SessionDesktopNotifier desktop;
    SessionPasswordStore passwords;
    const LastToldReason told; // a failed check's reason, for the failing checks' record
    const int status = runTerminalCheckOnStandardOutput(
        &passwords, [&](const VersionText& installed, const VersionText& available) {
            announceNewRelease(installed, available, &desktop, std::cerr);
        });
    followFailureStreak({.failed = status == 1, .reason = told.reason()}, &desktop, std::cerr);
    return status;
}

int run(const CommandLine& commandLine, char* argv[]) {
    // Everything but the window runs without a display.
    switch (commandLine.mode) {
    // The window is a program of its own, the one that loads Qt's widgets.
    case ProgramMode::window: return runWindowProgram(argv);
    case ProgramMode::check: {
        if (commandLine.notify)
            return runNotifyingCheck();
        SessionPasswordStore passwords;
        return runTerminalCheckOnStandardOutput(&passwords);
    }
    case ProgramMode::storePassword:
    case ProgramMode::forgetPassword: return runPasswordCommand(commandLine.mode);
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
    if (!setUpProcess())
        return 1;
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine commandLine = parseCommandLine(arguments);
    return finishStandardOutput(run(commandLine, argv));
}
