#include "support/FtpServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

std::string readPortLine(int fd, std::chrono::seconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("test server did not report its port");
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            throw std::runtime_error("test server ended before reporting its port");
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

} // namespace

ScriptServer::ScriptServer(std::vector<std::string> arguments) {
    int input[2];
    int output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0)
        throw std::runtime_error("cannot make pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    stdinPipe_ = input[1];
    if (spawned != 0) {
        ::close(output[0]);
        ::close(stdinPipe_);
        throw std::runtime_error("cannot start the test server: " +
                                 std::string(std::strerror(spawned)));
    }
    try {
        const std::string line = readPortLine(output[0], std::chrono::seconds(20));
        if (line.rfind("PORT ", 0) != 0)
            throw std::runtime_error("test server said: " + line);
        port_ = std::stoi(line.substr(5));
    } catch (...) {
        ::close(output[0]);
        ::close(stdinPipe_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw;
    }
    ::close(output[0]);
}

ScriptServer::~ScriptServer() {
    ::close(stdinPipe_); // the server ends when its input closes
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

FtpServer::FtpServer(Options options)
    : password_(options.password) {
    const std::filesystem::path root = directory_.path() / "root";
    for (const auto& [user, bytes] : options.versionFiles) {
        std::filesystem::create_directories(root / user / "public_html");
        writeFile(root / user / "public_html" / "version.ver", bytes);
    }
    for (const std::string& user : options.accountsWithoutFile)
        std::filesystem::create_directories(root / user / "public_html");
    std::filesystem::create_directories(root);

    std::vector<std::string> arguments{
        NUVEX_PYTHON, NUVEX_FTP_SERVER, "--root", root.string(),
        "--password", options.password, "--log",  (directory_.path() / "commands.log").string()};
    if (options.neverGreet)
        arguments.push_back("--never-greet");
    if (options.tls || options.tlsOnly) {
        const std::string command = std::string("sh ") + NUVEX_CERT_SCRIPT + " " +
                                    directory_.path().string() + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("cannot make a test certificate");
        arguments.insert(arguments.end(), {"--tls-cert", certificate().string(), "--tls-key",
                                           (directory_.path() / "key.pem").string()});
        if (options.tlsOnly)
            arguments.push_back("--tls-only");
    }

    process_ = std::make_unique<ScriptServer>(std::move(arguments));
}

FtpServer::~FtpServer() = default;

std::vector<std::string> FtpServer::commandLog() const {
    std::ifstream in(directory_.path() / "commands.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> FtpServer::commandsOf(const std::string& userName) const {
    const std::vector<std::string> lines = commandLog();
    std::set<std::string> sessions;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string session, command, argument;
        words >> session >> command >> argument;
        if (command == "USER" && argument == userName)
            sessions.insert(session);
    }
    std::vector<std::string> commands;
    for (const std::string& line : lines) {
        const std::size_t space = line.find(' ');
        if (space != std::string::npos && sessions.count(line.substr(0, space)) &&
            line.substr(space + 1) != "CONNECT")
            commands.push_back(line.substr(space + 1));
    }
    return commands;
}

int FtpServer::connectionCount() const {
    int count = 0;
    for (const std::string& line : commandLog()) {
        if (line.size() > 8 && line.compare(line.size() - 8, 8, " CONNECT") == 0)
            ++count;
    }
    return count;
}

int unusedLoopbackPort() {
    // Bind, learn the port, close: nothing listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}
