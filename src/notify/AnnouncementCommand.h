#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/Status.h"

// The most of a command's output that is passed on, standard output and
// standard error each: enough for a line or two of what went wrong.
inline constexpr std::size_t announcementOutputLimit = 4096;

// Said when a Command that holds a blank cannot be run.
inline constexpr std::string_view commandWithoutArguments =
    "[Notify] Command is the path of one program, without arguments: to give it arguments, "
    "write a small script that runs the program with them, and name the script in Command";

// What a command wrote, at most announcementOutputLimit of each stream.
struct CommandOutput {
    std::string output;
    std::string errors;
};

// Runs `program` without a shell, with `argument` as its one argument and its
// standard input at end of file, through the one runner: past `limit` it is
// stopped with its process group. What it writes goes to pipes of its own and
// comes back in `said` once it ended, so a command that leaves a child holding
// its output keeps nobody waiting. Any exit status but 0 is a failure.
Status runAnnouncementCommand(const std::string& program, const std::string& argument,
                              std::chrono::milliseconds limit, CommandOutput& said);

// The same with `arguments`, each one argument as it is.
Status runAnnouncementCommand(const std::string& program, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds limit, CommandOutput& said);

// Writes a command's output to ours, each stream ending in a newline, each
// line cleaned as outside text is (see core/TerminalText.h).
void passOnCommandOutput(const CommandOutput& said, std::ostream& out, std::ostream& err);
