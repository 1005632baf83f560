// The window program, which nuvex-updater starts in its place for the window.
#include <sys/prctl.h>

#include "process/ProcessSetup.h"
#include "process/StandardStreams.h"
#include "window/runWindow.h"

int main(int argc, char* argv[]) {
    if (!setUpProcess())
        return 1;
    // Known by the program's name in ps and top, as before the exec.
    ::prctl(PR_SET_NAME, "nuvex-updater");
    return finishStandardOutput(runWindow(argc, argv));
}
