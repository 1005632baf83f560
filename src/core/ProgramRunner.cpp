#include "core/ProgramRunner.h"

// Being written.
ProgramResult runProgram(const ProgramRun&) {
    ProgramResult result;
    result.status = Status::failed(Failure::programFailed, "not built yet");
    return result;
}
