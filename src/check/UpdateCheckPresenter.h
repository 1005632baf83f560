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
};
