/*
 * Runs the announcement command through the shared program runner and hands back what it wrote,
 * apart from the outcome. Running and printing are two steps with CommandOutput between them, so a
 * caller can do other work, such as letting go of a lock, before it touches its own streams.
 */
#include "notify/AnnouncementCommand.h"

#include <ostream>

#include "core/DurationText.h"
#include "core/ProgramRunner.h"
#include "core/TerminalText.h"

namespace {

// An empty stream adds nothing, not even a blank line; "done" gains a newline, "done\n" stays as
// it is.
void passOn(std::ostream& to, const std::string& text) {
    if (text.empty())
        return;
    to << text;
    if (text.back() != '\n')
        to << '\n';
    to.flush();
}

} // namespace

void passOnCommandOutput(const CommandOutput& said, std::ostream& out, std::ostream& err) {
    passOn(out, said.output);
    passOn(err, said.errors);
}

Status runAnnouncementCommand(const std::string& program, const std::string& argument,
                              std::chrono::milliseconds limit, CommandOutput& said) {
    ProgramRun run;
    run.program = program;
    run.arguments = {argument};
    run.limit = limit;
    // Read to the end, kept only in part: a chatty command is no failure.
    run.outputLimit = announcementOutputLimit;
    run.outputPastLimitStops = false;
    run.errorLimit = announcementOutputLimit;
    ProgramResult result = runProgram(run);
    // Filled before the outcome is looked at, so a command that failed or was stopped still has
    // its output passed on.
    said = {std::move(result.output), std::move(result.errors)};
    if (result.end == ProgramEnd::timedOut)
        return Status::failed(Failure::timedOut,
                              terminalLine(program) +
                                  " did not end within the request time-out of " +
                                  durationText(limit) + " and was stopped");
    return result.status;
}
