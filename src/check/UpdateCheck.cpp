#include "check/UpdateCheck.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <system_error>
#include <unistd.h>

#include "check/FolderLock.h"
#include "check/WindowTexts.h"
#include "core/RegularFile.h"
#include "core/TerminalText.h"
#include "settings/UpdateSourceSettings.h"
#include "transfer/CopyCleanup.h"
#include "transfer/ServerVersionRetrieval.h"
#include "version/Version.h"
#include "version/Windows1252.h"

namespace {

Status deleteDownloadedCopy(const std::filesystem::path& copy, bool missingIsFailure) {
    std::error_code error;
    // Where there is nothing to delete, a read-only folder is no reason to
    // say that deleting failed.
    const std::filesystem::file_status found = std::filesystem::symlink_status(copy, error);
    bool removed = false;
    if (found.type() != std::filesystem::file_type::not_found) {
        removed = std::filesystem::remove(copy, error);
        if (error)
            return Status::failed(Failure::localFile,
                                  "cannot delete " + copy.string() + ": " + error.message());
    }
    if (!removed && missingIsFailure)
        return Status::failed(Failure::localFile, copy.string() + " vanished before its deletion");
    return Status::ok();
}

Status refuseLongVersion(const VersionText& version, const std::string& whose) {
    if (version.size() <= versionLengthLimit)
        return Status::ok();
    return Status::failed(Failure::localFile,
                          whose + " holds a version of " + std::to_string(version.size()) +
                              " bytes; one of more than " + std::to_string(versionLengthLimit) +
                              " bytes is no version and is refused");
}

// What is wrong with a first field of version.ver that is no usable version,
// and what the file must hold instead.
std::string unusableVersionWords(const VersionText& field) {
    // Enough to recognise the field by, as one line.
    constexpr std::size_t shownLimit = 64;
    const std::string what = std::string("the first field of ") + installedVersionFile;
    const std::string fieldWords =
        field.empty() ? what + " is empty"
                      : what + ", \"" + terminalLine(windows1252ToUtf8(field), shownLimit) +
                            "\", is no usable number";
    return fieldWords + "; the version is the first field of the first line, ending at a comma "
                        "or the line end, and must be a number other than 0, such as 6.7";
}

} // namespace

UpdateCheck::UpdateCheck(UpdateCheckPresenter& presenter,
                         std::unique_ptr<TransferComponent> transfer)
    : presenter_(presenter)
    , Inet1(std::move(transfer)) {}

void UpdateCheck::tell(std::string line) {
    if (holding_) {
        heldLines_.push_back(std::move(line));
        return;
    }
    std::cerr << "nuvex-updater: " << line << '\n';
}

void UpdateCheck::present(std::function<void()> call) {
    if (holding_ && !presenter_.waitsForTheUser())
        heldCalls_.push_back(std::move(call));
    else
        call();
}

void UpdateCheck::sayWhatWasHeld() {
    holding_ = false;
    for (std::string& line : heldLines_)
        tell(std::move(line));
    heldLines_.clear();
    for (const std::function<void()>& call : heldCalls_)
        call();
    heldCalls_.clear();
}

void UpdateCheck::readCurrentVersion() {
    strCurrentVersion = "0";
    const Result<VersionText> installed = readVersionFile(installedVersionFile);
    Status status =
        installed ? refuseLongVersion(*installed, installedVersionFile) : installed.status();
    if (status) {
        strCurrentVersion = *installed;
        installedVersionProblem_ =
            isKnownVersion(*installed) ? std::string() : unusableVersionWords(*installed);
        return;
    }
    // A missing or empty version.ver simply leaves "0", which shows as Unknown.
    std::error_code error;
    if (!std::filesystem::exists(installedVersionFile, error) && !error) {
        tell(notInFolderText(installedVersionFile) +
             "; start nuvex-updater in the bot's folder, where it is");
        installedVersionProblem_ = std::string(installedVersionFile) + " is missing";
    } else {
        tell(status.reason());
        installedVersionProblem_ = status.reason();
    }
}

VersionText UpdateCheck::currentVersionDisplay() const {
    return isKnownVersion(strCurrentVersion) ? strCurrentVersion : VersionText(unknownVersionText);
}

