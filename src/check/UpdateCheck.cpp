#include "check/UpdateCheck.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <unistd.h>

#include "check/FolderLock.h"
#include "check/WindowTexts.h"
#include "core/TerminalText.h"
#include "settings/UpdateSourceSettings.h"
#include "transfer/CopyCleanup.h"
#include "transfer/ServerVersionRetrieval.h"
#include "version/Version.h"

namespace {

void tellTerminal(std::string_view line) {
    std::cerr << "nuvex-updater: " << line << '\n';
}

Status deleteDownloadedCopy(bool missingIsFailure) {
    std::error_code error;
    // Where there is nothing to delete, a read-only folder is no reason to
    // say that deleting failed.
    const std::filesystem::file_status found =
        std::filesystem::symlink_status(newestVersionFile, error);
    if (found.type() == std::filesystem::file_type::not_found)
        return missingIsFailure
                   ? Status::failed(Failure::localFile, std::string(newestVersionFile) +
                                                            " vanished before its deletion")
                   : Status::ok();
    const bool removed = std::filesystem::remove(newestVersionFile, error);
    if (error)
        return Status::failed(Failure::localFile, std::string("cannot delete ") +
                                                      newestVersionFile + ": " + error.message());
    if (!removed && missingIsFailure)
        return Status::failed(Failure::localFile,
                              std::string(newestVersionFile) + " vanished before its deletion");
    return Status::ok();
}

} // namespace

UpdateCheck::UpdateCheck(UpdateCheckPresenter& presenter,
                         std::unique_ptr<TransferComponent> transfer)
    : presenter_(presenter)
    , Inet1(std::move(transfer)) {}

void UpdateCheck::readCurrentVersion() {
    strCurrentVersion = "0";
    // A missing or empty version.ver simply leaves "0", which shows as Unknown.
    if (Status status = readVersionFile(installedVersionFile, strCurrentVersion); !status) {
        std::error_code error;
        // Most often the program was started in another folder than the bot's.
        if (!std::filesystem::exists(installedVersionFile, error) && !error)
            tellTerminal(std::string("there is no ") + installedVersionFile + " in " +
                         terminalLine(std::filesystem::current_path(error).string()) +
                         "; start nuvex-updater in the bot's folder, where it is");
        else
            tellTerminal(status.reason());
    }
}

VersionText UpdateCheck::currentVersionDisplay() const {
    return isKnownVersion(strCurrentVersion) ? strCurrentVersion : VersionText(unknownVersionText);
}

Status UpdateCheck::fetchWithCurrentSettings() {
    // Read at every check, so an edited settings file needs no restart.
    UpdateSourceSettings settings;
    SettingsRemarks remarks;
    const PasswordInFile password =
        passwordStore_ ? PasswordInFile::optional : PasswordInFile::required;
    passwordQuoted_ = false;
    if (Status status =
            loadUpdateSourceSettings(updateSourceSettingsFile, settings, password, &remarks);
        !status)
        return status;
    // A password in the file wins; the secret store is asked only without one.
    if (settings.password.empty()) {
        const PasswordAccount account{settings.userName, settings.host, settings.port};
        Status found = passwordStore_->lookUp(account, settings.password);
        if (found.kind() == Failure::noStoredEntry || found.kind() == Failure::noSecretStore)
            return Status::failed(
                Failure::missingSetting,
                missingPasswordReason(updateSourceSettingsFile, found.reason(), remarks));
        if (!found)
            return found;
    }
    // The file is taken: what it holds that the program does not know is
    // said, not refused, so a newer program's file still works.
    for (const std::string& notice : remarks.notices)
        tellTerminal(notice);
    passwordQuoted_ = remarks.quotedPassword;
    // The server's file is downloaded into the folder: a folder that takes
    // no files fails here, before the server is asked, with the true reason.
    if (::access(".", W_OK) != 0) {
        const int error = errno;
        std::error_code unknown;
        return Status::failed(Failure::localFile,
                              "cannot write in the bot folder " +
                                  terminalLine(std::filesystem::current_path(unknown).string()) +
                                  ": " + std::strerror(error) + "; " + newestVersionFile +
                                  " is downloaded there");
    }
    return fetchServerVersionFile(*Inet1, settings);
}

void UpdateCheck::show(MessageBoxName name) {
    presenter_.showMessageBox(messageBox(name));
}

void UpdateCheck::runUpdateCheck() {
    if (!isKnownVersion(strCurrentVersion)) {
        tellTerminal("the installed version is unknown: version.ver is missing or holds no "
                     "usable number");
        show(MessageBoxName::unusableInstalledVersion);
        return;
    }
    presenter_.showNewVersionCaption();
    presenter_.setNewVersionLabel(VersionText(unknownVersionText));

    // One check at a time in a folder: the downloaded copy has a fixed name.
    FolderLock folderLock;
    std::optional<CopyRemovalOnExit> copyRemoval;
    presenter_.folderHeld();
    Status status = folderLock.acquire(".", lockTimeout_, waitHook_);
    if (status) {
        copyRemoval.emplace(newestVersionFile);
        if (!copyRemoval->registered())
            status = Status::failed(Failure::localFile, std::string("cannot make sure ") +
                                                            newestVersionFile +
                                                            " goes should the program be stopped");
    }
    if (status) {
        if (Status cleaned = removeLeftoverPartialCopies(newestVersionFile); !cleaned)
            tellTerminal(cleaned.reason());
        status = fetchWithCurrentSettings();
    }
    if (status) {
        // These two boxes are all the time the transfer gets before Close.
        show(MessageBoxName::downloadIssued);
        show(MessageBoxName::comparing);
        status = closeTransfer(*Inet1);
        if (status)
            status = readVersionFile(newestVersionFile, strNewestVersion);
    }

    bool failurePathTaken = false;
    auto takeFailurePath = [&](const Status& failure) {
        failurePathTaken = true;
        tellTerminal("update check failed: " + failure.reason());
        show(MessageBoxName::checkFailed);
    };
    // Quotes around a value are part of it, as they always were; when the
    // server refuses the password they are the likeliest reason.
    if (status.kind() == Failure::loginRefused && passwordQuoted_)
        status = Status::failed(status.kind(), status.reason() + "; " + quotedPasswordHint());
    if (!status)
        takeFailurePath(status);

    presenter_.setNewVersionLabel(strNewestVersion);
    // Without the folder's lock a copy there is another check's, not ours.
    if (folderLock.held()) {
        // After a failure the copy is usually absent; that is no further failure.
        if (Status deleted = deleteDownloadedCopy(!failurePathTaken); !deleted) {
            if (!failurePathTaken) {
                takeFailurePath(deleted);
                presenter_.setNewVersionLabel(strNewestVersion);
                deleted = deleteDownloadedCopy(false);
            }
            if (!deleted)
                tellTerminal(deleted.reason());
        }
    }
    // Once the lock is gone the name may be another check's copy.
    copyRemoval.reset();
    folderLock.release();
    presenter_.folderReleased();

    switch (compareVersionTexts(strCurrentVersion, strNewestVersion)) {
    case VersionOrder::less: show(MessageBoxName::newerVersion); break;
    case VersionOrder::equal: show(MessageBoxName::upToDate); break;
    case VersionOrder::greater: break;
    }
}
