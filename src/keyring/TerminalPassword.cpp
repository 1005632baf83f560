#include "keyring/TerminalPassword.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "core/TerminalText.h"

namespace {

// What the signal handlers need to give the terminal its echo back, and to
// take it away again when the program is continued.
volatile sig_atomic_t echoOffFd = -1;
termios savedTerminal{};
termios quietTerminal{};

void restoreAndRaise(int signal) {
    if (echoOffFd >= 0)
        ::tcsetattr(echoOffFd, TCSANOW, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Ctrl-Z: the shell gets its echo back while the program is stopped, and the
// prompt its quiet again after `fg`, since shells do not keep a stopped
// job's terminal settings.
void stopWithEchoBack(int) {
    const int savedErrno = errno;
    if (echoOffFd >= 0)
        ::tcsetattr(echoOffFd, TCSANOW, &savedTerminal);
    struct sigaction stopping {};
    struct sigaction mine {};
    stopping.sa_handler = SIG_DFL;
    sigemptyset(&stopping.sa_mask);
    ::sigaction(SIGTSTP, &stopping, &mine);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr); // the mask returns with the handler
    ::raise(SIGTSTP);
    // Continued.
    ::sigaction(SIGTSTP, &mine, nullptr);
    if (echoOffFd >= 0)
        ::tcsetattr(echoOffFd, TCSANOW, &quietTerminal);
    errno = savedErrno;
}

// Continued after a stop that could not be caught (SIGSTOP), while whoever
// had the terminal meanwhile may have turned echo on.
void quietAgain(int) {
    const int savedErrno = errno;
    if (echoOffFd >= 0)
        ::tcsetattr(echoOffFd, TCSANOW, &quietTerminal);
    errno = savedErrno;
}

// Echo off for its lifetime, also when the user breaks off with Ctrl-C or
// stops the program with Ctrl-Z and continues it.
class EchoOff {
public:
    explicit EchoOff(int fd)
        : fd_(fd) {
        if (::tcgetattr(fd, &savedTerminal) != 0)
            return;
        quietTerminal = savedTerminal;
        quietTerminal.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        quietTerminal.c_lflag |= ECHONL; // Enter still moves to the next line
        for (std::size_t i = 0; i < std::size(signals); ++i) {
            struct sigaction action {};
            action.sa_handler = signals[i] == SIGTSTP   ? stopWithEchoBack
                                : signals[i] == SIGCONT ? quietAgain
                                                        : restoreAndRaise;
            sigemptyset(&action.sa_mask);
            ::sigaction(signals[i], &action, &previous_[i]);
        }
        echoOffFd = fd;
        // Flushing drops what was typed before the prompt, already echoed.
        active_ = ::tcsetattr(fd, TCSAFLUSH, &quietTerminal) == 0;
    }
    ~EchoOff() {
        if (echoOffFd < 0)
            return;
        if (active_)
            ::tcsetattr(fd_, TCSANOW, &savedTerminal);
        echoOffFd = -1;
        for (std::size_t i = 0; i < std::size(signals); ++i)
            ::sigaction(signals[i], &previous_[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    bool active() const { return active_; }

private:
    static constexpr int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};
    int fd_;
    bool active_ = false;
    struct sigaction previous_[std::size(signals)]{};
};

// Byte by byte, so that nothing after the line is taken from a shared input.
Status readLine(int fd, std::string& line) {
    line.clear();
    for (;;) {
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Status::failed(Failure::passwordStore,
                                  std::string("cannot read the password: ") + std::strerror(errno));
        if (n == 0) {
            if (line.empty())
                return Status::failed(Failure::passwordStore,
                                      "no password given (the input ended)");
            break;
        }
        if (c == '\n')
            break;
        if (line.size() == maximumPasswordLength)
            return Status::failed(Failure::passwordStore,
                                  "the password is longer than " +
                                      std::to_string(maximumPasswordLength) + " bytes");
        line.push_back(c);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.empty())
        return Status::failed(Failure::passwordStore, "no password given (an empty line)");
    // The transfer would refuse these at each check; better now.
    if (!isFreeOfControlBytes(line))
        return Status::failed(Failure::passwordStore, "the password holds control characters");
    return Status::ok();
}

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

Status readPassword(int fd, std::string_view prompt, std::string& password) {
    std::string line;
    Status status = Status::ok();
    if (::isatty(fd)) {
        EchoOff echoOff(fd);
        if (!echoOff.active())
            return Status::failed(Failure::passwordStore,
                                  std::string("cannot turn off the terminal's echo: ") +
                                      std::strerror(errno));
        writeAll(fd, prompt);
        status = readLine(fd, line);
    } else {
        status = readLine(fd, line);
    }
    if (status)
        password.swap(line);
    std::fill(line.begin(), line.end(), '\0');
    return status;
}
