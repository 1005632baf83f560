#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/ChildProcess.h"

// How a program on a terminal ended, and everything the terminal showed.
struct TerminalResult {
    int exitCode = -1;     // -1 when it did not exit normally
    int signal = 0;        // the signal that ended it, if one did
    bool timedOut = false; // killed after the limit
    std::string screen;
};

// A program on a terminal of its own (a pseudo-terminal it has as its
// controlling terminal), in the foreground of a job-control shell, as a
// person would run it.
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
    TerminalResult wait(std::chrono::seconds limit);
    // The terminal's echo setting as the program left it.
    bool echoes() const;
    // Types a key that signals the program (Ctrl-C, Ctrl-Z) until it stops
    // or ends. readpassphrase(3) takes a signal that comes between its prompt
    // and its read, and then reads on; a person presses the key again.
    bool pressUntilStopped(const std::string& key, std::chrono::seconds limit);
    bool pressUntilEnded(const std::string& key, std::chrono::seconds limit);
    // What a shell does around a job: Ctrl-Z (typed) stops it, the shell takes
    // the terminal and its own echo back, `fg` continues it.
    void setEcho(bool on);
    void continueForeground();

private:
    void readScreen(int timeoutMs);
    pid_t foregroundGroup() const;
    bool isStopped(pid_t group) const;
    bool hasEnded() const;
    bool pressUntil(const std::string& key, const std::function<bool()>& reacted,
                    std::chrono::seconds limit);

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1; // kept open so the terminal outlives the program
    bool reaped_ = false;
    std::string screen_;
};
