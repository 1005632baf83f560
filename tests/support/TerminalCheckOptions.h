#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

// `nuvex-updater --check` as a user on a server without a desktop runs it in
// the bot folder: no display, no platform, no session bus. The check's
// private copy goes to `runtime` (XDG_RUNTIME_DIR), where a test sees it;
// none: XDG_RUNTIME_DIR is unset too, so there is no secret store to ask.
// `arguments` replace "--check", e.g. to start the program through a shell.
ChildProcess::Options terminalCheckOptions(const std::filesystem::path& bot,
                                           const std::optional<std::filesystem::path>& runtime,
                                           std::vector<std::string> arguments = {"--check"});
