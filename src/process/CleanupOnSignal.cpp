#include "process/CleanupOnSignal.h"

#include <csignal>
#include <cstdlib>
#include <mutex>

#include "core/TerminatingSignals.h"
#include "runner/ProgramRunner.h"
#include "transfer/CopyCleanup.h"

namespace {

extern "C" void onTerminatingSignal(int signal) {
    endRunningProgram();
    removeRegisteredCopies();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

void cleanUpOnSignalAndExit() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = onTerminatingSignal;
        sigemptyset(&action.sa_mask);
        for (int signal : terminatingSignals)
            sigaddset(&action.sa_mask, signal);
        for (int signal : terminatingSignals)
            sigaction(signal, &action, nullptr);
        std::atexit(removeRegisteredCopies);
        std::atexit(endRunningProgram);
    });
}
