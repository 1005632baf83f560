/*
 * Runs other programs for the tests in three ways: to their end with both outputs collected, in
 * the background with output read by line, or on a pseudo-terminal. The first two are started by
 * posix_spawnp with pipes as standard streams, the third by fork and execve. Waiting for output
 * turns a steady-clock deadline into poll timeouts, so a step that returns early just goes round
 * again. A child may be reaped only once, and the two process classes remember it in reaped_ so
 * that their destructors leave a finished child's pid alone.
 */
#include "keyring/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Never returns a negative number, which poll would take as no time limit. The cast drops
// fractions, so 0.7 ms left already counts as 0, which callers treat as the limit reached.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// fds[0] is the reading end and fds[1] the writing end. O_CLOEXEC keeps both out of started
// programs: a child that inherited the writing end of its own input would never see that input
// end.
void makePipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
}

// A write may take only part of the bytes, so the loop goes on from what was taken. SIGPIPE must
// be ignored in this process; otherwise a reader that has gone ends the program instead of giving
// an error here.
void writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the child closed its input early; what it did is still checked
        written += static_cast<std::size_t>(n);
    }
}

// Sets one field and leaves the other at its default: a child ended by SIGKILL gives signal 9 and
// exitCode -1.
void record(int status, ChildResult& result) {
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
}

// SIGTERM first, SIGKILL when it lingers; a stopped process gets SIGCONT too.
void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    // Looks every 20 ms, so a child that ends promptly costs little of the 10 seconds. With
    // WNOHANG, waitpid gives 0 while the child still runs and its pid once it is reaped.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The arguments and environment are copies because the PATH search may replace arguments[0] and
// cStrings needs strings it can point into. There must be at least one argument. The caller still
// owns the descriptors and closes the child's ends itself.
pid_t spawn(std::vector<std::string> arguments, Environment environment, int input, int output,
            int error, const std::filesystem::path& workingDirectory) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec flag, so the child keeps its three standard
    // streams while the pipe ends themselves close.
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec. The reset gives the child the usual SIGPIPE
    // even when this process ignores it.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag the set of signals above has no effect.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    // The environment replaces this process's, so PATH comes from it too.
    for (const std::string& entry : environment) {
        if (entry.rfind("PATH=", 0) == 0 && arguments[0].find('/') == std::string::npos) {
            // posix_spawnp looks on the parent's PATH; the child's counts here.
            std::string path = entry.substr(5);
            std::size_t start = 0;
            while (start <= path.size()) {
                const std::size_t colon = path.find(':', start);
                // At the last entry colon is npos and substr takes the rest. For "/usr/bin:/bin"
                // the first turn gives "/usr/bin" with the colon at 8, the second starts at 9 and
                // gives "/bin".
                const std::string dir = path.substr(start, colon - start);
                const std::string candidate = dir + "/" + arguments[0];
                if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
                    // The candidate holds a slash, so posix_spawnp takes it as a path and does no
                    // search of its own.
                    arguments[0] = candidate;
                    break;
                }
                if (colon == std::string::npos)
                    break;
                start = colon + 1;
            }
        }
    }
    pid_t pid = -1;
    // Taken only after arguments[0] is final, since assigning to a string can move its characters
    // and leave the pointer stale.
    std::vector<char*> argv = cStrings(arguments);
    std::vector<char*> envp = cStrings(environment);
    const int spawned =
        ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number itself, so the message is made from that and not from
    // errno.
    if (spawned != 0)
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(spawned));
    return pid;
}

} // namespace

// The pointers lead into the caller's strings, which must outlive the array and stay unchanged
// while it is used.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

