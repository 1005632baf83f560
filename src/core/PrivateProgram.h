#pragma once

#include <filesystem>
#include <string_view>

// Where the program keeps the pieces only it starts or loads (the session
// helper, the window): "../libexec/nuvex-updater/" from the folder of the
// running executable. Installed, that is /usr/libexec/nuvex-updater; in a
// build tree the same layout holds, so nothing needs installing to run.
// Empty when the running executable cannot be told.
std::filesystem::path privateProgramPath(std::string_view name);
