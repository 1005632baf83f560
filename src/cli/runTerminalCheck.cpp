#include "cli/runTerminalCheck.h"

#include "check/TerminalPresenter.h"
#include "check/UpdateCheck.h"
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
    if (status == 100 && onNewerVersion) // "Newer Version!"
        onNewerVersion(check.currentVersion(), check.newestVersion());
    return status;
}
