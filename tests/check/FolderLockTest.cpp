/*
 * Takes real flock locks on temporary folders to pin down how FolderLock excludes, waits, lets go
 * and fails. An flock belongs to the open file description and not to the process, so two holders
 * inside one test conflict just as two running programs would. acquire() gets the folder, the
 * longest wait and a hook that runs the wait; an empty hook leaves the waiting to acquire()
 * itself.
 */
#include "check/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TemporaryDirectory.h"

namespace {

// Another instance's lock: a second open file description on the folder.
class OtherHolder {
public:
    explicit OtherHolder(const std::filesystem::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    ~OtherHolder() { release(); }
    // Closing the only descriptor drops the lock. The -1 makes a second call do nothing, which
    // matters because a test may release early and the destructor calls this again.
    void release() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

TEST(FolderLock, isExclusiveAndReleasedWithItsHolder) {
    TemporaryDirectory folder;
    {
        // The inner scope ends both locks before the folder is tried again below.
        FolderLock first;
        ASSERT_TRUE(first.acquire(folder.path(), std::chrono::milliseconds(0), {}));
        FolderLock second;
        const Status refused = second.acquire(folder.path(), std::chrono::milliseconds(50), {});
        EXPECT_EQ(refused.kind(), Failure::folderLocked) << refused.reason();
        EXPECT_FALSE(second.held());
    }
    FolderLock afterwards;
    EXPECT_TRUE(afterwards.acquire(folder.path(), std::chrono::milliseconds(0), {}));
    EXPECT_EQ(listDirectory(folder.path()), "") << "the lock makes no file";
}

// The wait runs through the hook, so the window can go on painting, and ends
// as soon as the other holder lets go.
TEST(FolderLock, waitsThroughTheHookUntilTheOtherHolderLetsGo) {
    TemporaryDirectory folder;
    OtherHolder other(folder.path());
    int slices = 0;
    const WaitHook hook = [&](const FinishedWithin& finishedWithin) {
        // A hook may return only once finishedWithin says the wait is over. Each false answer is
        // one slice of about 5 ms, and the third one frees the folder.
        while (!finishedWithin(std::chrono::milliseconds(5))) {
            if (++slices == 3)
                other.release();
        }
    };
    FolderLock lock;
    EXPECT_TRUE(lock.acquire(folder.path(), std::chrono::seconds(60), hook));
    EXPECT_TRUE(lock.held());
    // Fewer than three slices would mean the lock was granted while the other holder still had it.
    EXPECT_GE(slices, 3);
}

TEST(FolderLock, aMissingFolderFailsWithItsName) {
    FolderLock lock;
    const Status status = lock.acquire("no-such-folder", std::chrono::milliseconds(0), {});
    EXPECT_FALSE(status);
    EXPECT_NE(status.reason().find("no-such-folder"), std::string::npos);
}

} // namespace
