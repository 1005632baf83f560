#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

// "NAME=value" lines, the whole environment of a child.
using Environment = std::vector<std::string>;

struct ChildResult {
    int exitCode = -1;     // -1 when it did not exit normally
    int signal = 0;        // the signal that ended it, if one did
    bool timedOut = false; // killed after the limit
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::vector<std::string> arguments; // looked up on PATH
    Environment environment;
    std::string input; // written to its standard input, which is then closed
    std::filesystem::path workingDirectory;
    std::chrono::seconds limit{120};
};

// Runs a program to its end, collecting both outputs.
ChildResult runChild(const ChildOptions& options);

// A program running for a while: a daemon, or a stand-in for one. Its standard
// output can be read line by line; stopped and reaped when destroyed.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& arguments, const Environment& environment,
                      const std::string& input);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Throws when the process ends or says nothing within `limit`.
    std::string readLine(std::chrono::seconds limit);
    bool hasExited();

private:
    pid_t pid_ = -1;
    int output_ = -1;
    bool reaped_ = false;
    std::string buffered_;
};

// A program on a terminal of its own (a pseudo-terminal it has as its
// controlling terminal), as a person would run it.
class TerminalProcess {
public:
    TerminalProcess(const std::vector<std::string>& arguments, const Environment& environment);
    ~TerminalProcess();
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    // What the terminal showed so far, waiting until it holds `text`.
    // Throws when it does not within `limit`.
    const std::string& waitForScreen(const std::string& text, std::chrono::seconds limit);
    void type(const std::string& keys);
    // Waits for the end; the screen then holds everything shown.
    ChildResult wait(std::chrono::seconds limit);
    // The terminal's echo setting as the program left it.
    bool echoes() const;

private:
    void readScreen(int timeoutMs);

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1; // kept open so the terminal outlives the program
    bool reaped_ = false;
    std::string screen_;
};

// The strings as a NULL-ended array for exec.
std::vector<char*> cStrings(std::vector<std::string>& strings);
