/*
 * Runs a program on a pseudo-terminal and drives it as a person at the keyboard would. The
 * constructor forks twice: a first child leads the terminal's session in the role of the shell,
 * and its own child becomes the program. The first child ends the way the program did, so waiting
 * on pid_ tells how the program ended. Output collects in screen_ whenever a method reads the
 * master side, which waitForScreen, wait and pressUntil do while they wait. Once wait has reaped
 * the child, reaped_ keeps the destructor from signalling a pid that may belong to another
 * process.
 */
#include "keyring/TerminalProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as waiting forever. Less than a
    // millisecond left also counts as 0, which callers treat as expired.
    return left < 0 ? 0 : static_cast<int>(left);
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // A write may take only part of the bytes, so the next one goes on from where it stopped.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the terminal is gone; what the program did is still checked
        written += static_cast<std::size_t>(n);
    }
}

void record(int status, TerminalResult& result) {
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
}

// SIGTERM first, SIGKILL when it lingers; a stopped process gets SIGCONT too.
void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    // The pid is the session leader's. When it ends, the kernel sends SIGHUP to the terminal's
    // foreground group, which is how the program hears of it.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

TerminalProcess::TerminalProcess(const std::vector<std::string>& arguments,
                                 const Environment& environment) {
    // With O_CLOEXEC the program inherits neither this descriptor nor slave_; the child opens the
    // terminal again by name.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("cannot make a pseudo-terminal");
    // Copied at once, since ptsname returns a buffer that its next call may overwrite.
    const std::string slaveName = ::ptsname(master_);
    slave_ = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        throw std::runtime_error("cannot open " + slaveName);

    // Everything the child needs is made before fork: after it, only calls
    // that are safe in a copy of a threaded process.
    std::vector<std::string> args = arguments;
    // execve does not search PATH, so a bare name would not be found there. The arguments must not
    // be empty, as the first one is read here.
    if (args[0].find('/') == std::string::npos)
        throw std::runtime_error("a terminal program is named by its path");
    Environment env = environment;
    std::vector<char*> argv = cStringPointers(args);
    std::vector<char*> envp = cStringPointers(env);
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
        // This child is the shell of the terminal's session; the program runs
        // in a process group of its own in the foreground, as a shell with job
        // control runs it, so that Ctrl-Z really stops it.
        ::setsid();
        const int terminal = ::open(slaveName.c_str(), O_RDWR); // becomes the controlling one
        if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0)
            ::_exit(126);
        const pid_t program = ::fork();
        if (program < 0)
            ::_exit(126);
        // The order matters: the group must exist before it can become the foreground one, and
        // SIGTTOU would stop a background process that calls tcsetpgrp. Ignored signals stay
        // ignored across execve, so the default handling is put back before it.
        if (program == 0) {
            ::setpgid(0, 0);
            ::signal(SIGTTOU, SIG_IGN); // taking the foreground from the background
            ::tcsetpgrp(terminal, ::getpid());
            ::signal(SIGTTOU, SIG_DFL);
            ::dup2(terminal, STDIN_FILENO);
            ::dup2(terminal, STDOUT_FILENO);
            ::dup2(terminal, STDERR_FILENO);
            ::signal(SIGPIPE, SIG_DFL);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        int status = 0;
        // Without WUNTRACED this does not return when Ctrl-Z stops the program, so the session
        // leader stays until the real end. After a death by SIGINT (2) it kills itself with 2;
        // exit code 130 is left for the case where that does not end it.
        while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
        }
        // It ends as the program did.
        if (WIFSIGNALED(status)) {
            ::signal(WTERMSIG(status), SIG_DFL);
            ::kill(::getpid(), WTERMSIG(status));
            ::_exit(128 + WTERMSIG(status));
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
    }
}

TerminalProcess::~TerminalProcess() {
    if (!reaped_)
        stop(pid_);
    ::close(slave_);
    ::close(master_);
}

void TerminalProcess::readScreen(int timeoutMs) {
    pollfd fd{master_, POLLIN, 0};
    // One call makes at most one read and returns as soon as any output arrives, so callers loop.
    // On timeout or error screen_ stays as it was.
    if (::poll(&fd, 1, timeoutMs) <= 0)
        return;
    char buffer[1024];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0)
        screen_.append(buffer, static_cast<std::size_t>(n));
}

