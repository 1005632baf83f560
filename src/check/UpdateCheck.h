#pragma once

#include <chrono>
#include <memory>

#include "check/PasswordStore.h"
#include "check/UpdateCheckPresenter.h"
#include "core/RequestTimeout.h"
#include "core/Wait.h"
#include "transfer/ServerVersionRetrieval.h"
#include "transfer/TransferComponent.h"
#include "version/VersionText.h"

inline constexpr const char* installedVersionFile = "version.ver";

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

    const VersionText& currentVersion() const { return strCurrentVersion; }
    const VersionText& newestVersion() const { return strNewestVersion; }

private:
    void show(MessageBoxName name);
    Status fetchWithCurrentSettings();

    UpdateCheckPresenter& presenter_;
    std::unique_ptr<TransferComponent> Inet1;
    VersionText strCurrentVersion = "0";
    VersionText strNewestVersion;
    WaitHook waitHook_;
    PasswordStore* passwordStore_ = nullptr;
    bool passwordQuoted_ = false; // the file's Password, in use, is in quotes
    std::chrono::milliseconds lockTimeout_ = requestTimeout;
};
