#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

// `nuvex-updater --check` as a user on a server without a desktop runs it in
// the bot folder: no display, no platform, no session bus. XDG_RUNTIME_DIR
// is `runtime`; none: it is unset too, so there is no secret store to ask.
// `arguments` replace "--check", e.g. to start the program through a shell.
ChildProcess::Options terminalCheckOptions(const std::filesystem::path& bot,
                                           const std::optional<std::filesystem::path>& runtime,
                                           std::vector<std::string> arguments = {"--check"});

// `nuvex-updater --check --notify` as a user's timer runs it in the bot
// folder: a session with no display, only PATH, the locale, `home` and the
// records' folder `state` set, and the session bus only when `busAddress`
// names one. Standard input stays open, as a timer's does.
ChildProcess::Options notifyingCheckOptions(const std::filesystem::path& bot,
                                            const std::filesystem::path& home,
                                            const std::filesystem::path& state,
                                            const std::string& busAddress);
