#include "cli/runTerminalCheck.h"

#include "check/TerminalPresenter.h"
#include "check/UpdateCheck.h"
#include "transfer/InetTransfer.h"

int runTerminalCheck(std::ostream& out, PasswordStore* passwords) {
    TerminalPresenter presenter(out);
    UpdateCheck check(presenter, std::make_unique<InetTransfer>());
    check.setPasswordStore(passwords);
    check.readCurrentVersion();
    presenter.showCurrentVersion(check.currentVersionDisplay());
    check.runUpdateCheck();
    return presenter.exitStatus();
}
