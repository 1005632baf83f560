// The window program missing or broken beside the program: one line that
// says what to fix, and status 1, whether there is a display or not. And the
// window, when it runs, in the program's own process and by its name.
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"

namespace {

using test_rows::PrintTo;
using namespace std::chrono_literals;

enum class Window { missing, text, cutShort, otherMachine, notExecutable, directory };

struct WindowCase {
    const char* name;
    Window window;
    const char* reasonHolds;
};

// Where the last part the loader maps starts. A program cut there lacks its
// data, which the loader meets as SIGBUS; cut anywhere past its loaded parts
// (a build's debug sections lie there) it would still run.
std::uintmax_t lastLoadedPartStart(const std::filesystem::path& program) {
    std::ifstream file(program, std::ios::binary);
    ElfW(Ehdr) header{};
    file.read(reinterpret_cast<char*>(&header), sizeof header);
    std::uintmax_t start = 0;
    for (int index = 0; index < header.e_phnum; ++index) {
        ElfW(Phdr) segment{};
        file.seekg(static_cast<std::streamoff>(header.e_phoff + index * sizeof segment));
        file.read(reinterpret_cast<char*>(&segment), sizeof segment);
        if (segment.p_type == PT_LOAD)
            start = std::max<std::uintmax_t>(start, segment.p_offset);
    }
    return start;
}

// The real window program, changed as `kind` says, at `program`.
void placeWindow(Window kind, const std::filesystem::path& program) {
    switch (kind) {
    case Window::missing: return;
    case Window::text: writeFile(program, "not an ELF file\n"); break;
    case Window::directory: std::filesystem::create_directory(program); return;
    case Window::cutShort:
    case Window::otherMachine:
    case Window::notExecutable: {
        std::filesystem::copy_file(NUVEX_WINDOW_PROGRAM, program);
        if (kind == Window::cutShort)
            std::filesystem::resize_file(program, lastLoadedPartStart(program));
        if (kind == Window::otherMachine) {
            std::fstream file(program, std::ios::in | std::ios::out | std::ios::binary);
            ElfW(Ehdr) header{};
            file.read(reinterpret_cast<char*>(&header), sizeof header);
            const ElfW(Half) other = header.e_machine == EM_S390 ? EM_X86_64 : EM_S390;
            file.seekp(offsetof(ElfW(Ehdr), e_machine));
            file.write(reinterpret_cast<const char*>(&other), sizeof other);
        }
        break;
    }
    }
    std::filesystem::permissions(program, kind == Window::notExecutable
                                              ? std::filesystem::perms(0644)
                                              : std::filesystem::perms(0755));
}

class BrokenWindowProgram : public ::testing::TestWithParam<WindowCase> {};

// A copy of the program in an installed layout of its own:
// PREFIX/bin/nuvex-updater and PREFIX/libexec/nuvex-updater/.
TEST_P(BrokenWindowProgram, saysWhatToFix) {
    TemporaryDirectory prefix;
    std::filesystem::create_directories(prefix.path() / "bin");
    const std::filesystem::path program = prefix.path() / "bin" / "nuvex-updater";
    std::filesystem::copy_file(NUVEX_PROGRAM, program);
    const std::filesystem::path folder = prefix.path() / "libexec" / "nuvex-updater";
    std::filesystem::create_directories(folder);
    placeWindow(GetParam().window, folder / "nuvex-updater-window");

    TemporaryDirectory bot;
    ChildProcess::Options options;
    options.workingDirectory = bot.path();
    const FinishedProcess finished = runToEnd(program.string(), options, 30s);

    ASSERT_TRUE(finished.status) << "did not end";
    EXPECT_EQ(*finished.status, 1) << finished.errors;
    EXPECT_EQ(finished.errors.find('\n'), finished.errors.size() - 1) << "one line";
    EXPECT_TRUE(finished.errors.starts_with("nuvex-updater: cannot open the window: "))
        << finished.errors;
    EXPECT_NE(finished.errors.find(GetParam().reasonHolds), std::string::npos) << finished.errors;
    EXPECT_NE(finished.errors.find("reinstall nuvex-updater"), std::string::npos)
        << finished.errors;
    EXPECT_EQ(finished.output, "");
    EXPECT_EQ(listDirectory(bot.path()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Window, BrokenWindowProgram,
    ::testing::Values(WindowCase{"missing", Window::missing, "No such file or directory"},
                      WindowCase{"text", Window::text, "is not a program"},
                      WindowCase{"cutShort", Window::cutShort, "is cut short"},
                      WindowCase{"otherMachine", Window::otherMachine,
                                 "is built for another kind of machine"},
                      WindowCase{"notExecutable", Window::notExecutable, "Permission denied"},
                      WindowCase{"directory", Window::directory, "is not a regular file"}),
    RowName());

// The window replaces the program in its process: the process started is the
// window's, known by the program's name, and a signal ends it as the program.
TEST(WindowProgram, runsInTheProgramsProcessByItsName) {
    TemporaryDirectory bot;
    writeFile(bot.path() / "version.ver", "6.7\r\n");
    ChildProcess::Options options;
    options.workingDirectory = bot.path();
    options.setEnvironment = {{"QT_QPA_PLATFORM", "offscreen"}};
    ChildProcess window(NUVEX_PROGRAM, options);
    const std::filesystem::path proc = "/proc/" + std::to_string(window.pid());
    const std::filesystem::path windowProgram = std::filesystem::canonical(NUVEX_WINDOW_PROGRAM);
    std::error_code error;
    const auto isTheWindow = [&] {
        return std::filesystem::read_symlink(proc / "exe", error) == windowProgram;
    };
    // Named once its main has begun.
    const auto named = [&] { return readFile(proc / "comm") == "nuvex-updater\n"; };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!(isTheWindow() && named()) && !window.waitForExit(0ms) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(isTheWindow()) << "the window program never took the process's place";
    EXPECT_TRUE(named()) << readFile(proc / "comm");
    window.sendSignal(SIGTERM);
    EXPECT_EQ(window.waitForExit(30s), 128 + SIGTERM);
    EXPECT_EQ(listDirectory(bot.path()), "version.ver");
}

} // namespace
