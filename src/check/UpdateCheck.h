#pragma once

#include "check/MessageBoxes.h"
#include "transfer/TransferComponent.h"
#include "version/VersionText.h"

// What the update check needs of the main window.
class UpdateCheckWindow {
public:
    virtual ~UpdateCheckWindow() = default;

    // Shows a modal box and returns once the user has answered it.
    virtual void showMessageBox(const MessageBoxSpec& box) = 0;
    virtual void showNewVersionCaption() = 0;                     // lblNewVersionText
    virtual void setNewVersionLabel(const VersionText& text) = 0; // lblNewVersion

    virtual const VersionText& currentVersion() const = 0; // strCurrentVersion
    virtual VersionText& newestVersion() = 0;              // strNewestVersion
    virtual TransferComponent& transfer() = 0;             // Inet1
};

inline constexpr const char* newestVersionFile = "newestversion.ver";

// The whole check started by a click on the Check picture.
void runUpdateCheck(UpdateCheckWindow& window);
