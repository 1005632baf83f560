#include "notify/AnnouncementCommand.h"

#include <iostream>

#include "core/DurationText.h"
#include "core/ProgramRunner.h"

namespace {

void passOn(std::ostream& to, const std::string& text) {
    if (text.empty())
        return;
    to << text;
    if (text.back() != '\n')
        to << '\n';
    to.flush();
}

} // namespace

Status runAnnouncementCommand(const std::string& program, const std::string& argument,
                              std::chrono::milliseconds limit) {
    ProgramRun run;
    run.program = program;
    run.arguments = {argument};
    run.limit = limit;
    // Read to the end, kept only in part: a chatty command is no failure.
    run.outputLimit = announcementOutputLimit;
    run.outputPastLimitStops = false;
    run.errorLimit = announcementOutputLimit;
    const ProgramResult result = runProgram(run);
    passOn(std::cout, result.output);
    passOn(std::cerr, result.errors);
    if (result.end == ProgramEnd::timedOut)
        return Status::failed(Failure::timedOut,
                              program + " did not end within the request time-out of " +
                                  durationText(limit) + " and was stopped");
    return result.status;
}
