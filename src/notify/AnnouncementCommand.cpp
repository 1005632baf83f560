#include "notify/AnnouncementCommand.h"

#include <ostream>
#include <string_view>

#include "core/DurationText.h"
#include "core/TerminalText.h"
#include "runner/ProgramRunner.h"

namespace {

// Line by line through the one cleaner: a chat server's reply that curl
// prints may hold escapes that set the terminal's title, write its
// clipboard or clear the screen.
void passOn(std::ostream& to, std::string_view text) {
    if (text.empty())
        return;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        to << terminalLine(line) << '\n';
    }
    to.flush();
}

} // namespace

void passOnCommandOutput(const CommandOutput& said, std::ostream& out, std::ostream& err) {
    passOn(out, said.output);
    passOn(err, said.errors);
}

Status runAnnouncementCommand(const std::string& program, const std::string& argument,
                              std::chrono::milliseconds limit, CommandOutput& said) {
    return runAnnouncementCommand(program, std::vector<std::string>{argument}, limit, said);
}

Status runAnnouncementCommand(const std::string& program, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds limit, CommandOutput& said) {
    ProgramRun run;
    run.program = program;
    run.arguments = arguments;
    run.limit = limit;
    // Read to the end, kept only in part: a chatty command is no failure.
    run.outputLimit = announcementOutputLimit;
    run.outputPastLimitStops = false;
    run.errorLimit = announcementOutputLimit;
    ProgramResult result = runProgram(run);
    said = {std::move(result.output), std::move(result.errors)};
    // Run without a shell, a Command with arguments names a program of that
    // whole name, which is seldom there.
    if (result.end == ProgramEnd::notStarted && program.find(' ') != std::string::npos)
        return Status::failed(result.status.kind(),
                              result.status.reason() + "; " + std::string(commandWithoutArguments));
    if (result.end == ProgramEnd::timedOut)
        return Status::failed(Failure::timedOut,
                              terminalLine(program) +
                                  " did not end within the request time-out of " +
                                  durationText(limit) + " and was stopped");
    return result.status;
}
