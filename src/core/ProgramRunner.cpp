#include "core/ProgramRunner.h"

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
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/DurationText.h"
#include "core/RegularFile.h"
#include "core/TerminalText.h"
#include "core/TerminatingSignals.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Between SIGTERM and SIGKILL for a group that is being stopped.
constexpr milliseconds stopGrace(2000);
// How long output of what the program left behind is still read after its exit.
constexpr milliseconds drainGrace(100);

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Descriptor read;
    Descriptor write;
};

// On failure errno is left as pipe2 set it, and start puts it into the reason. The copies dup2
// makes for the program do not carry close-on-exec.
bool makePipe(Pipe& pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    pipe.read = Descriptor(ends[0]);
    pipe.write = Descriptor(ends[1]);
    return true;
}

void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end this
// process; blocked on this thread while the run lasts, a pending one is taken
// back before the mask is restored.
class PipeSignalBlock {
public:
    // The mask belongs to the thread, so a wait hook has to make its step calls on the thread that
    // called runProgram.
    PipeSignalBlock() {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved_);
    }
    ~PipeSignalBlock() {
        // Where the caller had SIGPIPE blocked already, nothing is taken back: a pending one may
        // be the caller's own, and restoring the mask does not deliver it.
        if (raised_ && !sigismember(&saved_, SIGPIPE)) {
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            const timespec now{0, 0};
            while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

    void raised() { raised_ = true; }

private:
    sigset_t saved_{};
    bool raised_ = false;
};

// The group of the program being run, for a handler of a terminating signal.
std::atomic<pid_t> runningGroup{0};

// Held across the start of a program and the store of its group, so that a
// terminating signal's handler, which ends that group, finds it stored: the
// signal waits for the mask to be restored.
class TerminatingSignalBlock {
public:
    TerminatingSignalBlock() {
        sigset_t terminating;
        sigemptyset(&terminating);
        for (const int signal : terminatingSignals)
            sigaddset(&terminating, signal);
        ::pthread_sigmask(SIG_BLOCK, &terminating, &saved_);
    }
    ~TerminatingSignalBlock() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    TerminatingSignalBlock(const TerminatingSignalBlock&) = delete;
    TerminatingSignalBlock& operator=(const TerminatingSignalBlock&) = delete;

private:
    sigset_t saved_{};
};

class SpawnSetup {
public:
    // The program starts with `mask`, the caller's, not with what the run
    // blocks for itself.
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
    Run(const ProgramRun& request, ProgramResult& result, const sigset_t& callersMask)
        : request_(request)
        , result_(result)
        , callersMask_(callersMask) {}

    Status start();
    // Waits at most `slice`; true once the program has been reaped.
    bool step(milliseconds slice);

private:
    void pump(milliseconds wait);
    void readInto(Descriptor& from, std::string& into, std::size_t limit, bool stopsPastLimit);
    void writeInput();
    bool exited();
    void stop(ProgramEnd why);
    void reap();

    const ProgramRun& request_;
    ProgramResult& result_;
    const sigset_t callersMask_;
    pid_t pid_ = -1;
    Descriptor pidfd_;
    Descriptor input_;
    Descriptor output_;
    Descriptor errors_;
    std::size_t inputWritten_ = 0;
    bool inputRefused_ = false;
    PipeSignalBlock pipeSignal_;

    Clock::time_point started_;
    // Why the program is being stopped; the first reason given stays, and it outranks the exit
    // status in reap.
    std::optional<ProgramEnd> stopping_;
    Clock::time_point killAt_;
    bool killed_ = false;
    std::optional<Clock::time_point> drainUntil_; // set once it has exited
    bool reaped_ = false;
};

Status Run::start() {
    Pipe input;
    Pipe output;
    Pipe errors;
    if (!makePipe(input) || !makePipe(output) || !makePipe(errors))
        return Status::failed(Failure::programFailed, "cannot run " +
                                                          terminalLine(request_.program) + ": " +
                                                          std::strerror(errno));
    SpawnSetup setup(callersMask_);
    ::posix_spawn_file_actions_adddup2(&setup.actions, input.read.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, output.write.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, errors.write.get(), STDERR_FILENO);
    // Nothing of ours but the three pipes: no descriptor a library opened
    // without close-on-exec reaches the program.
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    std::vector<std::string> texts;
    texts.push_back(request_.program);
    texts.insert(texts.end(), request_.arguments.begin(), request_.arguments.end());
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    started_ = Clock::now();
    {
        const TerminatingSignalBlock held;
        if (const int error = ::posix_spawn(&pid_, request_.program.c_str(), &setup.actions,
                                            &setup.attributes, argv.data(), environ);
            error != 0) {
            pid_ = -1;
            return Status::failed(Failure::programFailed, "cannot run " +
                                                              terminalLine(request_.program) +
                                                              ": " + std::strerror(error));
        }
        runningGroup = pid_;
    }
    result_.end = ProgramEnd::exited;
    pidfd_ = Descriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    input_ = std::move(input.write);
    output_ = std::move(output.read);
    errors_ = std::move(errors.read);
    for (const Descriptor* ours : {&input_, &output_, &errors_})
        setNonBlocking(ours->get());
    if (request_.input.empty())
        input_.reset();
    return Status::ok();
}

// Reads until the pipe is empty or at its end, keeping at most `limit` bytes in `into`. Where the
// rest is to be dropped it is still read, since a full pipe would leave the program stuck in its
// write.
void Run::readInto(Descriptor& from, std::string& into, std::size_t limit, bool stopsPastLimit) {
    // What a helper answers may be a password: the buffer goes wiped.
    struct WipedBuffer {
        std::array<char, 16384> bytes{};
        ~WipedBuffer() { ::explicit_bzero(bytes.data(), bytes.size()); }
        char* data() { return bytes.data(); }
        static constexpr std::size_t size() { return 16384; }
    } buffer;
    while (from.open()) {
        const ssize_t got = ::read(from.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return;
        if (got <= 0) {
            from.reset();
            return;
        }
        // With a limit of 65536, 60000 bytes kept and 16384 read, room is 5536: that much is
        // appended and the stop follows. Output of exactly 65536 bytes leaves got equal to room
        // and passes.
        const std::size_t room = limit > into.size() ? limit - into.size() : 0;
        into.append(buffer.data(), std::min(room, static_cast<std::size_t>(got)));
        if (static_cast<std::size_t>(got) > room && stopsPastLimit) {
            from.reset();
            stop(ProgramEnd::outputTooLarge);
            return;
        }
    }
}

// Writes until the input is used up or the pipe is full. If 100000 bytes are due and the pipe
// takes 65536, the next write gives EAGAIN and a later pump goes on with the remaining 34464.
void Run::writeInput() {
    while (input_.open() && inputWritten_ < request_.input.size()) {
        const ssize_t sent = ::write(input_.get(), request_.input.data() + inputWritten_,
                                     request_.input.size() - inputWritten_);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno == EAGAIN)
            return;
        if (sent < 0) {
            if (errno == EPIPE)
                pipeSignal_.raised();
            inputRefused_ = true;
            input_.reset();
            return;
        }
        inputWritten_ += static_cast<std::size_t>(sent);
    }
    input_.reset(); // all written: end of file for the program
}

// WNOWAIT leaves the ended program unreaped, which keeps its pid taken until reap has sent its
// last signals. An error such as ECHILD also counts as ended: waiting longer would tell nothing,
// and waitpid in reap then leads to unaccounted.
bool Run::exited() {
    // Zeroed because waitid with WNOHANG also returns 0 when nothing has ended; si_pid tells the
    // two apart.
    siginfo_t info{};
    const int waited = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    return (waited == 0 && info.si_pid == pid_) || (waited < 0 && errno != EINTR);
}

// Called from step for a deadline or from readInto for too much output, and does not wait: step
// sends the SIGKILL once killAt_ has passed. A run with a limit of 60 s gets SIGTERM at about 60 s
// and, if still there, SIGKILL at about 62 s.
void Run::stop(ProgramEnd why) {
    if (stopping_)
        return;
    stopping_ = why;
    if (drainUntil_)
        return; // it has ended: reap() stops what it left behind
    ::kill(-pid_, SIGTERM);
    killAt_ = Clock::now() + stopGrace;
}

void Run::reap() {
    // A stopped group goes whole, whatever of it is still there; the program
    // itself is still unreaped here, so its group id is not anyone else's.
    if (stopping_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }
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
    // The order is the precedence: our own stop comes first, because the signal or status that
    // follows from it says nothing new; then a signal from elsewhere, then input left over, and
    // only then a plain exit.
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
    // Once the exit is known the pidfd is left out, as it stays readable and would make poll
    // return at once. The wait is then for the end of the output, in turns of at most 10 ms.
    std::vector<pollfd> watched;
    if (input_.open())
        watched.push_back({input_.get(), POLLOUT, 0});
    if (output_.open())
        watched.push_back({output_.get(), POLLIN, 0});
    if (errors_.open())
        watched.push_back({errors_.get(), POLLIN, 0});
    // Without a pidfd (an old kernel) its end is looked for every 10 ms.
    if (pidfd_.open() && !drainUntil_)
        watched.push_back({pidfd_.get(), POLLIN, 0});
    else
        wait = std::min(wait, milliseconds(10));
    while (::poll(watched.data(), watched.size(), static_cast<int>(wait.count())) < 0 &&
           errno == EINTR) {
    }
    writeInput();
    readInto(output_, result_.output, request_.outputLimit, request_.outputPastLimitStops);
    readInto(errors_, result_.errors, request_.errorLimit, false);
}

// One pass looks for the exit, then at the deadlines, then pumps until the next moment something
// is due. The exit comes first, so a program found ended in the pass that would have met its limit
// is not reported as timed out.
bool Run::step(milliseconds slice) {
    const Clock::time_point sliceEnd = Clock::now() + slice;
    while (!reaped_) {
        const Clock::time_point now = Clock::now();
        if (!drainUntil_ && exited()) {
            // What the program started may hold the output pipes open long after its exit; this
            // bounds how long that delays the result.
            drainUntil_ = now + drainGrace;
            input_.reset();
        }
        if (drainUntil_ && (now >= *drainUntil_ || (!output_.open() && !errors_.open()))) {
            reap();
            return true;
        }
        if (!drainUntil_) {
            if (stopping_ && !killed_ && now >= killAt_) {
                ::kill(-pid_, SIGKILL);
                ::kill(pid_, SIGKILL);
                killed_ = true;
            }
            if (!stopping_ && now >= started_ + request_.limit)
                stop(ProgramEnd::timedOut);
            if (!stopping_ && request_.firstOutputLimit && result_.output.empty() &&
                now >= started_ + *request_.firstOutputLimit)
                stop(ProgramEnd::firstOutputLate);
        }
        if (now >= sliceEnd)
            return false;
        // The poll must not sleep past a deadline: with 5 ms left of the limit and 100 ms of the
        // slice, it waits 5 ms.
        Clock::time_point next = sliceEnd;
        if (drainUntil_)
            next = std::min(next, *drainUntil_);
        else if (stopping_ && !killed_)
            next = std::min(next, killAt_);
        else if (!stopping_) {
            next = std::min(next, started_ + request_.limit);
            if (request_.firstOutputLimit && result_.output.empty())
                next = std::min(next, started_ + *request_.firstOutputLimit);
        }
        // Rounded up, because 0.4 ms cut to 0 would have poll return at once and spin; held at
        // zero or above, because a negative timeout makes poll wait without end.
        pump(std::chrono::ceil<milliseconds>(std::max(next - now, Clock::duration::zero())));
    }
    // Once reaped, step keeps returning true without touching pid_. waitUntilFinished needs that,
    // as it calls once more after a hook has returned.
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
    case ProgramEnd::firstOutputLate:
        return Status::failed(Failure::timedOut,
                              name + " said nothing within " +
                                  durationText(request.firstOutputLimit.value_or(request.limit)) +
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
    // The test for a positive value matters: kill with 0 goes to the caller's own process group.
    if (const pid_t group = runningGroup.load(); group > 0)
        ::kill(-group, SIGKILL);
}

ProgramResult runProgram(const ProgramRun& request) {
    ProgramResult result;
    // Taken before the run blocks SIGPIPE for itself.
    sigset_t callersMask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &callersMask);
    Run run(request, result, callersMask);
    if (Status started = run.start(); !started) {
        result.status = started;
        return result;
    }
    waitUntilFinished(request.wait, [&](milliseconds slice) { return run.step(slice); });
    result.status = describeEnd(request, result);
    return result;
}
