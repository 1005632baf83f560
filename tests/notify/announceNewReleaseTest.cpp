// announceNewRelease itself, in a bot folder of the test's own, with a
// recording desktop and a command that never ends: the bound the program
// leaves at the request time-out is shortened here to a second.
#include "notify/announceNewRelease.h"

#include <sstream>

#include <gtest/gtest.h>

#include "support/BotFolder.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"

namespace {

class RecordingDesktop : public DesktopNotifier {
public:
    Status notify(const DesktopMessage& message) override {
        shown.push_back(message.summary + ": " + message.body.substr(0, message.body.find(' ', 6)));
        return Status::ok();
    }
    std::vector<std::string> shown; // "summary: Nuvex VERSION" each
};

class AnnounceNewRelease : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(bot());
        environment_.set("XDG_STATE_HOME", (root_.path() / "state").string());
    }

    std::filesystem::path bot() const { return root_.path() / "bot"; }
    std::filesystem::path runs() const { return root_.path() / "runs"; }

    // A command that records its argument and its process id, then sleeps
    // far past any bound of the test.
    void useHangingCommand() {
        const std::filesystem::path command = root_.path() / "announce";
        writeShellScript(command, "echo \"$1\" >> '" + runs().string() + "'\nexec sleep 600\n");
        writeSettingsFile(
            bot() / "nuvex-updater.ini",
            settingsText({.moreSections = "[Notify]\nCommand=" + command.string() + "\n"}));
    }

    std::string announce(DesktopNotifier* desktop, const AnnouncementLimits& limits) {
        WorkingDirectory inBot(bot());
        std::ostringstream errors;
        announceNewRelease("6.7", "6.8", desktop, errors, limits);
        return errors.str();
    }

    TemporaryDirectory root_;
    ScopedEnvironment environment_;
};

// What the program runs with, since it passes no limits of its own.
TEST(AnnouncementLimits, commandMayRunForTheRequestTimeOut) {
    EXPECT_EQ(AnnouncementLimits{}.command, std::chrono::seconds(60));
    EXPECT_EQ(AnnouncementLimits{}.command, requestTimeout);
}

// A command stopped at its bound is a failed channel, told with the bound;
// the desktop's notification still counts, so the version is announced and
// the next check stays quiet.
TEST_F(AnnounceNewRelease, hangingCommandIsStoppedAtItsBound) {
    useHangingCommand();
    RecordingDesktop desktop;
    const std::string errors = announce(&desktop, {.command = std::chrono::seconds(1)});
    EXPECT_NE(errors.find("notify command failed: "), std::string::npos) << errors;
    // The bound given here, not the program's 60 s, is the one used.
    EXPECT_NE(errors.find("did not end within the request time-out of 1 s"), std::string::npos)
        << errors;
    EXPECT_EQ(desktop.shown, std::vector<std::string>{"Newer Version!: Nuvex 6.8"});
    EXPECT_EQ(readFile(runs()), "6.8\n");

    const std::string again = announce(&desktop, {.command = std::chrono::seconds(1)});
    EXPECT_EQ(again, "");
    EXPECT_EQ(desktop.shown.size(), 1U);
    EXPECT_EQ(readFile(runs()), "6.8\n");
    EXPECT_EQ(listDirectory(bot()), "nuvex-updater.ini");
}

// With no desktop, a stopped command is no announcement: the next check
// runs it again.
TEST_F(AnnounceNewRelease, hangingCommandAloneIsTriedAgain) {
    useHangingCommand();
    const std::string errors = announce(nullptr, {.command = std::chrono::seconds(1)});
    EXPECT_NE(errors.find("6.8 was not announced; the next check tries again"), std::string::npos)
        << errors;
    announce(nullptr, {.command = std::chrono::seconds(1)});
    EXPECT_EQ(readFile(runs()), "6.8\n6.8\n");
}

} // namespace
