/*
 * Starts a program with posix_spawn, its standard output and error going to temporary files, and
 * reads those files back by offset while the child runs or after its end. The constructor builds
 * the child's environment, finds the program on that environment's PATH and wires descriptors 0 to
 * 2. waitForExit collects the exit status into status_, which sendSignal, readLine and the
 * destructor consult to know whether pid_ may still be used. The destructor stops a child that
 * still runs and hands its standard error to a gtest listener, which prints it if the test fails.
 */
#include "support/ChildProcess.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Read at an offset of its own, so the child's writes, which share the file
// position, always land at the end.
std::string readFrom(std::FILE* file, off_t offset) {
    std::string text;
    if (!file)
        return text;
    char buffer[4096];
    // pread gives 0 at the present end of the file, so the result is what the child has written so
    // far; a read error ends the loop the same way.
    for (ssize_t n; (n = ::pread(fileno(file), buffer, sizeof buffer, offset)) > 0; offset += n)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// A file no other child inherits; only its own copy on 0, 1 or 2 stays open.
std::FILE* privateFile() {
    std::FILE* file = std::tmpfile();
    // The copies dup2 makes in the child do not carry FD_CLOEXEC, so they survive the exec while
    // this descriptor closes.
    if (file)
        ::fcntl(fileno(file), F_SETFD, FD_CLOEXEC);
    return file;
}

// Takes the base, leaves out each name that is set or unset, then appends the set ones. A name
// that is in both lists therefore ends up set.
Environment environmentFor(const ChildProcess::Options& options) {
    Environment base;
    if (options.environment)
        base = *options.environment;
    else
        for (char** entry = environ; *entry; ++entry)
            base.emplace_back(*entry);
    Environment environment;
    for (const std::string& entry : base) {
        const std::string name = entry.substr(0, entry.find('='));
        // A name about to be set is dropped too, or the child would get it twice: with CHANGED=old
        // in the base and CHANGED set to new, only CHANGED=new remains.
        const bool dropped =
            options.setEnvironment.count(name) ||
            std::find(options.unsetEnvironment.begin(), options.unsetEnvironment.end(), name) !=
                options.unsetEnvironment.end();
        if (!dropped)
            environment.push_back(entry);
    }
    for (const auto& [name, value] : options.setEnvironment)
        environment.push_back(name + "=" + value);
    return environment;
}

// A name with a slash is returned as it is. Spawn changes to the working directory before the
// exec, so a relative one is resolved from there.
std::string pathOf(const std::string& program, const Environment& environment) {
    if (program.find('/') != std::string::npos)
        return program;
    for (const std::string& entry : environment) {
        if (entry.rfind("PATH=", 0) != 0)
            continue;
        std::istringstream folders(entry.substr(5));
        for (std::string folder; std::getline(folders, folder, ':');) {
            const std::string candidate = folder + "/" + program;
            // An empty PATH element, as in "/bin::/usr/bin", is skipped rather than taken as the
            // current directory.
            if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
    }
    throw std::runtime_error("cannot find " + program + " on the child's PATH");
}

// The standard error of the children that ended during the running test,
// printed when it fails: a failed status or line says little without it.
class ChildErrorsOnFailure : public ::testing::EmptyTestEventListener {
public:
    // The static is initialised once, so the listener is appended at the first child and shared by
    // those that follow.
    static ChildErrorsOnFailure& installed() {
        static ChildErrorsOnFailure* listener = [] {
            auto* created = new ChildErrorsOnFailure; // the listener list owns it
            ::testing::UnitTest::GetInstance()->listeners().Append(created);
            return created;
        }();
        return *listener;
    }

    void add(std::string report) { reports_.push_back(std::move(report)); }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (test.result() != nullptr && test.result()->Failed())
            for (const std::string& report : reports_)
                std::cerr << report;
        // Cleared after a passing test as well, or its children's errors would show up under a
        // later test that fails.
        reports_.clear();
    }

private:
    std::vector<std::string> reports_;
};

// The last part, where a program says why it ended.
constexpr std::size_t longestReport = 16 * 1024;

} // namespace

