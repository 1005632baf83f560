#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "check/UpdateCheckPresenter.h"
#include "core/Status.h"

// Presents the update check as lines of text: each box as "[title] prompt",
// its lines joined by a space, and each label as its caption and value. Never
// waits for an answer. Each line is written as it comes: the terminal check
// holds nothing another check needs, so a reader that takes nothing only
// holds up this one.
class TerminalPresenter final : public UpdateCheckPresenter {
public:
    explicit TerminalPresenter(std::ostream& out)
        : out_(out) {}

    void showCurrentVersion(const VersionText& text);

    void showMessageBox(const MessageBoxContent& box) override;
    void showNewVersionCaption() override {}
    void setNewVersionLabel(const VersionText& text) override;
    bool waitsForTheUser() const override { return false; }

    // 100 when the check ended with "Newer Version!", 1 when it could not
    // tell, 0 otherwise, as `dnf check-update` answers scripts.
    int exitStatus() const;

    // The first write that failed, with its cause; later lines are lost.
    const Status& output() const { return output_; }

private:
    void print(const std::string& line);

    std::ostream& out_;
    std::optional<MessageBoxName> lastBox_;
    Status output_ = Status::ok();
};
