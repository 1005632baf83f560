#pragma once

#include <string>
#include <string_view>

// The one line that says the window cannot open, for the platform Qt was
// asked for (QT_QPA_PLATFORM, empty: Qt's default) and the displays named in
// DISPLAY and WAYLAND_DISPLAY (empty: unset), and that points to the check
// in the terminal.
// Without `waylandPlugin`, Qt had no plugin to try WAYLAND_DISPLAY with.
std::string noDisplayReason(std::string_view platform, std::string_view x11,
                            std::string_view wayland, bool waylandPlugin = true);