ChildProcess::ChildProcess(const std::string& program, const Options& options)
    : program_(program)
    , stopGrace_(options.stopGrace) {
    ChildErrorsOnFailure::installed();
    std::vector<std::string> environment = environmentFor(options);
    // Looked up before any file is opened: a constructor that throws does not run the destructor,
    // so each failure after this point has to call closeFiles itself.
    const std::string path = pathOf(program, environment);

    output_ = privateFile();
    errors_ = privateFile();
    if (options.standardInput) {
        input_ = privateFile();
        if (input_) {
            // The child reads the file, not this stdio buffer, and shares its position. The text
            // must be flushed and the position set back to 0, or the child would meet the end of
            // the file at once.
            std::fwrite(options.standardInput->data(), 1, options.standardInput->size(), input_);
            std::fflush(input_);
            std::rewind(input_);
        }
    }
    if (!output_ || !errors_ || (options.standardInput && !input_)) {
        closeFiles();
        throw std::runtime_error("cannot make files for a child's output");
    }

    int inputPipe[2] = {-1, -1};
    // Without O_CLOEXEC the child would inherit the write end of its own input and never see that
    // input end.
    if (options.holdInputOpen && ::pipe2(inputPipe, O_CLOEXEC) != 0) {
        closeFiles();
        throw std::runtime_error("cannot make a pipe for a child's input");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    // A held-open pipe wins over standardInput when both are given.
    if (inputPipe[0] >= 0)
        posix_spawn_file_actions_adddup2(&actions, inputPipe[0], STDIN_FILENO);
    else if (input_)
        posix_spawn_file_actions_adddup2(&actions, fileno(input_), STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(output_), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(errors_), STDERR_FILENO);
    // A test that ignores SIGPIPE for its own writes must not pass that on.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so the reset has to be part of the spawn; the
    // set counts only with the flag below.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    // These arrays point into arguments and environment, so neither vector may change before the
    // spawn. argv[0] is the name as the test gave it, not the path found.
    std::vector<char*> argv = cStringPointers(arguments);
    std::vector<char*> envp = cStringPointers(environment);
    const int spawned =
        ::posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (inputPipe[0] >= 0)
        ::close(inputPipe[0]);
    // Stored before the result is checked, so that closeFiles also closes the write end when the
    // spawn failed.
    heldInput_ = inputPipe[1];
    if (spawned != 0) {
        closeFiles();
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }
}

ChildProcess::~ChildProcess() {
    if (heldInput_ >= 0)
        ::close(heldInput_); // the end of its input: a server stops by itself
    heldInput_ = -1;
    if (!status_ && stopGrace_.count() > 0) {
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT); // a stopped child takes the SIGTERM only once it runs again
        waitForExit(stopGrace_);
    }
    // Noted before the kill, so the report can tell a collected exit status from a child killed
    // here.
    const bool ended = status_.has_value();
    // SIGKILL cannot be caught, so the blocking waitpid comes back, and it leaves no zombie
    // behind.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string errors = standardError();
    if (!errors.empty()) {
        // Keeps the tail: of 20000 bytes, the last 16384 are shown after "[...]".
        if (errors.size() > longestReport)
            errors = "[...]" + errors.substr(errors.size() - longestReport);
        if (!errors.ends_with('\n'))
            errors += '\n';
        ChildErrorsOnFailure::installed().add(
            "--- standard error of " + program_ + " (pid " + std::to_string(pid_) + ", " +
            (ended ? "ended with " + std::to_string(*status_) : std::string("killed")) + "):\n" +
            errors + "--- end of it\n");
    }
    closeFiles();
}

// Can be called twice: what is closed is reset to -1 or null, and those values are skipped.
void ChildProcess::closeFiles() {
    if (heldInput_ >= 0)
        ::close(heldInput_);
    heldInput_ = -1;
    for (std::FILE** file : {&output_, &errors_, &input_}) {
        if (*file)
            std::fclose(*file);
        *file = nullptr;
    }
}

void ChildProcess::sendSignal(int signal) const {
    // Once the child is reaped the system may give its pid to another process, so no signal is
    // sent then.
    if (!status_)
        ::kill(pid_, signal);
}

// Polls every 20 ms. A limit of 0 still checks once, and a status already collected is returned at
// once, since a child can be reaped only one time.
std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!status_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // An exit code of 3 gives 3; an end by SIGKILL, signal 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Asked before reading: a line written just before the end still counts.
        const bool ended = waitForExit(std::chrono::milliseconds(0)).has_value();
        const std::string rest = readFrom(output_, lineStart_);
        if (const std::size_t end = rest.find('\n'); end != std::string::npos) {
            // With "first\nsecond\n" and lineStart_ at 0, end is 5 and the next call starts at 6.
            // A line without its end leaves lineStart_ alone, so a later call sees it whole.
            lineStart_ += static_cast<off_t>(end + 1);
            return rest.substr(0, end);
        }
        if (ended || Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string ChildProcess::standardOutput() const {
    return readFrom(output_, 0);
}

std::string ChildProcess::standardError() const {
    return readFrom(errors_, 0);
}

std::vector<char*> cStringPointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    // By reference: pointers into a copy would dangle after each turn.
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

FinishedProcess runToEnd(const std::string& program, const ChildProcess::Options& options,
                         std::chrono::milliseconds limit) {
    // When the limit passes, status stays empty, the output so far is copied, and the child's
    // destructor stops it on return.
    ChildProcess child(program, options);
    FinishedProcess finished;
    finished.status = child.waitForExit(limit);
    finished.output = child.standardOutput();
    finished.errors = child.standardError();
    return finished;
}
