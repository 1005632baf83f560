#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "check/MessageBoxes.h"
#include "check/UpdateCheckPresenter.h"
#include "transfer/ServerVersionRetrieval.h"

// A box as the user reads it.
struct ShownBox {
    MessageBoxName name;
    std::string title;
    MessageBoxIcon icon;
    std::string prompt;
};

// Notes what a check shows, as the window would show it, and answers each
// box at once; it waits for the user like the window unless answersAtOnce
// says it is the terminal.
class RecordingPresenter final : public UpdateCheckPresenter {
public:
    void showMessageBox(const MessageBoxContent& box) override {
        boxes.push_back(box.name);
        shown.push_back({box.name, std::string(displayedTitle(box)), box.icon, promptText(box)});
        if (box.name == MessageBoxName::comparing)
            fileSeenWhileComparing = std::filesystem::exists(newestVersionFile);
        if (onBox)
            onBox(box.name);
    }
    bool waitsForTheUser() const override { return !answersAtOnce; }
    void showNewVersionCaption() override { captionVisible = true; }
    void setNewVersionLabel(const VersionText& text) override {
        labelHistory.push_back(text);
        if (onLabel)
            onLabel();
    }

    std::vector<MessageBoxName> boxes;
    std::vector<ShownBox> shown;
    bool captionVisible = false;
    bool fileSeenWhileComparing = false;
    std::vector<VersionText> labelHistory;
    std::function<void()> onLabel;
    std::function<void(MessageBoxName)> onBox;
    bool answersAtOnce = false; // as the terminal does
};
