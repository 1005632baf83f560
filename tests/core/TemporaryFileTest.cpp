// A temporary file is made under a fresh name, and either put in place or gone.
#include "core/TemporaryFile.h"

#include <cerrno>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TemporaryDirectory.h"

namespace {

class TemporaryFileInFolder : public ::testing::Test {
protected:
    std::string nameTemplate() const { return (directory_.path() / "record.XXXXXX").string(); }
    std::filesystem::path target() const { return directory_.path() / "record"; }

    TemporaryDirectory directory_;
};

TEST_F(TemporaryFileInFolder, goesWithItsOwnerUnlessPutInPlace) {
    {
        // The inner scope ends this object while its file is still open and under its temporary
        // name, so the destructor has to remove it.
        TemporaryFile left;
        ASSERT_EQ(left.create(nameTemplate()), 0);
        ASSERT_EQ(::write(left.fd(), "6.8", 3), 3);
        EXPECT_TRUE(std::filesystem::exists(left.name()));
    }
    EXPECT_EQ(listDirectory(directory_.path()), "") << "a file not put in place stays";

    TemporaryFile kept;
    ASSERT_EQ(kept.create(nameTemplate()), 0);
    ASSERT_EQ(::write(kept.fd(), "6.8", 3), 3);
    EXPECT_EQ(kept.close(), 0);
    ASSERT_EQ(kept.putInPlace(target()), 0);
    // Once the file has its final name, discarding must no longer touch it; otherwise the record
    // just written would be lost.
    kept.discard();
    EXPECT_EQ(listDirectory(directory_.path()), "record");
    EXPECT_EQ(readFile(target()), "6.8");
}

TEST_F(TemporaryFileInFolder, aMissingFolderGivesTheErrorAndNoFile) {
    TemporaryFile file;
    // The folder was never made, so creation returns the errno value itself, and the object stays
    // closed and without a name.
    EXPECT_EQ(file.create((directory_.path() / "gone" / "record.XXXXXX").string()), ENOENT);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.name(), "");
    EXPECT_EQ(listDirectory(directory_.path()), "");
}

} // namespace
