#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// "NAME=value" entries, a whole environment.
using Environment = std::vector<std::string>;

// A program started by a test, with its output kept in files so that it can
// never block on a full pipe nor hold the test's own output open. Killed if
// still running when destroyed. When the test fails, the standard error of
// every child that ended in it is printed at the test's end.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> arguments; // after the program name
        std::filesystem::path workingDirectory;
        // Replaces this process's environment; none: the child inherits it.
        std::optional<Environment> environment;
        std::map<std::string, std::string> setEnvironment;
        std::vector<std::string> unsetEnvironment;
        std::optional<std::string> standardInput; // none: /dev/null
        // Standard input is instead a pipe this process keeps open: a server
        // that ends at the end of its input then ends with the test, also
        // when the test dies.
        bool holdInputOpen = false;
        // A daemon is asked to end first (SIGTERM) and killed only after this.
        std::chrono::milliseconds stopGrace{0};
    };

    // A program named without a slash is looked up on the PATH of the
    // child's environment, not of this process.
    ChildProcess(const std::string& program, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void sendSignal(int signal) const;

    // Exit status, or 128 + the signal that ended it; none when still running.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);

    // The next line of standard output, without its line end, while the child
    // runs; none when it ends, or `limit` passes, before a whole line.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);

    std::string standardOutput() const;
    std::string standardError() const;

private:
    void closeFiles();

    std::string program_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::chrono::milliseconds stopGrace_{0};
    off_t lineStart_ = 0; // where readLine goes on in the output
    std::FILE* output_ = nullptr;
    std::FILE* errors_ = nullptr;
    std::FILE* input_ = nullptr;
    int heldInput_ = -1; // our end of the input pipe
};

struct FinishedProcess {
    std::optional<int> status; // none: it did not end in time and was killed
    std::string output;
    std::string errors;
};

// An exec-style array over `strings`, ending with a null pointer; it points
// into `strings`, which must outlive it.
std::vector<char*> cStringPointers(std::vector<std::string>& strings);

FinishedProcess runToEnd(const std::string& program, const ChildProcess::Options& options,
                         std::chrono::milliseconds limit = std::chrono::seconds(120));
