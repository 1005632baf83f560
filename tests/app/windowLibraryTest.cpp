// The window's library missing or broken beside the program: one line that
// says what to fix, and status 1, whether there is a display or not.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"

namespace {

using test_rows::PrintTo;

// The three ways the library beside the program can be unusable. missing leaves its folder empty,
// notALibrary puts a text file in its place, and withoutEntry puts the file built as
// NUVEX_LIBRARY_WITHOUT_ENTRY there.
enum class Library { missing, notALibrary, withoutEntry };

struct LibraryCase {
    const char* name;
    Library library;
    // A part of the error text that tells this case from the other two; it is searched for, not
    // compared whole.
    const char* reasonHolds;
};

class BrokenWindowLibrary : public ::testing::TestWithParam<LibraryCase> {};

// A copy of the program in an installed layout of its own:
// PREFIX/bin/nuvex-updater and PREFIX/libexec/nuvex-updater/.
TEST_P(BrokenWindowLibrary, saysWhatToFix) {
    TemporaryDirectory prefix;
    std::filesystem::create_directories(prefix.path() / "bin");
    const std::filesystem::path program = prefix.path() / "bin" / "nuvex-updater";
    std::filesystem::copy_file(NUVEX_PROGRAM, program);
    const std::filesystem::path folder = prefix.path() / "libexec" / "nuvex-updater";
    std::filesystem::create_directories(folder);
    const std::filesystem::path library = folder / "nuvex-updater-window.so";
    // The missing case takes neither branch, so the folder exists and the library in it does not.
    if (GetParam().library == Library::notALibrary)
        writeFile(library, "not an ELF file\n");
    if (GetParam().library == Library::withoutEntry)
        std::filesystem::copy_file(NUVEX_LIBRARY_WITHOUT_ENTRY, library);

    // The program runs in an empty folder apart from its prefix, so it has to find the library
    // from its own place and not from the working directory.
    TemporaryDirectory bot;
    ChildProcess::Options options;
    options.workingDirectory = bot.path();
    const FinishedProcess finished = runToEnd(program.string(), options, std::chrono::seconds(30));

    // Fatal, because the next line dereferences the status.
    ASSERT_TRUE(finished.status) << "did not end";
    EXPECT_EQ(*finished.status, 1) << finished.errors;
    // The first newline must also be the last character. Empty text would pass here, since npos
    // equals 0 - 1 in size_t, but the prefix check below fails it.
    EXPECT_EQ(finished.errors.find('\n'), finished.errors.size() - 1) << "one line";
    EXPECT_TRUE(finished.errors.starts_with("nuvex-updater: cannot open the window: "))
        << finished.errors;
    EXPECT_NE(finished.errors.find(GetParam().reasonHolds), std::string::npos) << finished.errors;
    EXPECT_NE(finished.errors.find("reinstall nuvex-updater"), std::string::npos)
        << finished.errors;
    EXPECT_EQ(finished.output, "");
}

INSTANTIATE_TEST_SUITE_P(
    Window, BrokenWindowLibrary,
    ::testing::Values(LibraryCase{"missing", Library::missing, "No such file or directory"},
                      LibraryCase{"notALibrary", Library::notALibrary, "did not load"},
                      LibraryCase{"withoutEntry", Library::withoutEntry,
                                  "is not the window's library"}),
    RowName());

} // namespace
