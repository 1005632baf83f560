#include "cli/runTerminalCheck.h"

#include "check/TerminalPresenter.h"
#include "check/UpdateCheck.h"
#include "transfer/InetTransfer.h"

int runTerminalCheck(std::ostream& out) {
    TerminalPresenter presenter(out);
    UpdateCheck check(presenter, std::make_unique<InetTransfer>());
    check.readCurrentVersion();
    presenter.showCurrentVersion(check.currentVersionDisplay());
    check.runUpdateCheck();
    return presenter.exitStatus();
}
