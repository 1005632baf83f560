#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

// Runs a command; its standard output, trimmed.
std::string run(const std::string& command);

// Visible top-level windows of the display with their titles.
struct XWindow {
    std::string id;
    std::string title;
};
std::vector<XWindow> visibleWindows();

// Waits until a visible window with this exact title exists.
std::optional<XWindow> waitForWindow(const std::string& title, std::chrono::seconds limit);

void clickAt(int x, int y);

// Answers with `key` (as xdotool names it) every box that opens beside the
// window titled `mainTitle`, until none opens within `quiet` or `most` were
// answered; their titles in order.
std::vector<std::string> answerBoxesWith(const std::string& key, const std::string& mainTitle,
                                         std::chrono::seconds quiet, std::size_t most = 6);

// A private Xvfb server for the whole test run; the program under test and
// this process's own Qt connection both use it.
class XvfbServer {
public:
    // Unless `endWithLastClient` is false, the server ends once its last
    // client left, so that a test that dies leaves no server behind.
    explicit XvfbServer(int width = 1024, int height = 768, bool endWithLastClient = true);

private:
    ChildProcess server_;
};
