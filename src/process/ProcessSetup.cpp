#include "process/ProcessSetup.h"

#include <csignal>
#include <sys/prctl.h>

#include "core/TerminalText.h"
#include "process/CleanupOnSignal.h"
#include "process/StandardStreams.h"

bool setUpProcess() {
    if (!keepStandardDescriptorsOpen())
        return false;
    // A core file of this process would hold the password in clear text, and
    // no other process of the user may read its memory (as ssh-agent does).
    ::prctl(PR_SET_DUMPABLE, 0);
    // Inherited as ignored, SIGCHLD would have our children reaped unseen,
    // and a failing helper or command read as a success.
    std::signal(SIGCHLD, SIG_DFL);
    cleanUpOnSignalAndExit();
    followTheLocalesCharset();
    return true;
}
