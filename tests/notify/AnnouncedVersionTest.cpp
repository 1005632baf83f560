/*
 * Checks the record of the version last announced for a bot folder: writing it and reading it
 * back, the files that are refused, the lock taken while announcing, and the place the record is
 * kept. The file tests share a fixture that names a path inside a temporary directory without
 * making its folder, so each test sets up the state it needs before it calls the code. A read can
 * end in a version, in an empty version when nothing was announced for that folder, or in a failed
 * status when the file cannot be used, and the tests keep these three apart.
 */
#include "notify/AnnouncedVersion.h"

#include <optional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/FileKinds.h"
#include "support/RowName.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"

namespace {

using test_rows::PrintTo;

class AnnouncedVersionFile : public ::testing::Test {
protected:
    // The "state" level is not made here, so a first write has to create it, and a test that
    // plants a file of its own creates it by hand.
    std::filesystem::path file() const { return directory_.path() / "state" / "announced"; }

    TemporaryDirectory directory_;
};

struct RecordCase {
    const char* name;
    std::string folder;
    VersionText version;
};

class AnnouncedVersionRecord : public AnnouncedVersionFile,
                               public ::testing::WithParamInterface<RecordCase> {};

// Whatever bytes a folder's path and a server's version hold come back as
// they were, and are that folder's only.
TEST_P(AnnouncedVersionRecord, readsBackWhatWasWritten) {
    const RecordCase& row = GetParam();
    ASSERT_TRUE(writeAnnouncedVersion(file(), row.folder, row.version));
    const Result<VersionText> read = readAnnouncedVersion(file(), row.folder);
    ASSERT_TRUE(read) << read.status().reason();
    EXPECT_EQ(*read, row.version);
    // The record names another folder than the one asked for. That is a success with an empty
    // version, the same answer as for a missing file, and not an error.
    const Result<VersionText> other = readAnnouncedVersion(file(), row.folder + "x");
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, "");
}

// The second row's folder would add a line "Version=9" to the record if it were written raw, and
// the "%0A" in its version must come back as three characters, not as a line break. The version
// bytes A0 and E9 of the third row are not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    rows, AnnouncedVersionRecord,
    ::testing::Values(RecordCase{"plain", "/home/owner/nuvex", "6.8"},
                      RecordCase{"lineBreaksAndPercent", "/srv/bot\nVersion=9", "6.8%0A\r\nx"},
                      RecordCase{"windows1252Bytes", "/home/\xC3\xA9t\xC3\xA9", "6,8\xA0\xE9"},
                      RecordCase{"quotedField", "/b", "\"6 . 8\""}),
    RowName());

TEST_F(AnnouncedVersionFile, missingFileIsNothingAnnounced) {
    const Result<VersionText> read = readAnnouncedVersion(file(), "/b");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "");
}

// Written through a temporary beside it and renamed: a second write replaces
// the first, and nothing else is left in the folder, which only its user reads.
TEST_F(AnnouncedVersionFile, replacesTheRecordWhole) {
    ASSERT_TRUE(writeAnnouncedVersion(file(), "/b", "6.8"));
    ASSERT_TRUE(writeAnnouncedVersion(file(), "/b", "6.9"));
    const Result<VersionText> read = readAnnouncedVersion(file(), "/b");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "6.9");
    EXPECT_EQ(listDirectory(file().parent_path()), "announced");
    struct stat folder {};
    ASSERT_EQ(::stat(file().parent_path().c_str(), &folder), 0);
    // st_mode also carries the file type, so the mask leaves just the permission bits to compare.
    EXPECT_EQ(folder.st_mode & 0777, 0700U);
}

TEST_F(AnnouncedVersionFile, unwritableFolderFailsWithTheReason) {
    std::filesystem::create_directories(file().parent_path().parent_path());
    // A regular file named "state" keeps the folder from being created, whatever rights the user
    // running the test has.
    writeFile(file().parent_path(), "a file where the folder goes");
    const Status written = writeAnnouncedVersion(file(), "/b", "6.8");
    EXPECT_FALSE(written);
    EXPECT_EQ(written.kind(), Failure::localFile);
    EXPECT_NE(written.reason().find(file().parent_path().string()), std::string::npos)
        << written.reason();
}

TEST_F(AnnouncedVersionFile, tooLargeFileIsRefused) {
    std::filesystem::create_directories(file().parent_path());
    // The two lines at the start are 22 bytes and a readable record by themselves, so the file
    // ends up 22 bytes over the limit.
    writeFile(file(), "Folder=/b\nVersion=6.8\n" + std::string(announcedVersionSizeLimit, '#'));
    EXPECT_FALSE(readAnnouncedVersion(file(), "/b"));
}

TEST_F(AnnouncedVersionFile, unreadableRecordSaysSo) {
    std::filesystem::create_directories(file().parent_path());
    // Without a Folder line nobody can tell whose version this is, so the read fails and names the
    // file instead of answering that nothing was announced.
    writeFile(file(), "Version=6.8\n");
    const Status status = readAnnouncedVersion(file(), "/b").status();
    EXPECT_FALSE(status);
    EXPECT_NE(status.reason().find(file().string()), std::string::npos) << status.reason();
}

