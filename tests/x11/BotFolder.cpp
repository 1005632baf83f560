/*
 * Writes the version file and the settings, then limits the settings file, which holds a password,
 * to reading and writing by its owner.
 */
#include "BotFolder.h"

#include <string>
#include <sys/stat.h>

#include "support/TemporaryDirectory.h"

void writeBotFolder(const std::filesystem::path& bot, int port) {
    writeFile(bot / "version.ver", "6.7\r\n");
    const std::filesystem::path settings = bot / "nuvex-updater.ini";
    writeFile(settings, "[UpdateSource]\nHost=127.0.0.1\nUserName=nuvex\nPassword=secret\nPort=" +
                            std::to_string(port) + "\n");
    ::chmod(settings.c_str(), 0600);
}
