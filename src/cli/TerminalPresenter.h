#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "check/UpdateCheckPresenter.h"

// Presents the update check as lines of text: each box as "[title] prompt",
// its lines joined by a space, and each label as its caption and value. Never
// waits for an answer.
class TerminalPresenter final : public UpdateCheckPresenter {
public:
    explicit TerminalPresenter(std::ostream& out)
        : out_(out) {}

    void showCurrentVersion(const VersionText& text);

    void showMessageBox(const MessageBoxSpec& box) override;
    void showNewVersionCaption() override {}
    void setNewVersionLabel(const VersionText& text) override;
    void folderHeld() override { holding_ = true; }
    void folderReleased() override;

    // 100 when the check ended with "Newer Version!", 1 when it could not
    // tell, 0 otherwise, as `dnf check-update` answers scripts.
    int exitStatus() const;

private:
    void print(const std::string& line);

    std::ostream& out_;
    bool holding_ = false;
    std::string held_; // what came while the folder was held
    std::optional<MessageBoxName> lastBox_;
};
