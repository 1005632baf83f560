// The window asked for where there is no display to open it on, and the
// options that need none.
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"

namespace {

using test_rows::PrintTo;

// Starts the built program where it finds no display that works, and checks that it ends by itself
// with one line of explanation that points to --check. A DisplayCase row describes an environment;
// the NoDisplay test turns it into process options, adds a SilentXServer or the Python launcher
// where the row asks for one, and then inspects exit status, standard error and working folder.
// OptionCase rows feed TerminalOption, which runs plain command-line options with the same display
// variables removed. SilentXServer puts its socket in this folder, where X clients look for local
// displays.
const std::filesystem::path localX11Sockets = "/tmp/.X11-unix";

// Asks whether a listener holds `name` in Linux's abstract namespace, which leaves no file for
// exists() to find. The name must fit in sun_path behind its leading zero byte; nothing here
// checks its length.
bool abstractSocketAnswers(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying starts at index 1: the zero left at index 0 by the initialiser is what marks the
    // address as abstract.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // An abstract name is as long as the address length says, with no terminator. For
    // /tmp/.X11-unix/X250 that is the offset of sun_path + 1 + 19; passing sizeof address would
    // ask for another name, padded with zeros.
    const bool answers =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0;
    ::close(fd);
    return answers;
}

// An X server that takes connections on a display number of its own and
// never says a word: the socket listens, nobody reads. Gone with the object.
class SilentXServer {
public:
    SilentXServer() {
        std::error_code error;
        // mkdir's mode is cut by the umask, so chmod sets it again: writable by everyone, with the
        // sticky bit.
        if (!std::filesystem::exists(localX11Sockets, error)) {
            ::mkdir(localX11Sockets.c_str(), 01777);
            ::chmod(localX11Sockets.c_str(), 01777);
            madeFolder_ = true;
        }
        // Tries 250 to 349 and stops at the first number it could bind, since fd_ is then no
        // longer negative. With none free, fd_ stays -1 and display_ stays empty.
        for (int number = 250; number < 350 && fd_ < 0; ++number) {
            const std::string path = localX11Sockets / ("X" + std::to_string(number));
            const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
            // A number counts as taken on any of three signs: a socket file, a lock file, or an
            // abstract listener.
            if (std::filesystem::exists(path, error) || std::filesystem::exists(lock, error) ||
                abstractSocketAnswers(path))
                continue;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // After listen the kernel completes connections itself, up to the backlog, without an
            // accept. A client's connect therefore succeeds and its wait for the first reply has
            // no end, which is the silence the tests need.
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(fd, 8) != 0) {
                ::close(fd);
                continue;
            }
            // Set only once bind and listen have both succeeded, so the destructor never unlinks a
            // socket file of another server.
            fd_ = fd;
            path_ = path;
            display_ = ":" + std::to_string(number);
        }
    }
    ~SilentXServer() {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(path_.c_str());
        }
        // Comes after the unlink because rmdir removes only an empty folder.
        if (madeFolder_)
            ::rmdir(localX11Sockets.c_str()); // only when no other server came meanwhile
    }
    // A copy would close the same descriptor and unlink the same path a second time. The test
    // builds the object in place with optional::emplace, so it needs neither copy nor move.
    SilentXServer(const SilentXServer&) = delete;
    SilentXServer& operator=(const SilentXServer&) = delete;

    // Empty when no display number was free.
    const std::string& display() const { return display_; }

private:
    int fd_ = -1;
    std::string path_;
    std::string display_;
    bool madeFolder_ = false;
};

struct DisplayCase {
    const char* name;
    std::map<std::string, std::string> environment; // on top of no display at all
    const char* reasonHolds;
    bool silentServer = false; // DISPLAY names a server that never answers
    // Removed in addition to the three display variables that the test clears for every row.
    std::vector<std::string> unset{};
    // SIGALRM as the caller may leave it: "block"ed or "ignore"d; empty: neither.
    std::string alarm{};
};

// Python, which can block or ignore a signal for the program it then becomes.
constexpr const char* withAlarmAs =
    "import os, signal, sys\n"
    "if sys.argv[1] == 'block':\n"
    "    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGALRM})\n"
    "else:\n"
    "    signal.signal(signal.SIGALRM, signal.SIG_IGN)\n"
    "os.execv(sys.argv[2], sys.argv[2:])\n";

class NoDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(NoDisplay, saysSoAndNamesTheTerminalCheck) {
    TemporaryDirectory bot; // where a core file would land
    ChildProcess::Options options;
    options.workingDirectory = bot.path();
    // Cleared first, so that the result does not depend on the desktop session the tests run in;
    // the row's own variables come on top.
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    options.unsetEnvironment.insert(options.unsetEnvironment.end(), GetParam().unset.begin(),
                                    GetParam().unset.end());
    options.setEnvironment = GetParam().environment;
    // Declared outside the `if` so that the server outlives the child process; inside it, the
    // socket would be gone before the program started.
    std::optional<SilentXServer> silent;
    if (GetParam().silentServer) {
        silent.emplace();
        if (silent->display().empty())
            GTEST_SKIP() << "no free display number for a silent X server";
        options.setEnvironment["DISPLAY"] = silent->display();
    }
    std::string program = NUVEX_PROGRAM;
    if (!GetParam().alarm.empty()) {
        // Python sees the alarm word as sys.argv[1] and the program as sys.argv[2], and execs it
        // with sys.argv[2:], so the program gets its own path as argv[0] and no arguments. A
        // blocked or ignored signal stays so across exec, which is why a launcher can set it.
        options.arguments = {"-c", withAlarmAs, GetParam().alarm, program};
        program = NUVEX_PYTHON;
    }
    const FinishedProcess finished = runToEnd(program, options, std::chrono::seconds(30));

