#pragma once

#include <vector>

#include "check/UpdateCheckPresenter.h"

// Notes the boxes of a check by name, as the window would show them, and
// answers each at once.
class RecordedBoxes final : public UpdateCheckPresenter {
public:
    void showMessageBox(const MessageBoxContent& box) override { boxes.push_back(box.name); }
    void showNewVersionCaption() override {}
    void setNewVersionLabel(const VersionText&) override {}

    std::vector<MessageBoxName> boxes;
};
