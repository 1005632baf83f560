#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/RequestTimeout.h"
#include "core/Status.h"
#include "core/Wait.h"

// One run of another program, without a shell: what it gets and how long.
struct ProgramRun {
    std::string program;                // a path; run as given, never looked up on PATH
    std::vector<std::string> arguments; // after argv[0], which is `program`
    std::string input;                  // its standard input, which then reaches end of file
    std::size_t outputLimit = std::size_t{64} * 1024; // more standard output than this stops it,
    bool outputPastLimitStops = true;                 // or, when false, is read and dropped
    std::size_t errorLimit = 4096;                    // standard error kept; the rest is dropped
    std::chrono::milliseconds limit = requestTimeout; // the whole run
    // How the wait is spent; the window keeps painting through it.
    WaitHook wait;
};

// How a run ended.
enum class ProgramEnd {
    notStarted,
    exited,         // by itself, with exitStatus
    signalled,      // by the signal `signal`, not ours
    endedEarly,     // exited before it took all of its input
    timedOut,       // stopped at `limit`
    outputTooLarge, // stopped when its output passed `outputLimit`
    unaccounted,    // reaped elsewhere (SIGCHLD ignored): how it ended is unknown
};

struct ProgramResult {
    ProgramEnd end = ProgramEnd::notStarted;
    int exitStatus = -1;
    int signal = 0;
    std::string output; // its standard output, at most outputLimit bytes
    std::string errors; // the start of its standard error, at most errorLimit bytes
    // Ok only for an exit with status 0 that took all its input; otherwise the
    // kind (timedOut, tooLarge, programFailed) and a reason naming the program.
    Status status = Status::ok();
};

// Runs the program with our environment, in a process group of its own, with
// no descriptor of ours but the three pipes, every signal at its default and
// the caller's signal mask. The terminating signals wait while it starts, so
// that their handler finds its group to end. At `limit`, or when its output
// passes the cap, the whole group is stopped: SIGTERM, then SIGKILL after a
// short grace. Returns once the program has ended and been reaped, with what
// its pipes held then; what it left running in the background after its own
// exit is not waited for.
ProgramResult runProgram(const ProgramRun& run);

// Ends the whole group of the program runProgram is running, if any, so that
// nothing it started outlives this process. Safe in a signal handler.
void endRunningProgram();
