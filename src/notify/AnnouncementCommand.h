#pragma once

#include <chrono>
#include <string>

#include "core/Status.h"

// Runs `program` without a shell, with `argument` as its one argument, its
// standard input at end of file and its output on ours. It runs in a process
// group of its own; past `limit` the group is stopped (SIGTERM, then SIGKILL)
// and the run fails as timed out. Any exit status but 0 is a failure.
Status runAnnouncementCommand(const std::string& program, const std::string& argument,
                              std::chrono::milliseconds limit);
