/*
 * Builds the title and body of each desktop message from values the caller already has, and
 * formats moments for them. The two messages about failing checks share localTimeText, so they
 * show the start of the same streak alike. Nothing here can fail: a moment that cannot be
 * formatted still gives text.
 */
#include "notify/NotificationTexts.h"

#include <array>

#include "check/MessageBoxes.h"
#include "core/TerminalText.h"

DesktopMessage newReleaseMessage(const NewRelease& release) {
    // The summary is the title of the box the check ended with.
    return {std::string(messageBox(MessageBoxName::newerVersion).title),
            "Nuvex " + release.available + " can be downloaded. The bot in " +
                release.folder.string() + " has " + release.installed + "."};
}

DesktopMessage failingChecksMessage(const std::filesystem::path& folder, std::time_t since,
                                    const std::string& reason) {
    // The folder passes through terminalLine because a path may hold control bytes; the reason is
    // inserted as given.
    return {"Update Checks Failing", "The update checks of the bot in " +
                                         terminalLine(folder.string()) +
                                         " have failed without a break since " +
                                         localTimeText(since) + ". The latest: " + reason};
}

DesktopMessage workingAgainMessage(const std::filesystem::path& folder, std::time_t since) {
    return {"Update Checks Working Again",
            "The update checks of the bot in " + terminalLine(folder.string()) +
                " work again; they had failed since " + localTimeText(since) + "."};
}

std::string localTimeText(std::time_t moment) {
    std::tm local{};
    std::array<char, 64> text{};
    // strftime returns 0 when the text does not fit; the 16 characters of "2025-03-01 00:12" do.
    // If either call fails, the raw count stands in, so 0 would read "0 s after 1970".
    if (::localtime_r(&moment, &local) == nullptr ||
        std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M", &local) == 0)
        return std::to_string(moment) + " s after 1970";
    return text.data();
}
