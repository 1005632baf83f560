#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// The [UpdateSource] section a test's settings file holds.
struct UpdateSource {
    std::string host = "127.0.0.1";
    std::optional<int> port{}; // none: no Port line, the default port
    std::string userName = "nuvex";
    std::string password = "secret";
    std::string moreSections{}; // appended as they are, e.g. "[Notify]\n..."
};

std::string settingsText(const UpdateSource& source);

// The program reads a settings file holding a password only when others
// can neither read nor change it, so the tests' files are owner-only unless
// a test says otherwise.
void writeSettingsFile(const std::filesystem::path& file, std::string_view text,
                       mode_t mode = 0600);

// A bot folder: version.ver holding `installed`, and nuvex-updater.ini
// naming `source`.
void writeBotFolder(const std::filesystem::path& bot, const UpdateSource& source,
                    std::string_view installed = "6.7\r\n");
