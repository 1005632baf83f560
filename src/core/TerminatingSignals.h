#pragma once

#include <array>
#include <csignal>

// The signals that end the program with its cleanup (see
// process/CleanupOnSignal.cpp): SIGQUIT is Ctrl-\ at the terminal, SIGPIPE comes
// when the reader of the output goes away.
inline constexpr std::array terminatingSignals{SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE};
