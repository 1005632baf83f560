#pragma once

#include <chrono>
#include <string>

// A time limit as a person reads it: "60 s", or "250 ms" where it is no
// whole number of seconds.
std::string durationText(std::chrono::milliseconds limit);