const std::string& TerminalProcess::waitForScreen(const std::string& text,
                                                  std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    // Looks before reading, and over everything shown so far, so text from an earlier step matches
    // at once.
    while (screen_.find(text) == std::string::npos) {
        const int left = millisecondsUntil(deadline);
        if (left == 0)
            throw std::runtime_error("the terminal never showed \"" + text + "\"; it showed \"" +
                                     screen_ + "\"");
        readScreen(left);
    }
    return screen_;
}

void TerminalProcess::type(const std::string& keys) {
    writeAll(master_, keys);
}

TerminalResult TerminalProcess::wait(std::chrono::seconds limit) {
    TerminalResult result;
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
        // The terminal is read meanwhile, so a program that writes a lot never blocks.
        readScreen(20);
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            break;
        if (millisecondsUntil(deadline) == 0) {
            // The status then comes from the SIGKILL, so a timed-out result normally has signal 9
            // as well.
            result.timedOut = true;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
    }
    // Both ways out of the loop have reaped pid_.
    reaped_ = true;
    record(status, result);
    // Output may still be queued after the end. Up to 50 reads of 1024 bytes take 51200 bytes; the
    // bound ends the loop even if something keeps writing.
    for (int i = 0; i < 50; ++i) {
        const std::size_t before = screen_.size();
        readScreen(0);
        if (screen_.size() == before)
            break;
    }
    result.screen = screen_;
    return result;
}

pid_t TerminalProcess::foregroundGroup() const {
    return ::tcgetpgrp(master_);
}

bool TerminalProcess::isStopped(pid_t group) const {
    // The group's id is the pid of its leader, here the program itself. For "812 (a) b) T 1" the
    // last ')' is the right one, and the state is two characters after it. If the process is gone,
    // the line is empty and the answer is false.
    std::ifstream in("/proc/" + std::to_string(group) + "/stat");
    std::string line;
    std::getline(in, line);
    // "pid (name) state ...": the name may hold spaces, the state follows its ')'.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

bool TerminalProcess::hasEnded() const {
    // waitid also returns 0 when nothing has ended yet; si_pid then stays 0, which is why it is
    // compared.
    siginfo_t info{};
    // WNOWAIT: wait() still reaps it and reads how it ended.
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

bool TerminalProcess::pressUntil(const std::string& key, const std::function<bool()>& reacted,
                                 std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (millisecondsUntil(deadline) > 0) {
        type(key);
        // The key is pressed again about every two seconds, and the reaction checked about every
        // 20 ms between. With a limit of 5 seconds, presses come at about 0, 2 and 4, the last
        // with one second to work.
        const auto pressDeadline = std::min(deadline, Clock::now() + std::chrono::seconds(2));
        while (millisecondsUntil(pressDeadline) > 0) {
            if (reacted())
                return true;
            readScreen(20);
        }
    }
    return reacted();
}

bool TerminalProcess::pressUntilStopped(const std::string& key, std::chrono::seconds limit) {
    // Read once before the first key, so each check looks at the same process. The program must
    // already have taken the foreground, or this is another group.
    const pid_t group = foregroundGroup();
    return pressUntil(
        key, [&] { return isStopped(group); }, limit);
}

bool TerminalProcess::pressUntilEnded(const std::string& key, std::chrono::seconds limit) {
    // Ending is only noticed here and not reaped, so wait() can still fetch the result.
    return pressUntil(
        key, [&] { return hasEnded(); }, limit);
}

void TerminalProcess::continueForeground() {
    ::kill(-foregroundGroup(), SIGCONT);
}

void TerminalProcess::setEcho(bool on) {
    termios settings{};
    if (::tcgetattr(slave_, &settings) != 0)
        throw std::runtime_error("cannot read the terminal's settings");
    if (on)
        settings.c_lflag |= ECHO;
    else
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSANOW applies at once and keeps input that is typed but not yet read. Only the ECHO bit
    // differs from what was there.
    if (::tcsetattr(slave_, TCSANOW, &settings) != 0)
        throw std::runtime_error("cannot change the terminal's settings");
}

bool TerminalProcess::echoes() const {
    termios settings{};
    if (::tcgetattr(slave_, &settings) != 0)
        throw std::runtime_error("cannot read the terminal's settings");
    return (settings.c_lflag & ECHO) != 0;
}
