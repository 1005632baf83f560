// A file that cannot be opened for the open-file limit says which limit.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/RegularFile.h"
#include "support/TemporaryDirectory.h"

namespace {

TEST(OpenFileLimit, aFileOpenedAtTheLimitNamesIt) {
    TemporaryDirectory directory;
    const std::filesystem::path path = directory.path() / "version.ver";
    writeFile(path, "6.8\r\n");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The next descriptor made is the lowest free one: a limit there leaves
    // no room for it.
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    RegularFile file;
    const Status opened = file.open(path);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    ASSERT_FALSE(opened);
    EXPECT_EQ(file.openError(), EMFILE);
    EXPECT_NE(opened.reason().find("Too many open files; this process's limit of " +
                                   std::to_string(lowest) +
                                   " open files is reached: raise it with ulimit -n"),
              std::string::npos)
        << opened.reason();
}

} // namespace
