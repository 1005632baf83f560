#pragma once

#include "check/MessageBoxes.h"
#include "version/VersionText.h"

// What the update check shows of itself: the window presents it with real
// boxes and labels, the terminal with lines of text.
class UpdateCheckPresenter {
public:
    virtual ~UpdateCheckPresenter() = default;

    // Shows a modal box and returns once the user has answered it.
    virtual void showMessageBox(const MessageBoxSpec& box) = 0;
    virtual void showNewVersionCaption() = 0;                     // lblNewVersionText
    virtual void setNewVersionLabel(const VersionText& text) = 0; // lblNewVersion

    // From the first call to the second the check may hold the bot folder's
    // lock and its copy of the server's file; a face whose output can block
    // keeps that output until the folder is released, so that no reader who
    // stops reading holds up the next check in the folder.
    virtual void folderHeld() {}
    virtual void folderReleased() {}
};
