#include "cli/runTerminalCheck.h"

#include <iostream>
#include <unistd.h>

#include "check/UpdateCheck.h"
#include "cli/BoundedOutput.h"
#include "cli/TerminalPresenter.h"
#include "transfer/InetTransfer.h"

int runTerminalCheck(std::ostream& out, PasswordStore* passwords,
                     const NewerVersionHook& onNewerVersion) {
    TerminalPresenter presenter(out);
    UpdateCheck check(presenter, std::make_unique<InetTransfer>());
    check.setPasswordStore(passwords);
    check.readCurrentVersion();
    presenter.showCurrentVersion(check.currentVersionDisplay());
    check.runUpdateCheck();
    const int status = presenter.exitStatus();
    // A script reads 0 as "the server's version is known and not newer"; an
    // empty one is neither, though the window shows no box for it.
    if (status == 0 && check.newestVersion().empty()) {
        std::cerr << "nuvex-updater: the server's version file holds no version (its first "
                     "field is empty); cannot tell whether a newer one is out\n";
        return 1;
    }
    if (status == 100 && onNewerVersion) { // "Newer Version!"
        // An announcement command writes to our output too: after the check's lines.
        out.flush();
        onNewerVersion(check.currentVersion(), check.newestVersion());
    }
    return status;
}

int runTerminalCheckOnStandardOutput(PasswordStore* passwords,
                                     const NewerVersionHook& onNewerVersion) {
    BoundedOutput buffer(STDOUT_FILENO, terminalOutputLimit);
    std::ostream out(&buffer);
    const int status = runTerminalCheck(out, passwords, onNewerVersion);
    out.flush();
    if (buffer.status())
        return status;
    std::cerr << "nuvex-updater: " << buffer.status().reason() << '\n';
    return 1;
}
