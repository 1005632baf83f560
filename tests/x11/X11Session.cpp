/*
 * Drives an X display from a test by running xdotool in a shell and reading what it prints. The
 * XvfbServer constructor comes first: it starts the server and puts its number into DISPLAY, which
 * every later command and child process inherits. Windows are found by polling visibleWindows,
 * because they open and close at moments the test does not control.
 */
#include "X11Session.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        output.append(buffer.data(), n);
    ::pclose(pipe);
    // Cuts the line end so that a title can be compared exactly. Blanks at the end go too, so
    // waitForWindow can never match a title that ends in one.
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    return output;
}

std::vector<XWindow> visibleWindows() {
    std::vector<XWindow> windows;
    std::istringstream ids(run("xdotool search --onlyvisible --name '' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
        // A window may close between the search and this call. The error output is dropped, and
        // the window stays in the list with an empty title.
        const std::string title = run("xdotool getwindowname " + id + " 2>/dev/null");
        windows.push_back({id, title});
    }
    return windows;
}

std::optional<XWindow> waitForWindow(const std::string& title, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const XWindow& window : visibleWindows()) {
            if (window.title == title)
                return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

void clickAt(int x, int y) {
    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

std::vector<std::string> answerBoxesWith(const std::string& key, const std::string& mainTitle,
                                         std::chrono::seconds quiet, std::size_t most) {
    std::vector<std::string> titles;
    while (titles.size() < most) {
        std::optional<XWindow> box;
        // The quiet time starts anew for each box, so a long chain of boxes is followed to its end
        // or to the limit in most.
        const auto deadline = std::chrono::steady_clock::now() + quiet;
        while (!box && std::chrono::steady_clock::now() < deadline) {
            for (const XWindow& window : visibleWindows()) {
                // An empty title may belong to a window that has just closed, so it is not taken
                // for a box. If several boxes are open the last one listed is answered, and the
                // others are found on later rounds.
                if (!window.title.empty() && window.title != mainTitle)
                    box = window;
            }
            if (!box)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!box)
            break; // no further box
        titles.push_back(box->title);
        // The key goes to whichever window has the focus, so --sync waits for the focus to arrive
        // before it is sent.
        run("xdotool windowfocus --sync " + box->id + " key " + key);
        // Waits for the box to go, at least 5 seconds (100 x 50 ms) if it stays. Going on at once
        // would find the same box again and count it twice.
        for (int i = 0; i < 100 && !visibleWindows().empty(); ++i) {
            bool stillThere = false;
            for (const XWindow& window : visibleWindows())
                stillThere |= window.id == box->id;
            if (!stillThere)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return titles;
}

namespace {

ChildProcess::Options xvfbOptions(int width, int height, bool endWithLastClient) {
    ChildProcess::Options options;
    // It writes its display number on its standard output, which is a file of
    // its own: it never holds the test's output open.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // With -displayfd the server picks a free display number itself and writes it to descriptor 1,
    // so test runs side by side do not collide. The screen reads like 1024x768x24, the last part
    // being the colour depth.
    options.arguments = {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"};
    // Otherwise a server resets each time its last client leaves, and drops
    // a client that connects meanwhile: a short xdotool call ending just as
    // the program connects leaves the program with no display.
    options.arguments.push_back(endWithLastClient ? "-terminate" : "-noreset");
    options.stopGrace = std::chrono::seconds(10);
    return options;
}

} // namespace

XvfbServer::XvfbServer(int width, int height, bool endWithLastClient)
    : server_("Xvfb", xvfbOptions(width, height, endWithLastClient)) {
    // The line comes once the server takes connections, so no further wait is needed before the
    // first client.
    const std::optional<std::string> display = server_.readLine(std::chrono::seconds(30));
    if (!display || display->empty())
        throw std::runtime_error("Xvfb did not report its display: " + server_.standardError());
    ::setenv("DISPLAY", (":" + *display).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}
