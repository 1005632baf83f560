/*
 * Carries a run of failed checks from one process to the next through a record on disk, and
 * decides when to speak about it. The first failure writes the record, later ones are measured
 * against its start, and a check that works removes it. An announcement is made before the record
 * changes, so one that reaches nobody leaves the record ready for another try. Everything worth
 * saying is collected in Said while the lock is held and printed by followFailureStreak
 * afterwards.
 */
#include "notify/followFailureStreak.h"

#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <vector>

#include "core/TerminalText.h"
#include "notify/AnnouncementCommand.h"
#include "notify/AnnouncementLock.h"
#include "notify/FailureStreak.h"
#include "notify/NotificationTexts.h"
#include "notify/NotifySettings.h"
#include "settings/SettingsFile.h"

namespace {

// Picks both the desktop text and the command's arguments in announce.
enum class News { failing, working };

// What one run says and what its command wrote, given out once the record's
// lock is let go: a stuck output must not keep the lock.
struct Said {
    std::vector<std::string> lines;
    CommandOutput command;
    // Lines are given without prefix or newline; followFailureStreak adds both.
    void tell(std::string line) { lines.push_back(std::move(line)); }
};

// Tells `news` by the desktop and by the command when it asked for it; true
// once one of them did. `commandAsks` says whether the command was asked.
bool announce(News news, const std::filesystem::path& folder, const FailureStreak& streak,
              const std::string& reason, DesktopNotifier* desktop,
              std::chrono::milliseconds commandLimit, Said& said, bool& commandAsks) {
    bool told = false;
    if (desktop != nullptr) {
        const DesktopMessage message = news == News::failing
                                           ? failingChecksMessage(folder, streak.since, reason)
                                           : workingAgainMessage(folder, streak.since);
        // A shown message does not end the function: the command is still tried, and either
        // success is enough.
        if (Status shown = desktop->notify(message); shown)
            told = true;
        else
            said.tell("desktop notification skipped: " + shown.reason());
    }
    std::vector<std::string> notices;
    const Result<NotifySettings> settings = loadNotifySettings(updateSourceSettingsFile, &notices);
    for (std::string& notice : notices)
        said.tell(std::move(notice));
    // Set before anything is run and also when the settings cannot be read, because the caller
    // uses it to word its hint after a failure.
    commandAsks = settings && !settings->command.empty() && settings->tellFailures;
    if (!settings) {
        said.tell("notify command skipped: " + settings.status().reason());
    } else if (commandAsks) {
        // The reason is one element of its own, so its spaces do not split it into several
        // arguments.
        const std::vector<std::string> arguments =
            news == News::failing ? std::vector<std::string>{failingArgument, reason}
                                  : std::vector<std::string>{workingArgument};
        if (Status ran =
                runAnnouncementCommand(settings->command, arguments, commandLimit, said.command);
            ran)
            told = true;
        else
            said.tell("notify command failed: " + ran.reason());
    }
    return told;
}

std::string withoutADesktop(bool commandAsks) {
    // The hint is left out when the command was asked, since the setting it recommends is already
    // on.
    return commandAsks ? std::string()
                       : "; to be told without a desktop, set [Notify] TellFailures = yes "
                         "beside a Command";
}

void followUnderLock(const CheckEnd& end, DesktopNotifier* desktop,
                     std::chrono::milliseconds commandLimit, Said& said) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error) {
        // A check that worked has nothing to count, so the missing folder is mentioned only after
        // a failed one.
        if (end.failed)
            said.tell("failed checks are not counted: cannot tell the bot folder: " +
                      error.message());
        return;
    }
    const Result<std::filesystem::path> located = failureStreakFile(folder);
    if (!located) {
        if (end.failed)
            said.tell("failed checks are not counted: " + located.status().reason());
        return;
    }
    const std::filesystem::path& file = *located;
    // Most checks work and follow no streak: they touch nothing.
    if (!end.failed && std::filesystem::symlink_status(file, error).type() ==
                           std::filesystem::file_type::not_found)
        return;

    // Held until this function returns, so reading, announcing and writing form one step for other
    // checks of the folder. The file is read only after locking; otherwise two checks could both
    // see an untold streak and announce it twice.
    AnnouncementLock lock;
    if (Status locked = lock.tryAcquire(file); !locked) {
        // Another check of the folder keeps the record meanwhile.
        if (locked.kind() != Failure::folderLocked)
            said.tell(locked.reason());
        return;
    }
    const Result<std::optional<FailureStreak>> read = readFailureStreak(file, folder);
    if (!read)
        said.tell("cannot read the record of failed checks: " + read.status().reason());
    // An unreadable record counts as no streak: a failed check then starts a new one, and a check
    // that works removes the file below.
    std::optional<FailureStreak> streak = read ? *read : std::nullopt;

    if (!end.failed) {
        if (!streak && read)
            return; // another folder's, whose path shares the hash
        bool commandAsks = false;
        // Only a streak that was announced gets a message about its end; an untold one goes
        // straight to removal.
        if (streak && streak->told &&
            !announce(News::working, folder, *streak, {}, desktop, commandLimit, said,
                      commandAsks)) {
            said.tell("that the update checks work again was not announced; the next check that "
                      "works tries again" +
                      withoutADesktop(commandAsks));
            // The record stays, still marked as told, so the next check that works comes back to
            // this announcement.
            return;
        }
        if (Status removed = removeFailureStreak(file); !removed)
            said.tell(removed.reason());
        return;
    }

    const std::time_t now = std::time(nullptr);
    // A clock set back puts the first failure in the future: start again.
    if (!streak || streak->since > now) {
        // The new streak starts now and is not yet told. Nothing is announced on this run, however
        // long ago a discarded start was.
        if (Status written = writeFailureStreak(file, folder, {now, false}); !written)
            said.tell(written.reason() + "; failed checks are not counted");
        return;
    }
    // A streak is told once, and not before its time. With a limit of 86400 seconds and a start at
    // 1000, a failure at 87399 stays quiet and one at 87400 is announced.
    if (streak->told || now - streak->since < failureStreakToTell)
        return;
    // The reason is brought to a single line here because failingChecksMessage and the command
    // both take it as it is. An empty one is replaced, so the announcement still says something.
    const std::string reason = end.reason.empty()
                                   ? std::string("the check could not tell, and gave no reason")
                                   : terminalLine(end.reason);
    bool commandAsks = false;
    if (!announce(News::failing, folder, *streak, reason, desktop, commandLimit, said,
                  commandAsks)) {
        said.tell("the failing update checks were not announced; the next failed check tries "
                  "again" +
                  withoutADesktop(commandAsks));
        return;
    }
    // Marked only after an announcement succeeded, and with since unchanged, so the later message
    // that checks work again can name the true start.
    streak->told = true;
    if (Status written = writeFailureStreak(file, folder, *streak); !written)
        said.tell(written.reason() + "; the next failed check announces the failing checks again");
}

} // namespace

void followFailureStreak(const CheckEnd& end, DesktopNotifier* desktop, std::ostream& err,
                         const AnnouncementLimits& limits) {
    Said said;
    // The lock is a local of this call and is gone when it returns, which is why all output comes
    // below.
    followUnderLock(end, desktop, limits.command, said);
    // The command's output goes after ours, in order.
    passOnCommandOutput(said.command, std::cout, err);
    // Each line gets the same prefix that LastToldReason looks for.
    for (const std::string& line : said.lines)
        err << "nuvex-updater: " << line << '\n';
    err << std::flush;
}
