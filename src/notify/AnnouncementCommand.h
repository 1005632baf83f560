#pragma once

#include <chrono>
#include <string>

#include "core/Status.h"

// The most of a command's output that is passed on, standard output and
// standard error each: enough for a line or two of what went wrong.
inline constexpr std::size_t announcementOutputLimit = 4096;

// Runs `program` without a shell, with `argument` as its one argument and its
// standard input at end of file, through the one runner: past `limit` it is
// stopped with its process group. What it writes goes to pipes of its own and
// is passed on to ours once it ended, at most announcementOutputLimit of each,
// so a command that leaves a child holding its output keeps nobody waiting.
// Any exit status but 0 is a failure.
Status runAnnouncementCommand(const std::string& program, const std::string& argument,
                              std::chrono::milliseconds limit);
