#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The built program, started for real in a folder of the X server under test.
class ProgramProcess {
public:
    // `environment` holds NAME=value entries that are added to this process's
    // own environment or replace the entries of the same name.
    explicit ProgramProcess(const std::filesystem::path& workingDirectory,
                            const std::vector<std::string>& environment = {});
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Exit status once the process ended within `limit`, else nothing.
    std::optional<int> waitForExit(std::chrono::seconds limit);

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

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

// A private Xvfb server for the whole test run; the program under test and
// this process's own Qt connection both use it.
class XvfbServer {
public:
    // Unless `endWithLastClient` is false, the server ends once its last
    // client left, so that a test that dies leaves no server behind.
    explicit XvfbServer(int width = 1024, int height = 768, bool endWithLastClient = true);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

private:
    pid_t pid_ = -1;
};
