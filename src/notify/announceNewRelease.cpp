#include "notify/announceNewRelease.h"

#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "notify/AnnouncedVersion.h"
#include "notify/AnnouncementCommand.h"
#include "notify/NotificationTexts.h"
#include "notify/NotifySettings.h"
#include "settings/SettingsFile.h"
#include "version/Windows1252.h"

namespace {

// All of the announcement that runs under its lock. What it and the command
// have to say is kept in `lines` and `said`, written once the lock is let go:
// a stuck output must not keep the lock.
void announceOnce(const VersionText& installed, const VersionText& available,
                  DesktopNotifier* desktop, std::chrono::milliseconds commandLimit,
                  std::vector<std::string>& lines, CommandOutput& said) {
    auto tell = [&](const std::string& line) { lines.push_back(line); };
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error) {
        tell("not announced: cannot tell the bot folder: " + error.message());
        return;
    }
    const NewRelease release{terminalText(installed), terminalText(available), folder};

    // Without a readable record the release is announced again rather than
    // kept quiet: a second message beats none.
    const Result<std::filesystem::path> stateFile = announcedVersionFile(folder);
    AnnouncementLock lock;
    VersionText announced;
    if (stateFile) {
        const Status locked = lock.tryAcquire(*stateFile);
        if (locked.kind() == Failure::folderLocked)
            return; // the other check announces it, or the next one tries again
        if (!locked)
            tell(locked.reason());
        if (Result<VersionText> read = readAnnouncedVersion(*stateFile, folder); read)
            announced = std::move(*read);
        else
            tell("cannot read the announced version: " + read.status().reason());
    } else {
        tell(stateFile.status().reason());
    }
    if (!announced.empty() && announced == available)
        return;

    bool told = false;
    if (desktop != nullptr) {
        if (Status shown = desktop->notify(newReleaseMessage(release)); shown)
            told = true;
        else
            tell("desktop notification skipped: " + shown.reason());
    }
    std::vector<std::string> notices;
    const Result<NotifySettings> settings = loadNotifySettings(updateSourceSettingsFile, &notices);
    for (const std::string& notice : notices)
        tell(notice);
    if (!settings) {
        tell("notify command skipped: " + settings.status().reason());
    } else if (!settings->command.empty()) {
        if (Status ran =
                runAnnouncementCommand(settings->command, release.available, commandLimit, said);
            ran)
            told = true;
        else
            tell("notify command failed: " + ran.reason());
    }

    if (!told) {
        tell(release.available + " was not announced; the next check tries again");
        return;
    }
    if (!stateFile)
        return;
    if (Status written = writeAnnouncedVersion(*stateFile, folder, available); !written)
        tell(written.reason() + "; the next check announces " + release.available + " again");
}

} // namespace

void announceNewRelease(const VersionText& installed, const VersionText& available,
                        DesktopNotifier* desktop, std::ostream& err,
                        const AnnouncementLimits& limits) {
    std::vector<std::string> lines;
    CommandOutput said;
    announceOnce(installed, available, desktop, limits.command, lines, said);
    // The command's output goes after ours, in order.
    passOnCommandOutput(said, std::cout, err);
    for (const std::string& line : lines)
        err << "nuvex-updater: " << line << '\n';
    err << std::flush;
}
