#pragma once

#include "check/MessageBoxes.h"
#include "version/VersionText.h"

// What the update check shows of itself: the window presents it with real
// boxes and labels, the terminal with lines of text.
class UpdateCheckPresenter {
public:
    virtual ~UpdateCheckPresenter() = default;

    // Shows a modal box and returns once the user has answered it.
    virtual void showMessageBox(const MessageBoxContent& box) = 0;
    virtual void showNewVersionCaption() = 0;                     // lblNewVersionText
    virtual void setNewVersionLabel(const VersionText& text) = 0; // lblNewVersion

    // The window's two boxes after the GET are the time the transfer gets
    // before Close. A face that waits for no one has no time to give: the
    // check closes the transfer first and shows each of the two only once
    // it is true, so that a record of the lines never claims a download
    // that failed.
    virtual bool waitsForTheUser() const { return true; }
};
