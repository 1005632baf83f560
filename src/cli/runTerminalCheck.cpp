#include "cli/runTerminalCheck.h"

#include <cstdio>
#include <iostream>
#include <new>

#include "check/UpdateCheck.h"
#include "cli/CommandLine.h"
#include "cli/TerminalPresenter.h"
#include "transfer/InetTransfer.h"

namespace {

int checkInTheTerminal(std::ostream& out, PasswordStore* passwords,
                       const NewerVersionHook& onNewerVersion) {
    TerminalPresenter presenter(out);
    UpdateCheck check(presenter, std::make_unique<InetTransfer>());
    check.setPasswordStore(passwords);
    check.setCopyPlace(CopyPlace::memory);
    check.readCurrentVersion();
    presenter.showCurrentVersion(check.currentVersionDisplay());
    check.runUpdateCheck();
    int status = presenter.exitStatus();
    // A script reads 0 as "the server's version is known and not newer"; an
    // empty one is neither, though the window shows no box for it.
    if (status == 0 && check.newestVersion().empty()) {
        std::cerr << "nuvex-updater: the server's public_html/version.ver holds no version (its "
                     "first field is empty); cannot tell whether a newer one is out\n";
        status = 1;
    }
    if (status == newerVersionStatus && onNewerVersion) { // "Newer Version!"
        // An announcement command writes to our output too: after the check's lines.
        out.flush();
        // An announcement that fails leaves the status alone, for want of
        // memory too.
        try {
            onNewerVersion(check.currentVersion(), check.newestVersion());
        } catch (const std::bad_alloc&) {
            std::cerr << "nuvex-updater: out of memory for the announcement: raise the limit on "
                         "memory (ulimit -v)\n";
        }
    }
    if (!presenter.output()) {
        std::cerr << "nuvex-updater: " << presenter.output().reason() << '\n';
        return 1;
    }
    return status;
}

} // namespace

int runTerminalCheck(std::ostream& out, PasswordStore* passwords,
                     const NewerVersionHook& onNewerVersion) {
    // The check fails on a limit of the system with a reason of its own;
    // this is for the little around it. Said without allocating.
    try {
        return checkInTheTerminal(out, passwords, onNewerVersion);
    } catch (const std::bad_alloc&) {
        std::cerr << "nuvex-updater: out of memory: raise the limit on memory (ulimit -v)\n";
        return 1;
    }
}

int runTerminalCheckOnStandardOutput(PasswordStore* passwords,
                                     const NewerVersionHook& onNewerVersion) {
    const int status = runTerminalCheck(std::cout, passwords, onNewerVersion);
    if (status == 1 && !std::cout) {
        // Said once, with its cause, above: the program's last flush of
        // standard output must not say it again without one.
        std::cout.clear();
        std::clearerr(stdout);
    }
    return status;
}
