#include <algorithm>
#include <csignal>
#include <iostream>
#include <string_view>
#include <sys/prctl.h>
#include <vector>

#include "app/StandardStreams.h"
#include "app/WindowLibrary.h"
#include "cli/CommandLine.h"
#include "cli/runTerminalCheck.h"
#include "core/TerminalText.h"
#include "keyring/PasswordCommands.h"
#include "keyring/SessionPasswordStore.h"
#include "notify/LastToldReason.h"
#include "notify/SessionDesktopNotifier.h"
#include "notify/announceNewRelease.h"
#include "notify/followFailureStreak.h"
#include "settings/UpdateSourceSettings.h"
#include "transfer/CopyCleanup.h"

namespace {

// --store-password and --forget-password act on the account the settings
// file of the bot folder names.
int runPasswordCommand(ProgramMode mode) {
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
    const bool fileHoldsPassword = !settings.password.empty();
    std::fill(settings.password.begin(), settings.password.end(), '\0');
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

int run(const CommandLine& commandLine, int& argc, char* argv[]) {
    // Everything but the window runs without a display.
    switch (commandLine.mode) {
    // The window lives in a library that only this mode loads, with Qt's widgets.
    case ProgramMode::window: return runWindowFromLibrary(argc, argv);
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
    if (!keepStandardDescriptorsOpen())
        return 1;
    // A core file of this process would hold the password in clear text, and
    // no other process of the user may read its memory (as ssh-agent does).
    ::prctl(PR_SET_DUMPABLE, 0);
    // Inherited as ignored, SIGCHLD would have our children reaped unseen,
    // and a failing helper or command read as a success.
    std::signal(SIGCHLD, SIG_DFL);
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine commandLine = parseCommandLine(arguments);
    removeCopiesOnSignalAndExit();
    followTheLocalesCharset();
    return finishStandardOutput(run(commandLine, argc, argv));
}