    ASSERT_TRUE(finished.status) << "did not end";
    EXPECT_EQ(*finished.status, 1) << finished.errors;
    // The first line feed must also be the last character. Empty output would pass here, as find
    // gives npos and size() - 1 wraps to the same value; the prefix check below catches that case.
    EXPECT_EQ(finished.errors.find('\n'), finished.errors.size() - 1) << "one line";
    EXPECT_TRUE(finished.errors.starts_with("nuvex-updater: ")) << finished.errors;
    EXPECT_NE(finished.errors.find(GetParam().reasonHolds), std::string::npos) << finished.errors;
    EXPECT_NE(finished.errors.find("--check"), std::string::npos) << finished.errors;
    EXPECT_EQ(listDirectory(bot.path()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Window, NoDisplay,
    ::testing::Values(
        DisplayCase{"unset", {}, "DISPLAY and WAYLAND_DISPLAY are unset"},
        DisplayCase{"deadX", {{"DISPLAY", ":99"}}, "the display :99"},
        DisplayCase{"deadXByAddress", {{"DISPLAY", "127.0.0.1:99"}}, "127.0.0.1:99"},
        DisplayCase{"deadWayland",
                    {{"WAYLAND_DISPLAY", "wayland-none"}, {"XDG_RUNTIME_DIR", "/"}},
                    "cannot open the window"},
        DisplayCase{"xcbAskedWithoutX", {{"QT_QPA_PLATFORM", "xcb"}}, "unset"},
        DisplayCase{
            "deadXAndWayland",
            {{"DISPLAY", ":99"}, {"WAYLAND_DISPLAY", "wayland-none"}, {"XDG_RUNTIME_DIR", "/"}},
            "neither the display :99 (DISPLAY) nor wayland-none "
            "(WAYLAND_DISPLAY) answers"},
        DisplayCase{"controlBytesInDisplay",
                    {{"DISPLAY", ":99\n\x1b[2J"}},
                    "the display :99??[2J (DISPLAY)"},
        DisplayCase{"silentX", {}, "does not answer", true},
        DisplayCase{"silentXWithAlarmBlocked", {}, "does not answer", true, {}, "block"},
        DisplayCase{"silentXWithAlarmIgnored", {}, "does not answer", true, {}, "ignore"},
        DisplayCase{"deadWaylandWithoutRuntimeFolder",
                    {{"WAYLAND_DISPLAY", "wayland-none"}, {"QT_QPA_PLATFORM", "wayland"}},
                    "cannot open the window",
                    false,
                    {"XDG_RUNTIME_DIR"}},
        DisplayCase{"unknownPlatform",
                    {{"QT_QPA_PLATFORM", "no-such-platform"}},
                    "no-such-platform (QT_QPA_PLATFORM) did not start"}),
    RowName());

struct OptionCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* outputStarts;
    // An empty string is found at position 0 of any text, so rows that keep this default accept
    // whatever is on standard error. An empty outputStarts likewise matches any output.
    const char* reasonHolds = "";
};

class TerminalOption : public ::testing::TestWithParam<OptionCase> {};

TEST_P(TerminalOption, needsNoDisplay) {
    const OptionCase& row = GetParam();
    ChildProcess::Options options;
    options.unsetEnvironment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    options.arguments = row.arguments;
    const FinishedProcess finished = runToEnd(NUVEX_PROGRAM, options, std::chrono::seconds(30));
    ASSERT_TRUE(finished.status) << "did not end";
    EXPECT_EQ(*finished.status, row.status) << finished.errors;
    EXPECT_TRUE(finished.output.starts_with(row.outputStarts)) << finished.output;
    EXPECT_NE(finished.errors.find(row.reasonHolds), std::string::npos) << finished.errors;
}

// Unknown options end with 2, apart from the 1 that a missing display gives. The ESC row expects
// "-?[2J": the argument is quoted back with its control byte replaced.
INSTANTIATE_TEST_SUITE_P(
    Options, TerminalOption,
    ::testing::Values(OptionCase{"version", {"--version"}, 0, "nuvex-updater 1.00\n"},
                      OptionCase{"shortVersion", {"-V"}, 0, "nuvex-updater 1.00\n"},
                      OptionCase{"help", {"--help"}, 0, "Usage: nuvex-updater"},
                      OptionCase{"shortHelp", {"-h"}, 0, "Usage: nuvex-updater"},
                      OptionCase{"unknownOption",
                                 {"--frobnicate"},
                                 2,
                                 "",
                                 "unknown argument '--frobnicate' (try --help)\n"},
                      OptionCase{"unknownOptionWithEscape",
                                 {"-\x1b[2J"},
                                 2,
                                 "",
                                 "unknown argument '-?[2J' (try --help)\n"}),
    RowName());

} // namespace
