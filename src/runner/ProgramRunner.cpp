#include "runner/ProgramRunner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <span>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/DurationText.h"
#include "core/RegularFile.h"
#include "core/TerminalText.h"
#include "core/TerminatingSignals.h"
#include "core/UniqueFd.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Between SIGTERM and SIGKILL for a group that is being stopped.
constexpr milliseconds stopGrace(2000);
// One read takes all that a pipe of the default size holds.
constexpr std::size_t readSize = std::size_t{64} * 1024;

bool makePipe(UniqueFd& read, UniqueFd& write) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    read.reset(ends[0]);
    write.reset(ends[1]);
    return true;
}

// Blocks `signals` on this thread while it lives; then the mask it found
// comes back.
class SignalBlock {
public:
    explicit SignalBlock(std::span<const int> signals) {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : signals)
            sigaddset(&blocked, signal);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &found_);
    }
    ~SignalBlock() { ::pthread_sigmask(SIG_SETMASK, &found_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

    const sigset_t& found() const { return found_; }

private:
    sigset_t found_{};
};

constexpr std::array pipeSignal{SIGPIPE};

// The group of the program being run, for a handler of a terminating signal.
std::atomic<pid_t> runningGroup{0};

class SpawnSetup {
public:
    explicit SpawnSetup(const sigset_t& mask) {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
        // A group of its own, so a stopped program goes with what it started.
        ::posix_spawnattr_setpgroup(&attributes, 0);
        ::posix_spawnattr_setsigmask(&attributes, &mask);
        sigset_t all;
        sigfillset(&all);
        ::posix_spawnattr_setsigdefault(&attributes, &all);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                    POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
};

// One started program, driven in slices until it has ended and been reaped.
class Run {
public:
    Run(const ProgramRun& request, ProgramResult& result)
        : request_(request)
        , result_(result) {}
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    Status start();
    // Waits at most `slice`; true once the program has been reaped.
    bool step(milliseconds slice);

private:
    void pump(milliseconds wait);
    void readPipes();
    void readInto(UniqueFd& from, std::string& into, std::size_t limit, bool stopsPastLimit);
    void writeInput();
    bool exited() const;
    void stop(ProgramEnd why);
    void killGroup() const;
    void reap();

    const ProgramRun& request_;
    ProgramResult& result_;
    // A write to a pipe whose reader is gone raises SIGPIPE, which would end
    // this process: blocked while the run lasts.
    SignalBlock pipeBlock_{pipeSignal};
    bool pipeSignalRaised_ = false;
    pid_t pid_ = -1;
    UniqueFd pidfd_;
    UniqueFd input_;
    UniqueFd output_;
    UniqueFd errors_;
    std::size_t inputWritten_ = 0;
    bool inputRefused_ = false;
    Clock::time_point deadline_;
    std::optional<ProgramEnd> stopping_;
    std::optional<Clock::time_point> killAt_; // while SIGTERM has its grace
    bool ended_ = false;                      // it has exited
    bool reaped_ = false;
};

Run::~Run() {
    // Taken back before pipeBlock_ restores the caller's mask, unless the
    // caller blocks it too.
    if (pipeSignalRaised_ && !sigismember(&pipeBlock_.found(), SIGPIPE)) {
        sigset_t pending;
        sigemptyset(&pending);
        sigaddset(&pending, SIGPIPE);
        const timespec now{0, 0};
        while (::sigtimedwait(&pending, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
}

Status Run::start() {
    UniqueFd childInput;
    UniqueFd childOutput;
    UniqueFd childErrors;
    const std::string name = terminalLine(request_.program);
    if (!makePipe(childInput, input_) || !makePipe(output_, childOutput) ||
        !makePipe(errors_, childErrors))
        return Status::failed(Failure::programFailed,
                              "cannot run " + name + ": " + std::strerror(errno));
    // The program starts with the caller's mask, not with what the run
    // blocks for itself.
    SpawnSetup setup(pipeBlock_.found());
    ::posix_spawn_file_actions_adddup2(&setup.actions, childInput.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, childOutput.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, childErrors.get(), STDERR_FILENO);
    // Nothing of ours but the three pipes: no descriptor a library opened
    // without close-on-exec reaches the program.
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    std::vector<std::string> texts{request_.program};
    texts.insert(texts.end(), request_.arguments.begin(), request_.arguments.end());
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    deadline_ = Clock::now() + request_.limit;
    {
        // A terminating signal's handler ends the group stored here, so the
        // signal waits until it is.
        const SignalBlock held(terminatingSignals);
        if (const int error = ::posix_spawn(&pid_, request_.program.c_str(), &setup.actions,
                                            &setup.attributes, argv.data(), environ);
            error != 0)
            return Status::failed(Failure::programFailed,
                                  "cannot run " + name + ": " + std::strerror(error));
        runningGroup = pid_;
    }
    result_.end = ProgramEnd::exited;
    // Its end wakes the wait. None only when it is gone already: reaped by
    // the kernel, as SIGCHLD is ignored, which the first step finds.
    pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (!pidfd_.isOpen() && errno != ESRCH) {
        const int error = errno;
        stopping_ = ProgramEnd::notStarted;
        reap();
        return Status::failed(Failure::programFailed,
                              "cannot watch " + name + ": " + std::strerror(error));
    }
    for (const UniqueFd* ours : {&input_, &output_, &errors_})
        ::fcntl(ours->get(), F_SETFL, ::fcntl(ours->get(), F_GETFL) | O_NONBLOCK);
    if (request_.input.empty())
        input_.reset();
    return Status::ok();
}

void Run::readInto(UniqueFd& from, std::string& into, std::size_t limit, bool stopsPastLimit) {
    if (!from.isOpen())
        return;
    std::array<char, readSize> buffer;
    ssize_t got = -1;
    while ((got = ::read(from.get(), buffer.data(), buffer.size())) < 0 && errno == EINTR) {
    }
    if (got < 0 && errno == EAGAIN)
        return;
    if (got <= 0) {
        from.reset();
        return;
    }
    const auto size = static_cast<std::size_t>(got);
    const std::size_t room = limit > into.size() ? limit - into.size() : 0;
    into.append(buffer.data(), std::min(room, size));
    // What a helper answers may be a password.
    ::explicit_bzero(buffer.data(), size);
    if (size > room && stopsPastLimit) {
        from.reset();
        stop(ProgramEnd::outputTooLarge);
    }
}

void Run::writeInput() {
    while (input_.isOpen() && inputWritten_ < request_.input.size()) {
        const ssize_t sent = ::write(input_.get(), request_.input.data() + inputWritten_,
                                     request_.input.size() - inputWritten_);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno == EAGAIN)
            return;
        if (sent < 0) {
            pipeSignalRaised_ = pipeSignalRaised_ || errno == EPIPE;
            inputRefused_ = true;
            input_.reset();
            return;
        }
        inputWritten_ += static_cast<std::size_t>(sent);
    }
    input_.reset(); // all written: end of file for the program
}

bool Run::exited() const {
    siginfo_t info{};
    const int waited = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    return (waited == 0 && info.si_pid == pid_) || (waited < 0 && errno != EINTR);
}

void Run::stop(ProgramEnd why) {
    if (stopping_)
        return;
    stopping_ = why;
    if (ended_)
        return; // reap() stops what it left behind
    ::kill(-pid_, SIGTERM);
    killAt_ = Clock::now() + stopGrace;
}

void Run::killGroup() const {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL); // should it have left its group
}

void Run::reap() {
    // A stopped group goes whole, whatever of it is still there; the program
    // itself is still unreaped here, so its group id is not anyone else's.
    if (stopping_)
        killGroup();
    runningGroup = 0; // from here on its group id may be anyone's
    int status = 0;
    pid_t waited = -1;
    while ((waited = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (waited != pid_) {
        result_.end = ProgramEnd::unaccounted;
        return;
    }
    if (WIFEXITED(status))
        result_.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result_.signal = WTERMSIG(status);
    if (stopping_)
        result_.end = *stopping_;
    else if (WIFSIGNALED(status))
        result_.end = ProgramEnd::signalled;
    else if (inputRefused_ || inputWritten_ < request_.input.size())
        result_.end = ProgramEnd::endedEarly;
    else
        result_.end = ProgramEnd::exited;
}

void Run::pump(milliseconds wait) {
    std::vector<pollfd> watched{{pidfd_.get(), POLLIN, 0}};
    if (input_.isOpen())
        watched.push_back({input_.get(), POLLOUT, 0});
    if (output_.isOpen())
        watched.push_back({output_.get(), POLLIN, 0});
    if (errors_.isOpen())
        watched.push_back({errors_.get(), POLLIN, 0});
    while (::poll(watched.data(), watched.size(), static_cast<int>(wait.count())) < 0 &&
           errno == EINTR) {
    }
    writeInput();
    readPipes();
}

void Run::readPipes() {
    readInto(output_, result_.output, request_.outputLimit, request_.outputPastLimitStops);
    readInto(errors_, result_.errors, request_.errorLimit, false);
}

bool Run::step(milliseconds slice) {
    const Clock::time_point sliceEnd = Clock::now() + slice;
    while (!reaped_) {
        if (exited()) {
            // What it wrote is in its pipes now; whatever it left behind may
            // hold them open, so they are read once, not to their end.
            ended_ = true;
            input_.reset();
            readPipes();
            reap();
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline_)
            stop(ProgramEnd::timedOut);
        if (killAt_ && now >= *killAt_) {
            killGroup();
            killAt_.reset();
        }
        if (now >= sliceEnd)
            return false;
        const Clock::time_point next =
            std::min(sliceEnd, stopping_ ? killAt_.value_or(sliceEnd) : deadline_);
        pump(std::chrono::ceil<milliseconds>(std::max(next - now, Clock::duration::zero())));
    }
    return true;
}

Status describeEnd(const ProgramRun& request, const ProgramResult& result) {
    // A command from the settings file, shown as any outside text is.
    const std::string name = terminalLine(request.program);
    switch (result.end) {
    case ProgramEnd::notStarted: break;
    case ProgramEnd::exited:
        if (result.exitStatus == 0)
            return Status::ok();
        return Status::failed(Failure::programFailed,
                              name + " ended with status " + std::to_string(result.exitStatus));
    case ProgramEnd::signalled:
        return Status::failed(Failure::programFailed, name + " was ended by signal " +
                                                          std::to_string(result.signal) + " (" +
                                                          ::strsignal(result.signal) + ")");
    case ProgramEnd::endedEarly:
        return Status::failed(Failure::programFailed,
                              name + " ended before it read all of its input");
    case ProgramEnd::timedOut:
        return Status::failed(Failure::timedOut, name + " did not end within " +
                                                     durationText(request.limit) +
                                                     " and was stopped");
    case ProgramEnd::outputTooLarge:
        return Status::failed(Failure::tooLarge, name + " wrote more than " +
                                                     sizeText(request.outputLimit) +
                                                     " and was stopped");
    case ProgramEnd::unaccounted:
        return Status::failed(Failure::programFailed,
                              name + " ended, but how cannot be told: SIGCHLD is ignored");
    }
    return Status::failed(Failure::programFailed, "cannot run " + name);
}

} // namespace

void endRunningProgram() {
    if (const pid_t group = runningGroup.load(); group > 0)
        ::kill(-group, SIGKILL);
}

ProgramResult runProgram(const ProgramRun& request) {
    ProgramResult result;
    Run run(request, result);
    if (Status started = run.start(); !started) {
        result.status = started;
        return result;
    }
    waitUntilFinished(request.wait, [&](milliseconds slice) { return run.step(slice); });
    result.status = describeEnd(request, result);
    return result;
}
