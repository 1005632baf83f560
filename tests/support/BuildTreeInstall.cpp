/*
 * Runs CMake's install step while holding an exclusive lock on the build folder; the lock lasts
 * until the turn object is destroyed on return, after the child has ended. Without the lock no
 * child starts, and the result has no status, only an error text.
 */
#include "support/BuildTreeInstall.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

// The folder itself is locked: no lock file is left behind in it.
class BuildFolderTurn {
public:
    // Close-on-exec keeps the descriptor out of the child, which would otherwise share the lock.
    BuildFolderTurn()
        : fd_(::open(NUVEX_BUILD_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (fd_ >= 0 && !taken_ && std::chrono::steady_clock::now() < giveUp) {
            // Non-blocking, as flock has no time limit of its own and would never let the loop
            // check its deadline.
            taken_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
            if (!taken_ && errno != EWOULDBLOCK)
                break;
            if (!taken_)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~BuildFolderTurn() {
        if (fd_ >= 0)
            ::close(fd_); // and with it the lock
    }
    BuildFolderTurn(const BuildFolderTurn&) = delete;
    BuildFolderTurn& operator=(const BuildFolderTurn&) = delete;

    bool taken() const { return taken_; }

private:
    int fd_;
    bool taken_ = false;
};

} // namespace

FinishedProcess installBuildTree(const std::filesystem::path& prefix) {
    const BuildFolderTurn turn;
    if (!turn.taken())
        return {.status = std::nullopt,
                .output = {},
                .errors = std::string("cannot lock ") + NUVEX_BUILD_DIR +
                          " for an install: another install holds it"};
    ChildProcess::Options install;
    install.arguments = {"--install", NUVEX_BUILD_DIR, "--prefix", prefix.string()};
    return runToEnd(NUVEX_CMAKE, install);
}
