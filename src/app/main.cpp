#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include <QApplication>

#include "cli/CommandLine.h"
#include "cli/runTerminalCheck.h"
#include "keyring/PasswordCommands.h"
#include "keyring/TerminalPasswordStore.h"
#include "notify/DBusDesktopNotifier.h"
#include "notify/announceNewRelease.h"
#include "transfer/CopyCleanup.h"
#include "transfer/UpdateSourceSettings.h"
#include "ui/frmNuvex.h"

namespace {

int runWindow(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("nuvex-updater"));
    QApplication::setApplicationVersion(QStringLiteral("1.00"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/nuvex.ico")));

    frmNuvex window;
    window.show();
    return QApplication::exec();
}

// --store-password and --forget-password act on the account the settings
// file of the bot folder names.
int runPasswordCommand(ProgramMode mode) {
    UpdateSourceSettings settings;
    if (Status status =
            loadUpdateSourceSettings(updateSourceSettingsFile, settings, PasswordInFile::optional);
        !status) {
        std::cerr << "nuvex-updater: " << status.reason() << '\n';
        return 1;
    }
    const PasswordAccount account{settings.userName, settings.host, settings.port};
    return mode == ProgramMode::storePassword ? runStorePasswordCommand(account)
                                              : runForgetPasswordCommand(account);
}

// --check --notify: the desktop notification needs Qt for the bus, which a
// plain --check never starts.
int runNotifyingCheck(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    DBusDesktopNotifier desktop;
    TerminalPasswordStore passwords;
    const int status = runTerminalCheck(
        std::cout, &passwords, [&](const VersionText& installed, const VersionText& available) {
            announceNewRelease(installed, available, &desktop, std::cerr);
        });
    if (desktop.abandonedCall()) {
        std::cout.flush();
        std::_Exit(status); // Qt's teardown would wait for the silent bus
    }
    return status;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine commandLine = parseCommandLine(arguments);
    removeCopiesOnSignalAndExit();
    // Everything but the window runs without a display.
    switch (commandLine.mode) {
    case ProgramMode::window: return runWindow(argc, argv);
    case ProgramMode::check: {
        if (commandLine.notify)
            return runNotifyingCheck(argc, argv);
        TerminalPasswordStore passwords;
        return runTerminalCheck(std::cout, &passwords);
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
