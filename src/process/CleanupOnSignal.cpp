#include "process/CleanupOnSignal.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <string_view>
#include <unistd.h>

#include "core/TerminatingSignals.h"
#include "core/WriteAll.h"
#include "runner/ProgramRunner.h"
#include "transfer/CopyCleanup.h"

namespace {

extern "C" void onTerminatingSignal(int signal) {
    endRunningProgram();
    removeRegisteredCopies();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool isOutOfMemory() {
    if (const std::exception_ptr thrown = std::current_exception()) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::bad_alloc&) {
            return true;
        } catch (...) {
            return false;
        }
    }
    // No exception: the runtime found no memory for the one being thrown.
    void* room = std::malloc(256);
    std::free(room);
    return room == nullptr;
}

// The end of a program whose memory ran out where no exception could carry
// it: one line says so. Any other way here is a fault of ours, which still
// aborts, as it would without this handler.
[[noreturn]] void onTerminate() {
    endRunningProgram();
    removeRegisteredCopies();
    if (!isOutOfMemory())
        std::abort();
    constexpr std::string_view line =
        "nuvex-updater: out of memory: raise the limit on memory (ulimit -v)\n";
    (void)writeAll(STDERR_FILENO, line);
    std::_Exit(1);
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
        std::set_terminate(onTerminate);
    });
}
