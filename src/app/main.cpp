#include <iostream>
#include <string_view>
#include <vector>

#include <QApplication>

#include "cli/CommandLine.h"
#include "cli/runTerminalCheck.h"
#include "transfer/CopyCleanup.h"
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

} // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine commandLine = parseCommandLine(arguments);
    removeCopiesOnSignalAndExit();
    // Everything but the window runs without Qt, so no display is needed.
    switch (commandLine.mode) {
    case ProgramMode::window: return runWindow(argc, argv);
    case ProgramMode::check: return runTerminalCheck(std::cout);
    case ProgramMode::help: std::cout << helpText(); return 0;
    case ProgramMode::version: std::cout << versionText(); return 0;
    case ProgramMode::usageError:
        std::cerr << "nuvex-updater: " << commandLine.error << '\n';
        return usageErrorStatus;
    }
    return usageErrorStatus;
}
