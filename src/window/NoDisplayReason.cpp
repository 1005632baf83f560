/*
 * Words the reason the window cannot open from the displays Qt could have tried. Each display
 * asked for ends up as named (it has a value), unset (it is empty) or unusable (a Wayland display
 * without the plugin), and the mix of the three picks the sentence. Values pass through
 * terminalLine before they enter the text.
 */
#include "window/NoDisplayReason.h"

#include <vector>

#include "core/TerminalText.h"

namespace {

constexpr std::size_t longestShownValue = 200;

struct Display {
    std::string_view variable;
    std::string_view value;
};

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : std::string(separator)) + part;
    return text;
}

} // namespace

std::string noDisplayReason(std::string_view platform, std::string_view x11,
                            std::string_view wayland, bool waylandPlugin) {
    const std::string fix = "; check in the terminal with nuvex-updater --check";
    // Searched for rather than compared, so "wayland-egl" or a list such as "wayland;xcb" is
    // recognised too.
    const bool wantX11 = platform.empty() || platform.find("xcb") != std::string_view::npos;
    const bool wantWayland = platform.empty() || platform.find("wayland") != std::string_view::npos;
    if (!wantX11 && !wantWayland)
        return "cannot open the window: Qt's platform " +
               terminalLine(platform, longestShownValue) + " (QT_QPA_PLATFORM) did not start" + fix;
    std::vector<Display> wanted;
    if (wantX11)
        wanted.push_back({"DISPLAY", x11});
    std::string unusable;
    // An empty Wayland value goes to the other branch even without the plugin, and is then
    // reported as unset.
    if (wantWayland && !wayland.empty() && !waylandPlugin)
        unusable = "the display " + terminalLine(wayland, longestShownValue) +
                   " (WAYLAND_DISPLAY) needs Qt's Wayland plugin, which is not installed "
                   "(Debian package qt6-wayland)";
    else if (wantWayland)
        wanted.push_back({"WAYLAND_DISPLAY", wayland});
    std::vector<std::string> named;
    std::vector<std::string> unset;
    for (const Display& display : wanted) {
        if (display.value.empty())
            unset.emplace_back(display.variable);
        else
            named.push_back(terminalLine(display.value, longestShownValue) + " (" +
                            std::string(display.variable) + ")");
    }
    std::string why;
    // The Wayland display is the only one with a value, so the missing plugin is the whole reason;
    // an unset DISPLAY is not mentioned.
    if (named.empty() && !unusable.empty())
        return "cannot open the window: " + unusable + fix;
    // Nothing is unusable here, so at least one variable is in the unset list. With both, the text
    // reads "no display (DISPLAY and WAYLAND_DISPLAY are unset)".
    if (named.empty())
        why = "no display (" + joined(unset, " and ") + (unset.size() == 1 ? " is" : " are") +
              " unset)";
    else if (named.size() == 1)
        why = "the display " + named.front() + " does not answer";
    else
        why = "neither the display " + joined(named, " nor ") + " answers";
    // An unusable Wayland display can only join a named X11 one here, as a second clause after
    // "does not answer".
    return "cannot open the window: " + why + (unusable.empty() ? "" : ", and " + unusable) + fix;
}