class AnnouncedVersionFileKind : public AnnouncedVersionFile,
                                 public ::testing::WithParamInterface<FileKind> {};

// Opening a FIFO for reading normally blocks until a writer comes, which would hang a check. The
// read therefore runs through a helper that reports in the flag whether it came back by itself.
TEST_P(AnnouncedVersionFileKind, failsAtOnceUnlessRegular) {
    std::filesystem::create_directories(file().parent_path());
    ASSERT_TRUE(makeFileOfKind(GetParam(), file(), "Folder=/b\nVersion=6.8\n", 0600));
    bool returned = false;
    const Result<VersionText> read = readWithoutHanging(
        file(), [&] { return readAnnouncedVersion(file(), "/b"); }, returned);
    EXPECT_TRUE(returned) << "blocked on the file";
    // Of the four kinds, just the link to a regular file may be read; the FIFO, the device link
    // and the directory must give a failed status.
    ASSERT_EQ(static_cast<bool>(read), GetParam() == FileKind::regularLink)
        << read.status().reason();
    if (read) {
        EXPECT_EQ(*read, "6.8");
    }
}

INSTANTIATE_TEST_SUITE_P(kinds, AnnouncedVersionFileKind,
                         ::testing::Values(FileKind::fifo, FileKind::deviceLink,
                                           FileKind::directory, FileKind::regularLink),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// One announcer at a time per record, and none kept waiting: the second
// learns at once that the first is at it, and takes over once it let go.
TEST_F(AnnouncedVersionFile, lockIsTakenByOneAtATime) {
    AnnouncementLock first;
    ASSERT_TRUE(first.tryAcquire(file()));
    AnnouncementLock second;
    // Both locks belong to this one process, so the exclusion has to work between lock objects and
    // not merely between processes. The refusal has a kind of its own, which tells a busy record
    // from a broken folder.
    EXPECT_EQ(second.tryAcquire(file()).kind(), Failure::folderLocked);
    AnnouncementLock otherFolder;
    // The first lock is still held here, which shows that another record's path is not blocked by
    // it.
    EXPECT_TRUE(otherFolder.tryAcquire(file().string() + "-other"));
    first.release();
    EXPECT_TRUE(second.tryAcquire(file()));
    EXPECT_FALSE(std::filesystem::exists(file())) << "the record is not the lock";
}

TEST_F(AnnouncedVersionFile, lockWithoutAFolderSaysWhy) {
    std::filesystem::create_directories(file().parent_path().parent_path());
    writeFile(file().parent_path(), "a file where the folder goes");
    AnnouncementLock lock;
    const Status locked = lock.tryAcquire(file());
    // Not folderLocked: nobody holds the lock, the folder for it just cannot be made.
    EXPECT_EQ(locked.kind(), Failure::localFile);
    EXPECT_NE(locked.reason().find(file().parent_path().string()), std::string::npos)
        << locked.reason();
}

struct PlaceCase {
    const char* name;
    std::optional<std::string> stateHome, home;
    std::optional<std::string> folder; // none: no place
};

class AnnouncedVersionPlace : public ::testing::TestWithParam<PlaceCase> {
protected:
    ScopedEnvironment environment_;
};

TEST_P(AnnouncedVersionPlace, followsTheXdgStateHome) {
    const PlaceCase& row = GetParam();
    // A row without a value unsets the variable, so the environment the tests are started from has
    // no say in the result.
    environment_.setOrUnset("XDG_STATE_HOME", row.stateHome);
    environment_.setOrUnset("HOME", row.home);
    const Result<std::filesystem::path> file = announcedVersionFile("/home/owner/nuvex");
    ASSERT_EQ(static_cast<bool>(file), row.folder.has_value()) << file.status().reason();
    // The noHome row ends here, as it has no path to compare.
    if (!row.folder)
        return;
    EXPECT_EQ(file->parent_path(), *row.folder);
    const Result<std::filesystem::path> other = announcedVersionFile("/home/owner/nuvex2");
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *file) << "one file per bot folder";
}

// An absolute XDG_STATE_HOME wins, so "/var/st" gives "/var/st/nuvex-updater". Unset, or relative
// like "st", it falls back to ".local/state" under HOME, and with neither variable there is no
// place at all.
INSTANTIATE_TEST_SUITE_P(
    rows, AnnouncedVersionPlace,
    ::testing::Values(PlaceCase{"stateHome", "/var/st", "/home/o", "/var/st/nuvex-updater"},
                      PlaceCase{"defaultUnderHome", std::nullopt, "/home/o",
                                "/home/o/.local/state/nuvex-updater"},
                      PlaceCase{"relativeStateHomeIgnored", "st", "/home/o",
                                "/home/o/.local/state/nuvex-updater"},
                      PlaceCase{"noHome", std::nullopt, std::nullopt, std::nullopt}),
    RowName());

} // namespace
