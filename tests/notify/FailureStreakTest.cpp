// The record of failing checks on its own: what is written comes back, for
// its folder alone, and a record that is not one is refused with its name.
#include "notify/FailureStreak.h"

#include <gtest/gtest.h>

#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"

namespace {

class FailureStreakFile : public ::testing::Test {
protected:
    std::filesystem::path file() const { return directory_.path() / "state" / "failing"; }

    TemporaryDirectory directory_;
};

TEST_F(FailureStreakFile, readsBackWhatWasWrittenForItsFolderAlone) {
    // Written raw, the line break would start a second line reading "Since=1%", which looks like
    // the record's own time.
    const std::string folder = "/srv/bot\nSince=1%";
    // The second round writes over the first one's record, so it also shows that a write replaces
    // what was there. Between them the rounds cover both values of told and a negative time.
    for (const FailureStreak written :
         {FailureStreak{1700000000, false}, FailureStreak{-5, true}}) {
        ASSERT_TRUE(writeFailureStreak(file(), folder, written));
        const Result<std::optional<FailureStreak>> read = readFailureStreak(file(), folder);
        ASSERT_TRUE(read) << read.status().reason();
        // Two questions are asked in turn: the Result says whether the file could be read, the
        // optional inside it whether a streak is recorded for this folder.
        ASSERT_TRUE(*read);
        EXPECT_EQ((*read)->since, written.since);
        EXPECT_EQ((*read)->told, written.told);
        const Result<std::optional<FailureStreak>> other = readFailureStreak(file(), folder + "x");
        ASSERT_TRUE(other);
        EXPECT_FALSE(*other) << "another folder's";
    }
    // After two writes the record stands alone, with no temporary left beside it.
    EXPECT_EQ(listDirectory(file().parent_path()), "failing");
    ASSERT_TRUE(removeFailureStreak(file()));
    ASSERT_TRUE(removeFailureStreak(file())) << "a missing record is no failure";
    const Result<std::optional<FailureStreak>> read = readFailureStreak(file(), folder);
    ASSERT_TRUE(read);
    EXPECT_FALSE(*read);
}

TEST_F(FailureStreakFile, refusesWhatIsNoRecord) {
    std::filesystem::create_directories(file().parent_path());
    // Each text breaks one thing: a time with a letter after its digits, which must not pass as
    // 12, a Told that is neither yes nor no, and a missing Folder line.
    for (const char* text : {"Folder=/b\nSince=12x\nTold=no\n", "Folder=/b\nSince=12\nTold=maybe\n",
                             "Since=12\nTold=no\n"}) {
        SCOPED_TRACE(text);
        writeFile(file(), text);
        const Status status = readFailureStreak(file(), "/b").status();
        EXPECT_EQ(status.kind(), Failure::localFile);
        EXPECT_NE(status.reason().find(file().string() + " holds no folder, time and yes or no"),
                  std::string::npos)
            << status.reason();
    }
}

// Beside the announced version, one per folder.
TEST(FailureStreakPlace, isBesideTheAnnouncedVersion) {
    ScopedEnvironment environment;
    environment.set("XDG_STATE_HOME", "/var/st");
    const Result<std::filesystem::path> file = failureStreakFile("/home/owner/nuvex");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), "/var/st/nuvex-updater");
    EXPECT_TRUE(file->filename().string().starts_with("failing-")) << *file;
    const Result<std::filesystem::path> other = failureStreakFile("/home/owner/nuvex2");
    ASSERT_TRUE(other);
    // Two bot folders sharing one record would overwrite each other's streak.
    EXPECT_NE(*other, *file);
}

} // namespace
