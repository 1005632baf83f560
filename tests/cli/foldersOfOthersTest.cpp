// `nuvex-updater --check` where $XDG_RUNTIME_DIR or $TMPDIR is a folder that
// someone else may change, as root's after a plain su from a desktop session
// (the runtime folder is still the user's), or /tmp: the check keeps the
// server's file in memory and makes no file there to swap, take or leave.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/BotFolder.h"
#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/SharedFtpServer.h"
#include "support/TemporaryDirectory.h"
#include "support/TerminalCheckOptions.h"

namespace {

using test_rows::PrintTo;

// What the folder's owner does to names that come and go in it.
enum class Attack {
    // A file that appears becomes a link to a version file of the owner's,
    // so that whatever is later renamed or read by that name reads it.
    linkSwap,
    // A name that goes is taken at once by a folder of the owner's.
    takeFreedName,
};

// The owner of a folder, watching it through inotify while a check runs:
// notes every name the check makes there and plays its attack on it.
class FolderOwner {
public:
    FolderOwner(std::filesystem::path folder, Attack attack, std::filesystem::path decoy)
        : folder_(std::move(folder))
        , attack_(attack)
        , decoy_(std::move(decoy))
        , inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (inotify_ < 0 ||
            ::inotify_add_watch(inotify_, folder_.c_str(),
                                IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0)
            throw std::runtime_error("cannot watch " + folder_.string() + ": " +
                                     std::strerror(errno));
        watcher_ = std::thread([this] { watch(); });
    }
    ~FolderOwner() {
        stop();
        ::close(inotify_);
    }
    FolderOwner(const FolderOwner&) = delete;
    FolderOwner& operator=(const FolderOwner&) = delete;

    // Every name made in the folder but by the owner, once stopped.
    std::vector<std::string> stop() {
        stopping_ = true;
        if (watcher_.joinable())
            watcher_.join();
        return made_;
    }

private:
    void watch() {
        alignas(inotify_event) char buffer[16 * 1024];
        while (!stopping_) {
            pollfd ready{inotify_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len != 0)
                    play(event->mask, event->name);
            }
        }
    }

    void play(std::uint32_t mask, const std::string& name) {
        const std::filesystem::path path = folder_ / name;
        if ((mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
            if (planted_.contains(name))
                return;
            made_.push_back(name);
            if (attack_ == Attack::linkSwap && (mask & IN_ISDIR) == 0) {
                planted_.insert(name);
                ::unlink(path.c_str());
                EXPECT_EQ(::symlink(decoy_.c_str(), path.c_str()), 0) << std::strerror(errno);
            }
        } else if (attack_ == Attack::takeFreedName && !planted_.contains(name)) {
            planted_.insert(name);
            ::mkdir(path.c_str(), 0700);
        }
    }

    std::filesystem::path folder_;
    Attack attack_;
    std::filesystem::path decoy_;
    int inotify_;
    std::atomic<bool> stopping_{false};
    std::set<std::string> planted_;
    std::vector<std::string> made_;
    std::thread watcher_;
};

struct OthersFolderCase {
    const char* name;
    bool runtimeFolderSet; // else XDG_RUNTIME_DIR is unset and TMPDIR is next
    Attack attack;
    std::vector<std::string> arguments;
};

FtpServer::Options slowServer() {
    FtpServer::Options options;
    // Slow enough for the owner to act while the transfer runs.
    options.versionFiles = {{"slow1", "6.8\r\n"}};
    return options;
}

class OthersFolder : public SharedFtpServer<slowServer>,
                     public ::testing::WithParamInterface<OthersFolderCase> {
protected:
    TemporaryDirectory bot_;
    TemporaryDirectory runtime_;
    TemporaryDirectory temporary_;
    TemporaryDirectory owners_; // the decoy, and the state of --notify
};

TEST_P(OthersFolder, getsNoFileOfTheCheck) {
    const OthersFolderCase& row = GetParam();
    writeBotFolder(bot_.path(),
                   {.port = server->port(), .userName = "slow1", .password = server->password()});
    const std::filesystem::path decoy = owners_.path() / "version.ver";
    writeFile(decoy, "9.9\r\n");
    ChildProcess::Options options = terminalCheckOptions(
        bot_.path(), row.runtimeFolderSet ? std::optional(runtime_.path()) : std::nullopt,
        row.arguments);
    options.setEnvironment["TMPDIR"] = temporary_.path().string();
    options.setEnvironment["XDG_STATE_HOME"] = (owners_.path() / "state").string();

    FolderOwner runtimeOwner(runtime_.path(), row.attack, decoy);
    FolderOwner temporaryOwner(temporary_.path(), row.attack, decoy);
    const FinishedProcess finished = runToEnd(NUVEX_PROGRAM, options);
    const std::vector<std::string> madeInRuntime = runtimeOwner.stop();
    const std::vector<std::string> madeInTemporary = temporaryOwner.stop();

    ASSERT_TRUE(finished.status) << "did not end";
    EXPECT_EQ(*finished.status, 100) << finished.errors;
    EXPECT_NE(finished.output.find("The most current version of Nuvex is..... 6.8\n"),
              std::string::npos)
        << finished.output;
    EXPECT_EQ(finished.output.find("9.9"), std::string::npos) << "the owner's file was read";
    EXPECT_EQ(madeInRuntime, std::vector<std::string>{});
    EXPECT_EQ(madeInTemporary, std::vector<std::string>{});
    EXPECT_EQ(listDirectory(runtime_.path()), "");
    EXPECT_EQ(listDirectory(temporary_.path()), "");
    EXPECT_EQ(listDirectory(bot_.path()), "nuvex-updater.ini version.ver");
}

INSTANTIATE_TEST_SUITE_P(
    Check, OthersFolder,
    ::testing::Values(
        OthersFolderCase{"runtimeFolderLinksSwapped", true, Attack::linkSwap, {"--check"}},
        OthersFolderCase{"temporaryFolderLinksSwapped", false, Attack::linkSwap, {"--check"}},
        OthersFolderCase{
            "temporaryFolderFreedNameTaken", false, Attack::takeFreedName, {"--check"}},
        OthersFolderCase{
            "notifyRuntimeFolderLinksSwapped", true, Attack::linkSwap, {"--check", "--notify"}}),
    RowName());

} // namespace
