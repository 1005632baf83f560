/*
 * Turns the running process into the window program. It works out the path and tests the file
 * first, because once execv succeeds no code here runs again to report anything. Each failure goes
 * through cannotOpen, which gives one line and status 1.
 */
#include "app/WindowProgram.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

#include "app/LoadableProgram.h"
#include "core/PrivateProgram.h"
#include "core/TerminalText.h"

namespace {

int cannotOpen(const std::string& why) {
    std::cerr << "nuvex-updater: cannot open the window: " << why
              << "; reinstall nuvex-updater, or check in the terminal with "
                 "nuvex-updater --check\n";
    return 1;
}

} // namespace

int runWindowProgram(char** argv) {
    const std::filesystem::path program = privateProgramPath(windowProgramName);
    if (program.empty())
        return cannotOpen("the program cannot tell its own folder (is /proc mounted?)");
    if (Status loadable = checkLoadableProgram(program); !loadable)
        return cannotOpen(loadable.reason());
    // The arguments as given, the name included: the window's class and the
    // launcher's words stay the program's.
    char name[] = "nuvex-updater";
    // With an empty argument list argv[0] is null; the window program then still receives a name
    // as its argv[0].
    char* nameOnly[] = {name, nullptr};
    ::execv(program.c_str(), argv[0] != nullptr ? argv : nameOnly);
    return cannotOpen("cannot start " + terminalLine(program.string()) + ": " +
                      std::strerror(errno));
}
