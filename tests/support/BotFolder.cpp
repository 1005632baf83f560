/*
 * Turns an update source into settings text and writes it, with a version file beside it, into a
 * bot folder. writeBotFolder passes the result of settingsText to writeSettingsFile and leaves the
 * mode at its owner-only default.
 */
#include "BotFolder.h"

#include "settings/UpdateSourceSettings.h"
#include "support/TemporaryDirectory.h"

std::string settingsText(const UpdateSource& source) {
    std::string text = "[UpdateSource]\nHost=" + source.host + "\n";
    if (source.port)
        text += "Port=" + std::to_string(*source.port) + "\n";
    return text + "UserName=" + source.userName + "\nPassword=" + source.password + "\n" +
           source.moreSections;
}

void writeSettingsFile(const std::filesystem::path& file, std::string_view text, mode_t mode) {
    writeFile(file, text);
    // Set after the write and replacing all the permission bits, so the umask has no say in the
    // final mode.
    std::filesystem::permissions(file, static_cast<std::filesystem::perms>(mode),
                                 std::filesystem::perm_options::replace);
}

void writeBotFolder(const std::filesystem::path& bot, const UpdateSource& source,
                    std::string_view installed) {
    writeFile(bot / "version.ver", installed);
    writeSettingsFile(bot / updateSourceSettingsFile, settingsText(source));
}