Status UpdateCheck::fetchWithCurrentSettings() {
    // Read at every check, so an edited settings file needs no restart.
    SettingsRemarks remarks;
    const PasswordInFile password =
        passwordStore_ ? PasswordInFile::optional : PasswordInFile::required;
    passwordQuoted_ = false;
    passwordCommentCut_ = false;
    Result<UpdateSourceSettings> settings =
        loadUpdateSourceSettings(updateSourceSettingsFile, password, &remarks);
    if (!settings)
        return settings.status();
    // A password in the file wins; the secret store is asked only without
    // one. Without a store the file must hold one, as loaded above.
    if (settings->password.empty() && passwordStore_) {
        const PasswordAccount account{settings->userName, settings->host, settings->port};
        Result<Secret> stored = passwordStore_->lookUp(account);
        if (stored)
            settings->password = std::move(*stored);
        const Status& found = stored.status();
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
        tell(notice);
    passwordQuoted_ = remarks.quotedPassword;
    passwordCommentCut_ = remarks.passwordCommentCut;
    memoryCopy_.clear();
    return fetchServerVersionFile(*Inet1, *settings,
                                  copyPlace_ == CopyPlace::memory ? &memoryCopy_ : nullptr);
}

void UpdateCheck::show(MessageBoxName name) {
    present([this, name] { presenter_.showMessageBox(messageBox(name)); });
}

Status UpdateCheck::readServerVersion() {
    // What the copy holds is the server's file: a reason names that one.
    const std::string whose = "the server's " + std::string(remoteVersionFile);
    const Result<VersionText> version = copyPlace_ == CopyPlace::memory
                                            ? readVersionBytes(memoryCopy_, whose)
                                            : readVersionFile(newestVersionFile, whose);
    memoryCopy_.clear();
    if (!version)
        return version.status();
    Status status = refuseLongVersion(*version, whose);
    if (status)
        strNewestVersion = *version;
    return status;
}

Status UpdateCheck::downloadAndReadWithinLimits() {
    try {
        return downloadAndRead();
    } catch (const std::bad_alloc&) {
        // A download still running ends before its copy is deleted.
        if (Status closed = closeTransfer(*Inet1); !closed)
            tell(closed.reason());
        return Status::failed(Failure::systemLimit,
                              "out of memory: raise the limit on memory (ulimit -v)");
    }
}

Status UpdateCheck::downloadAndRead() {
    if (Status status = fetchWithCurrentSettings(); !status)
        return status;
    if (presenter_.waitsForTheUser()) {
        // These two boxes are all the time the transfer gets before Close.
        show(MessageBoxName::downloadIssued);
        show(MessageBoxName::comparing);
        if (Status status = closeTransfer(*Inet1); !status)
            return status;
        return readServerVersion();
    }
    if (Status status = closeTransfer(*Inet1); !status)
        return status;
    show(MessageBoxName::downloadIssued);
    if (Status status = readServerVersion(); !status)
        return status;
    show(MessageBoxName::comparing);
    return Status::ok();
}

void UpdateCheck::runUpdateCheck() {
    if (!isKnownVersion(strCurrentVersion)) {
        tell("the installed version is unknown: " +
             (installedVersionProblem_.empty()
                  ? std::string(installedVersionFile) + " has not been read"
                  : installedVersionProblem_));
        show(MessageBoxName::unusableInstalledVersion);
        return;
    }
    presenter_.showNewVersionCaption();
    presenter_.setNewVersionLabel(VersionText(unknownVersionText));

    FolderLock folderLock;
    std::optional<CopyRemovalOnExit> copyRemoval;
    Status status = Status::ok();
    const bool inFolder = copyPlace_ == CopyPlace::botFolder;
    holding_ = true;
    if (inFolder) {
        // One check at a time in a folder: the downloaded copy has a fixed name.
        status = folderLock.acquire(".", lockTimeout_, waitHook_);
    }
    // Without the folder's lock a copy there is another check's, not ours.
    const bool copyIsOurs = inFolder && status.isOk();
    if (copyIsOurs) {
        copyRemoval.emplace(newestVersionFile);
        if (!copyRemoval->registered())
            status = Status::failed(Failure::localFile, std::string("cannot make sure ") +
                                                            newestVersionFile +
                                                            " goes should the program be stopped");
    }
    if (status && inFolder) {
        if (Status cleaned = removeLeftoverPartialCopies(newestVersionFile); !cleaned)
            tell(cleaned.reason());
    }
    if (status)
        status = downloadAndReadWithinLimits();
    if (status)
        present([this, version = strNewestVersion] { presenter_.setNewVersionLabel(version); });

    // Quotes around a value are part of it, as they always were; when the
    // server refuses the password they are the likeliest reason.
    if (status.kind() == Failure::loginRefused && passwordQuoted_)
        status = Status::failed(status.kind(), status.reason() + "; " + quotedPasswordHint());
    // So is a " ;" in the password, where a comment starts.
    if (status.kind() == Failure::loginRefused && passwordCommentCut_)
        status = Status::failed(status.kind(), status.reason() + "; " + passwordCommentHint());
    // After a failure the copy is usually absent; that is no further failure.
    const Status deleted =
        copyIsOurs ? deleteDownloadedCopy(newestVersionFile, status.isOk()) : Status::ok();
    // Once the lock is gone the name may be another check's copy.
    copyRemoval.reset();
    folderLock.release();
    // Nothing that can wait (a box, a stuck output) comes before this.
    sayWhatWasHeld();

    if (!status || !deleted) {
        tell("update check failed: " + (status ? deleted : status).reason());
        show(MessageBoxName::checkFailed);
        presenter_.setNewVersionLabel(strNewestVersion);
    }
    if (!status && !deleted)
        tell(deleted.reason());

    switch (compareVersionTexts(strCurrentVersion, strNewestVersion)) {
    case VersionOrder::less: show(MessageBoxName::newerVersion); break;
    case VersionOrder::equal: show(MessageBoxName::upToDate); break;
    case VersionOrder::greater: break;
    }
}
