#include "notify/AnnouncementCommand.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How long a stopped group gets between SIGTERM and SIGKILL.
constexpr std::chrono::seconds stopGrace(2);

std::string secondsText(std::chrono::milliseconds limit) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
}

// Whether `pid` ended by `deadline`; it is left unreaped, so its process
// group id cannot go to another process meanwhile.
bool endedBy(pid_t pid, Clock::time_point deadline) {
    while (true) {
        siginfo_t info{};
        const int waited =
            ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((waited == 0 && info.si_pid == pid) || (waited < 0 && errno != EINTR))
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(10)));
    }
}

class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
        // Not our input: a command must never wait on the terminal or on
        // whatever started the check.
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // A group of its own, so a stuck command goes with everything it started.
        ::posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&attributes, &none);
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

} // namespace

Status runAnnouncementCommand(const std::string& program, const std::string& argument,
                              std::chrono::milliseconds limit) {
    SpawnSetup setup;
    std::string programCopy = program;
    std::string argumentCopy = argument;
    char* arguments[] = {programCopy.data(), argumentCopy.data(), nullptr};
    pid_t pid = -1;
    if (const int error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                        arguments, environ);
        error != 0)
        return Status::failed(Failure::other,
                              "cannot run " + program + ": " + std::strerror(error));

    const bool ended = endedBy(pid, Clock::now() + limit);
    if (!ended) {
        ::kill(-pid, SIGTERM);
        (void)endedBy(pid, Clock::now() + stopGrace);
        // Whatever still runs in the group goes, the command or what it started.
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL); // in case it left its group
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended)
        return Status::failed(Failure::timedOut, program +
                                                     " did not end within the request "
                                                     "time-out of " +
                                                     secondsText(limit) + " and was stopped");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return Status::ok();
    if (WIFEXITED(status))
        return Status::failed(Failure::other, program + " ended with status " +
                                                  std::to_string(WEXITSTATUS(status)));
    const int signalNumber = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return Status::failed(Failure::other, program + " was ended by signal " +
                                              std::to_string(signalNumber) + " (" +
                                              ::strsignal(signalNumber) + ")");
}
