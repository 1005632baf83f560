#include "support/ChildProcess.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

std::string readAll(std::FILE* file) {
    std::string text;
    if (!file)
        return text;
    std::fflush(file);
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    return text;
}

std::vector<std::string> environmentFor(const ChildProcess::Options& options) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        const bool dropped =
            options.setEnvironment.count(name) ||
            std::find(options.unsetEnvironment.begin(), options.unsetEnvironment.end(), name) !=
                options.unsetEnvironment.end();
        if (!dropped)
            environment.push_back(text);
    }
    for (const auto& [name, value] : options.setEnvironment)
        environment.push_back(name + "=" + value);
    return environment;
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const Options& options) {
    output_ = std::tmpfile();
    errors_ = std::tmpfile();
    if (options.standardInput) {
        input_ = std::tmpfile();
        if (input_) {
            std::fwrite(options.standardInput->data(), 1, options.standardInput->size(), input_);
            std::fflush(input_);
            std::rewind(input_);
        }
    }
    if (!output_ || !errors_ || (options.standardInput && !input_))
        throw std::runtime_error("cannot make files for a child's output");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    if (input_)
        posix_spawn_file_actions_adddup2(&actions, fileno(input_), STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(output_), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(errors_), STDERR_FILENO);

    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = environmentFor(options);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const int spawned =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
}

ChildProcess::~ChildProcess() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (std::FILE* file : {output_, errors_, input_}) {
        if (file)
            std::fclose(file);
    }
}

void ChildProcess::sendSignal(int signal) const {
    if (!status_)
        ::kill(pid_, signal);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

std::string ChildProcess::standardOutput() const {
    return readAll(output_);
}

std::string ChildProcess::standardError() const {
    return readAll(errors_);
}

FinishedProcess runToEnd(const std::string& program, const ChildProcess::Options& options,
                         std::chrono::milliseconds limit) {
    ChildProcess child(program, options);
    FinishedProcess finished;
    finished.status = child.waitForExit(limit);
    finished.output = child.standardOutput();
    finished.errors = child.standardError();
    return finished;
}
