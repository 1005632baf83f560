#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A program started by a test, with its output kept in files so that it can
// never block on a full pipe. Killed if still running when destroyed.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> arguments; // after the program name
        std::filesystem::path workingDirectory;
        std::map<std::string, std::string> setEnvironment;
        std::vector<std::string> unsetEnvironment;
        std::optional<std::string> standardInput; // none: /dev/null
    };

    ChildProcess(const std::string& program, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void sendSignal(int signal) const;

    // Exit status, or 128 + the signal that ended it; none when still running.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);

    std::string standardOutput() const;
    std::string standardError() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::FILE* output_ = nullptr;
    std::FILE* errors_ = nullptr;
    std::FILE* input_ = nullptr;
};

struct FinishedProcess {
    std::optional<int> status; // none: it did not end in time and was killed
    std::string output;
    std::string errors;
};

FinishedProcess runToEnd(const std::string& program, const ChildProcess::Options& options,
                         std::chrono::milliseconds limit = std::chrono::seconds(120));
