// The one line the window gives when it cannot open, for what the
// environment names and what Qt has to reach it with.
#include "window/NoDisplayReason.h"

#include <gtest/gtest.h>

#include "support/RowName.h"

namespace {

using test_rows::PrintTo;

struct ReasonRow {
    const char* name;
    const char* platform;
    const char* x11;
    const char* wayland;
    bool waylandPlugin;
    const char* reason; // after "cannot open the window: ", before the fix
};

class NoDisplayText : public ::testing::TestWithParam<ReasonRow> {};

TEST_P(NoDisplayText, namesWhatFailedAndTheTerminalCheck) {
    const ReasonRow& row = GetParam();
    EXPECT_EQ(noDisplayReason(row.platform, row.x11, row.wayland, row.waylandPlugin),
              std::string("cannot open the window: ") + row.reason +
                  "; check in the terminal with nuvex-updater --check");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NoDisplayText,
    ::testing::Values(
        ReasonRow{"nothingSet", "", "", "", true,
                  "no display (DISPLAY and WAYLAND_DISPLAY are unset)"},
        ReasonRow{"silentX", "", ":1", "", true, "the display :1 (DISPLAY) does not answer"},
        ReasonRow{"both", "", ":1", "wayland-0", true,
                  "neither the display :1 (DISPLAY) nor wayland-0 (WAYLAND_DISPLAY) answers"},
        // Qt could not even try Wayland: that is what to fix, not the compositor.
        ReasonRow{"waylandWithoutPlugin", "", "", "wayland-0", false,
                  "the display wayland-0 (WAYLAND_DISPLAY) needs Qt's Wayland plugin, which is not "
                  "installed (Debian package qt6-wayland)"},
        ReasonRow{"xAndWaylandWithoutPlugin", "", ":1", "wayland-0", false,
                  "the display :1 (DISPLAY) does not answer, and the display wayland-0 "
                  "(WAYLAND_DISPLAY) needs Qt's Wayland plugin, which is not installed (Debian "
                  "package qt6-wayland)"},
        ReasonRow{"xcbAskedWithoutPlugin", "xcb", ":1", "wayland-0", false,
                  "the display :1 (DISPLAY) does not answer"},
        ReasonRow{"unknownPlatform", "nowhere", ":1", "", true,
                  "Qt's platform nowhere (QT_QPA_PLATFORM) did not start"}),
    RowName());

} // namespace
