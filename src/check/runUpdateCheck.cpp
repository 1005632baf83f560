/*
 * Runs one update check from start to finish against a window, which supplies the transfer and
 * both versions. The server's file is fetched to a local copy, and the copy is read into
 * newestVersion(), shown, deleted and compared with the installed version. Boxes and labels go to
 * the window, reasons for a failure to standard error. Only an unknown installed version ends the
 * run early; a later failure is reported and the run goes on to the deletion and the comparison.
 */
#include <filesystem>
#include <iostream>
#include <system_error>

#include "check/UpdateCheck.h"
#include "transfer/ServerVersionRetrieval.h"
#include "transfer/UpdateSourceSettings.h"
#include "version/Version.h"

namespace {

void show(UpdateCheckWindow& window, MessageBoxName name) {
    window.showMessageBox(messageBox(name));
}

void tellTerminal(std::string_view line) {
    std::cerr << "nuvex-updater: " << line << '\n';
}

Status fetchWithCurrentSettings(TransferComponent& Inet1) {
    // Read at every check, so an edited settings file needs no restart.
    UpdateSourceSettings settings;
    if (Status status = loadUpdateSourceSettings(updateSourceSettingsFile, settings); !status)
        return status;
    return fetchServerVersionFile(Inet1, settings);
}

// std::filesystem::remove returns false without an error when there was no file, so a missing copy
// is a failure only if the caller asks for that.
Status deleteDownloadedCopy(bool missingIsFailure) {
    std::error_code error;
    const bool removed = std::filesystem::remove(newestVersionFile, error);
    if (error)
        return Status::failed(std::string("cannot delete ") + newestVersionFile + ": " +
                              error.message());
    if (!removed && missingIsFailure)
        return Status::failed(std::string(newestVersionFile) + " vanished before its deletion");
    return Status::ok();
}

} // namespace

void runUpdateCheck(UpdateCheckWindow& window) {
    if (!isKnownVersion(window.currentVersion())) {
        tellTerminal("the installed version is unknown: version.ver is missing or holds no "
                     "usable number");
        show(window, MessageBoxName::unusableInstalledVersion);
        return;
    }
    window.showNewVersionCaption();
    window.setNewVersionLabel("Unknown");

    Status status = fetchWithCurrentSettings(window.transfer());
    if (status) {
        // These two boxes are all the time the transfer gets before Close.
        show(window, MessageBoxName::downloadIssued);
        show(window, MessageBoxName::comparing);
        // The copy is read only if Close succeeds; a failure of either step ends up in the same
        // status.
        status = closeTransfer(window.transfer());
        if (status)
            status = readVersionFile(newestVersionFile, window.newestVersion());
    }

    // Set once the failure box has been shown, so that a deletion failing as well adds a line on
    // standard error but no second box.
    bool failurePathTaken = false;
    auto takeFailurePath = [&](const Status& failure) {
        failurePathTaken = true;
        tellTerminal("update check failed: " + failure.reason());
        show(window, MessageBoxName::checkFailed);
    };
    if (!status)
        takeFailurePath(status);

    window.setNewVersionLabel(window.newestVersion());
    // After a failure the copy is usually absent; that is no further failure.
    if (Status deleted = deleteDownloadedCopy(!failurePathTaken); !deleted) {
        if (!failurePathTaken) {
            takeFailurePath(deleted);
            window.setNewVersionLabel(window.newestVersion());
            // The second try accepts a missing copy: one that had vanished was reported just
            // above, and this call then returns ok.
            deleted = deleteDownloadedCopy(false);
        }
        if (!deleted)
            tellTerminal(deleted.reason());
    }

    switch (compareVersionTexts(window.currentVersion(), window.newestVersion())) {
    case VersionOrder::less: show(window, MessageBoxName::newerVersion); break;
    case VersionOrder::equal: show(window, MessageBoxName::upToDate); break;
    case VersionOrder::greater: break;
    }
}
