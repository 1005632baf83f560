/*
 * Finds a helper program relative to the running executable: /opt/x/bin/app leads to
 * /opt/x/libexec/nuvex-updater/name. An unreadable link gives an empty path.
 */
#include "core/PrivateProgram.h"

#include <system_error>

std::filesystem::path privateProgramPath(std::string_view name) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty())
        return {};
    return self.parent_path().parent_path() / "libexec" / "nuvex-updater" / name;
}
