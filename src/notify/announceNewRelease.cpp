#include "notify/announceNewRelease.h"

#include <iostream>
#include <system_error>

#include "check/FolderLock.h"
#include "notify/AnnouncedVersion.h"
#include "notify/AnnouncementCommand.h"
#include "transfer/NotifySettings.h"
#include "transfer/UpdateSourceSettings.h"
#include "version/Windows1252.h"

void announceNewRelease(const VersionText& installed, const VersionText& available,
                        DesktopNotifier* desktop, std::ostream& err,
                        const AnnouncementLimits& limits) {
    auto tell = [&](const std::string& line) {
        err << "nuvex-updater: " << line << '\n' << std::flush;
    };
    // The folder's lock serialises announcements as it does checks, so two
    // checks that both saw the release announce it once between them.
    FolderLock lock;
    if (Status locked = lock.acquire(".", announcementTimeLimit, {}); !locked) {
        tell("not announced: " + locked.reason());
        return;
    }
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error) {
        tell("not announced: cannot tell the bot folder: " + error.message());
        return;
    }
    const NewRelease release{terminalText(installed), terminalText(available), folder};

    // Without a readable record the release is announced again rather than
    // kept quiet: a second message beats none.
    std::filesystem::path stateFile;
    Status located = announcedVersionFile(folder, stateFile);
    VersionText announced;
    if (located) {
        if (Status read = readAnnouncedVersion(stateFile, folder, announced); !read)
            tell("cannot read the announced version: " + read.reason());
    } else {
        tell(located.reason());
    }
    if (!announced.empty() && announced == available)
        return;

    bool told = false;
    if (desktop != nullptr) {
        if (Status shown = desktop->notify(release); shown)
            told = true;
        else
            tell("desktop notification skipped: " + shown.reason());
    }
    NotifySettings settings;
    if (Status loaded = loadNotifySettings(updateSourceSettingsFile, settings); !loaded) {
        tell("notify command skipped: " + loaded.reason());
    } else if (!settings.command.empty()) {
        // Its output goes after ours, in order.
        std::cout.flush();
        if (Status ran =
                runAnnouncementCommand(settings.command, release.available, limits.command);
            ran)
            told = true;
        else
            tell("notify command failed: " + ran.reason());
    }

    if (!told) {
        tell(release.available + " was not announced; the next check tries again");
        return;
    }
    if (!located)
        return;
    if (Status written = writeAnnouncedVersion(stateFile, folder, available); !written)
        tell(written.reason() + "; the next check announces " + release.available + " again");
}