ChildResult runChild(const ChildOptions& options) {
    int input[2], output[2], error[2];
    makePipe(input);
    makePipe(output);
    makePipe(error);
    const pid_t pid = spawn(options.arguments, options.environment, input[0], output[1], error[1],
                            options.workingDirectory);
    ::close(input[0]);
    ::close(output[1]);
    ::close(error[1]);
    // The child's ends are closed here first: an output pipe reports its end only when no writing
    // end is left open, this process's copy included. Closing input[1] afterwards tells the child
    // that its input is complete.
    writeAll(input[1], options.input);
    ::close(input[1]);

    ChildResult result;
    const auto deadline = Clock::now() + options.limit;
    pollfd fds[2] = {{output[0], POLLIN, 0}, {error[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // Counts the outputs not yet at their end. A descendant that inherited one keeps it open, so
    // the loop can outlast the child itself.
    int open = 2;
    while (open > 0) {
        const int left = millisecondsUntil(deadline);
        if (left == 0) {
            // What was read so far stays in the result, and the killed child is still reaped
            // below.
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, left) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the other output can be read on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0)
            ::close(fd.fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    record(status, result);
    return result;
}

// The whole input is written and closed before the constructor returns, so nothing more can be
// sent later. Standard error is this process's own.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments,
                                     const Environment& environment, const std::string& input) {
    int in[2], out[2];
    makePipe(in);
    makePipe(out);
    pid_ = spawn(arguments, environment, in[0], out[1], STDERR_FILENO, {});
    ::close(in[0]);
    ::close(out[1]);
    writeAll(in[1], input);
    ::close(in[1]);
    output_ = out[0];
}

BackgroundProcess::~BackgroundProcess() {
    ::close(output_);
    // Once hasExited has reaped the child, its pid may belong to another process and must not be
    // signalled.
    if (!reaped_)
        stop(pid_);
}

// Bytes after the first newline stay in buffered_ for the next call. If one read brings "a\nb\nc",
// the calls give "a" and then "b" without reading again, while "c" waits for its newline. The
// newline itself is dropped.
std::string BackgroundProcess::readLine(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    std::size_t end;
    while ((end = buffered_.find('\n')) == std::string::npos) {
        const int left = millisecondsUntil(deadline);
        if (left == 0)
            throw std::runtime_error("no line from the process within the limit");
        pollfd fd{output_, POLLIN, 0};
        if (::poll(&fd, 1, left) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n == 0)
            throw std::runtime_error("the process ended its output before a whole line");
        if (n > 0)
            buffered_.append(buffer, static_cast<std::size_t>(n));
    }
    std::string line = buffered_.substr(0, end);
    buffered_.erase(0, end + 1);
    return line;
}

// The first successful waitpid reaps the child and a second could not find it, so the answer is
// kept.
bool BackgroundProcess::hasExited() {
    if (!reaped_ && ::waitpid(pid_, nullptr, WNOHANG) == pid_)
        reaped_ = true;
    return reaped_;
}

TerminalProcess::TerminalProcess(const std::vector<std::string>& arguments,
                                 const Environment& environment) {
    // O_NOCTTY keeps the terminal from becoming this process's own controlling terminal.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("cannot make a pseudo-terminal");
    // Copied at once, because ptsname returns storage that a later call may overwrite.
    const std::string slaveName = ::ptsname(master_);
    slave_ = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        throw std::runtime_error("cannot open " + slaveName);

    // Everything the child needs is made before fork: after it, only calls
    // that are safe in a copy of a threaded process.
    std::vector<std::string> args = arguments;
    // execve does not search PATH, so a bare name is refused before the fork, where it can still
    // be reported by an exception.
    if (args[0].find('/') == std::string::npos)
        throw std::runtime_error("a terminal program is named by its path");
    Environment env = environment;
    std::vector<char*> argv = cStrings(args);
    std::vector<char*> envp = cStrings(env);
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
        ::setsid();
        // The setsid before it is needed: only a session leader without a controlling terminal can
        // take one. A failure here ends the child with 126 and a failed execve with 127, which
        // wait reports as its exit code.
        const int terminal = ::open(slaveName.c_str(), O_RDWR); // becomes the controlling one
        if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0)
            ::_exit(126);
        ::dup2(terminal, STDIN_FILENO);
        ::dup2(terminal, STDOUT_FILENO);
        ::dup2(terminal, STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

TerminalProcess::~TerminalProcess() {
    if (!reaped_)
        stop(pid_);
    ::close(slave_);
    ::close(master_);
}

// Makes at most one read and returns quietly when nothing came, so callers loop and check their
// own deadline.
void TerminalProcess::readScreen(int timeoutMs) {
    pollfd fd{master_, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0)
        return;
    char buffer[1024];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0)
        screen_.append(buffer, static_cast<std::size_t>(n));
}

// Searches everything shown since the start, so text that appeared earlier matches at once. The
// reference is to the live screen, which later reads extend.
const std::string& TerminalProcess::waitForScreen(const std::string& text,
                                                  std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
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

ChildResult TerminalProcess::wait(std::chrono::seconds limit) {
    ChildResult result;
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
        // The terminal is read meanwhile, so a program that writes a lot never blocks.
        readScreen(20);
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            break;
        if (millisecondsUntil(deadline) == 0) {
            result.timedOut = true;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
    }
    // From here the destructor no longer signals the pid.
    reaped_ = true;
    record(status, result);
    // Output written just before the end may still be in the terminal. Up to 50 reads of 1024
    // bytes fetch it without waiting, stopping at the first that adds nothing.
    for (int i = 0; i < 50; ++i) {
        const std::size_t before = screen_.size();
        readScreen(0);
        if (screen_.size() == before)
            break;
    }
    // Both standard streams go to the terminal, so out holds them mixed and err stays empty.
    result.out = screen_;
    return result;
}

bool TerminalProcess::echoes() const {
    termios settings{};
    if (::tcgetattr(slave_, &settings) != 0)
        throw std::runtime_error("cannot read the terminal's settings");
    return (settings.c_lflag & ECHO) != 0;
}
