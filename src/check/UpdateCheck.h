#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "check/UpdateCheckPresenter.h"
#include "core/RequestTimeout.h"
#include "core/Wait.h"
#include "keyring/PasswordStore.h"
#include "transfer/ServerVersionRetrieval.h"
#include "transfer/TransferComponent.h"
#include "version/VersionText.h"

inline constexpr const char* installedVersionFile = "version.ver";

// The longest version, installed or on the server, that a check takes. The
// file format sets no limit, but a version is shown on one line and given to
// the [Notify] command as its argument: at 3 bytes of UTF-8 for each byte, a
// line and the argument stay within 4 KiB. A longer one is refused with the
// reason rather than cut, since a cut version would be announced as another.
inline constexpr std::size_t versionLengthLimit = 1024;

// Where the check keeps the server's file.
enum class CopyPlace {
    // newestversion.ver in the bot folder, under the folder's lock: the
    // window's, kept there while its boxes are up.
    botFolder,
    // In memory, in no file at all, so it needs no lock: a terminal check
    // never waits for a window, and leaves nothing that others could touch.
    memory,
};

// The update check and the state it keeps for the life of its window: the
// installed version, the last server version read, and the transfer component.
class UpdateCheck {
public:
    UpdateCheck(UpdateCheckPresenter& presenter, std::unique_ptr<TransferComponent> transfer);

    // The load step: reads version.ver once; a failed read leaves "0".
    void readCurrentVersion();
    // What lblCurrentVersion shows: the installed version as read, or "Unknown".
    VersionText currentVersionDisplay() const;

    // The whole check, as the window's Check picture and --check start it.
    void runUpdateCheck();

    // How a wait for another instance's check keeps the window alive, and
    // how long it may take.
    void setWaitHook(WaitHook hook) { waitHook_ = std::move(hook); }
    void setLockTimeout(std::chrono::milliseconds limit) { lockTimeout_ = limit; }
    // Asked for the password when the settings file holds none.
    void setPasswordStore(PasswordStore* store) { passwordStore_ = store; }
    void setCopyPlace(CopyPlace place) { copyPlace_ = place; }

    const VersionText& currentVersion() const { return strCurrentVersion; }
    const VersionText& newestVersion() const { return strNewestVersion; }

private:
    void show(MessageBoxName name);
    Status fetchWithCurrentSettings();
    // The GET, the two download boxes, Close and the read of the copy; a
    // limit of the system met on the way fails it like any other reason.
    Status downloadAndReadWithinLimits();
    Status downloadAndRead();
    Status readServerVersion();
    // A line for standard error; kept while the folder or the copy is held,
    // as a stuck reader must keep neither. So is what a presenter that does
    // not wait for the user (the terminal's) is given meanwhile.
    void tell(std::string line);
    void present(std::function<void()> call);
    void sayWhatWasHeld();

    UpdateCheckPresenter& presenter_;
    std::unique_ptr<TransferComponent> Inet1;
    VersionText strCurrentVersion = "0";
    VersionText strNewestVersion;
    WaitHook waitHook_;
    PasswordStore* passwordStore_ = nullptr;
    bool passwordQuoted_ = false;     // the file's Password, in use, is in quotes
    bool passwordCommentCut_ = false; // the file's Password, in use, ends at a comment
    // Why the installed version is unknown, for the check to say: empty
    // while it is usable or not read yet.
    std::string installedVersionProblem_;
    std::chrono::milliseconds lockTimeout_ = requestTimeout;
    CopyPlace copyPlace_ = CopyPlace::botFolder;
    std::string memoryCopy_; // the server's file, with CopyPlace::memory
    bool holding_ = false;
    std::vector<std::string> heldLines_;
    std::vector<std::function<void()>> heldCalls_;
};
