#include "network/NetworkLink.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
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

constexpr const char* namespacePrefix = "nuvexnet-";
constexpr const char* tapName = "nuvex0";
constexpr const char* namespaceDirectory = "/run/netns";

// Root's tools live in sbin, which a test's PATH may lack.
std::string findProgram(const std::string& name) {
    std::vector<std::string> directories;
    if (const char* path = std::getenv("PATH")) {
        std::istringstream parts(path);
        for (std::string part; std::getline(parts, part, ':');)
            directories.push_back(part);
    }
    directories.insert(directories.end(), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    for (const std::string& directory : directories) {
        if (directory.empty())
            continue;
        std::string candidate = directory;
        candidate += '/';
        candidate += name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string program(const std::string& name) {
    std::string found = findProgram(name);
    if (found.empty())
        throw std::runtime_error(name + " not found");
    return found;
}

std::string joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& argument : argv)
        text += (text.empty() ? "" : " ") + argument;
    return text;
}

pid_t spawn(const std::vector<std::string>& argv, int input, int output,
            const std::filesystem::path& errorLog = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string errorLogName = errorLog.string();
    if (!errorLogName.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLogName.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> arguments = argv;
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    return pid;
}

std::string readLine(int fd, std::chrono::milliseconds limit) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("no line within " + std::to_string(limit.count()) + " ms");
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            throw std::runtime_error("output ended before a whole line");
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text.substr(0, text.find('\n'));
}

// Namespaces of an earlier run that crashed before tearing down: their
// processes ended with it (see LinkHelperProcess), the names are left over.
void removeStaleNamespaces() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(namespaceDirectory, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(namespacePrefix, 0) != 0)
            continue;
        const pid_t owner = std::atoi(name.c_str() + std::strlen(namespacePrefix));
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH)
            (void)runProgram({program("ip"), "netns", "delete", name});
    }
}

std::string freshNamespaceStem() {
    static std::atomic<int> counter{0};
    return namespacePrefix + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-";
}

// A TCP connection attempt that the other side answers, even with a refusal,
// shows that packets pass the wire both ways.
bool peerAnswers(const char* address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &peer.sin_addr);
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, 500) == 1) {
                socklen_t length = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            }
        }
    }
    ::close(fd);
    return error == 0 || error == ECONNREFUSED;
}

std::string lossText(double percent) {
    std::ostringstream text;
    text << percent;
    return text.str();
}

} // namespace

std::string missingLinkPrerequisite() {
    if (::geteuid() != 0)
        return "needs root to create network namespaces";
    const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0)
        return std::string("needs /dev/net/tun for tap devices: ") + std::strerror(errno);
    ::close(tun);
    const std::pair<const char*, const char*> tools[] = {
        {"ip", "iproute2"}, {"vde_switch", "vde2"}, {"wirefilter", "vde2"}, {"nft", "nftables"}};
    for (const auto& [tool, package] : tools) {
        if (findProgram(tool).empty())
            return std::string("needs ") + tool + " (Debian package " + package + ")";
    }
    return {};
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

Status runProgram(const std::vector<std::string>& argv) {
    pid_t pid = -1;
    try {
        pid = spawn(argv, -1, -1);
    } catch (const std::exception& error) {
        return Status::failed(Failure::other, error.what());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return Status::ok();
    return Status::failed(Failure::other,
                          joined(argv) + ": exit status " +
                              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

LinkHelperProcess::LinkHelperProcess(const std::vector<std::string>& argv, bool captureOutput,
                                     const std::filesystem::path& errorLog) {
    int input[2];
    int output[2] = {-1, -1};
    if (::pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    if (captureOutput && ::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        throw std::runtime_error("cannot make a pipe");
    }
    try {
        pid_ = spawn(argv, input[0], output[1], errorLog);
    } catch (...) {
        for (int fd : {input[0], input[1], output[0], output[1]})
            if (fd >= 0)
                ::close(fd);
        throw;
    }
    ::close(input[0]);
    if (output[1] >= 0)
        ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
}

LinkHelperProcess::~LinkHelperProcess() {
    ::close(input_);
    if (output_ >= 0)
        ::close(output_);
    if (!waitFor([this] { return hasExited(); }, std::chrono::seconds(5))) {
        ::kill(pid_, SIGTERM);
        if (!waitFor([this] { return hasExited(); }, std::chrono::seconds(2))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
}

bool LinkHelperProcess::hasExited() {
    if (!reaped_ && ::waitpid(pid_, nullptr, WNOHANG) == pid_)
        reaped_ = true;
    return reaped_;
}

NetworkNamespace::NetworkNamespace(std::string name)
    : name_(std::move(name)) {
    if (Status added = runProgram({program("ip"), "netns", "add", name_}); !added)
        throw std::runtime_error(added.reason());
}

NetworkNamespace::~NetworkNamespace() {
    (void)runProgram({program("ip"), "netns", "delete", name_});
}

EnteredNamespace::EnteredNamespace(const NetworkNamespace& target) {
    previous_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const std::string path = std::string(namespaceDirectory) + "/" + target.name();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = previous_ >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!entered) {
        if (previous_ >= 0)
            ::close(previous_);
        throw std::runtime_error("cannot enter " + target.name() + ": " + std::strerror(error));
    }
}

EnteredNamespace::~EnteredNamespace() {
    if (::setns(previous_, CLONE_NEWNET) != 0)
        std::abort(); // the rest of the run would silently use the wrong network
    ::close(previous_);
}

NetworkLink::NetworkLink(LinkShape shape) {
    try {
        build(shape);
    } catch (const std::exception& error) {
        throw std::runtime_error(error.what() + helperLogs());
    }
}

std::string NetworkLink::helperLogs() const {
    std::string logs;
    for (const char* name : {"server.switch.log", "client.switch.log", "wire.log"}) {
        const std::string text = readFile(sockets_.path() / name);
        if (!text.empty())
            logs += std::string("\n") + name + ":\n" + text;
    }
    return logs;
}

void NetworkLink::build(LinkShape shape) {
    removeStaleNamespaces();
    const std::string ip = program("ip");
    const std::string stem = freshNamespaceStem();
    server_.emplace(stem + "s");
    client_.emplace(stem + "c");

    const std::filesystem::path serverSocket = sockets_.path() / "server.switch";
    const std::filesystem::path clientSocket = sockets_.path() / "client.switch";
    auto startSwitch = [&](std::optional<LinkHelperProcess>& slot, const NetworkNamespace& side,
                           const std::filesystem::path& socket) {
        slot.emplace(std::vector<std::string>{ip, "netns", "exec", side.name(),
                                              program("vde_switch"), "-sock", socket.string(),
                                              "-tap", tapName},
                     false, socket.string() + ".log");
        if (!waitFor([&] { return std::filesystem::exists(socket / "ctl"); },
                     std::chrono::seconds(10)))
            throw std::runtime_error("vde_switch did not start in " + side.name());
    };
    startSwitch(serverSwitch_, *server_, serverSocket);
    startSwitch(clientSwitch_, *client_, clientSocket);

    std::vector<std::string> wire{program("wirefilter"), "-v",
                                  serverSocket.string() + ":" + clientSocket.string()};
    if (shape.delayMs > 0)
        wire.insert(wire.end(), {"-d", std::to_string(shape.delayMs)});
    if (shape.lossPercent > 0)
        wire.insert(wire.end(), {"-l", lossText(shape.lossPercent)});
    wire_.emplace(wire, false, sockets_.path() / "wire.log");

    for (const auto& [side, address] :
         {std::pair{&*server_, linkServerAddress}, std::pair{&*client_, linkClientAddress}}) {
        for (const std::vector<std::string>& step :
             {std::vector<std::string>{ip, "-n", side->name(), "address", "add",
                                       std::string(address) + "/24", "dev", tapName},
              std::vector<std::string>{ip, "-n", side->name(), "link", "set", tapName, "up"},
              std::vector<std::string>{ip, "-n", side->name(), "link", "set", "lo", "up"}}) {
            if (Status done = runProgram(step); !done)
                throw std::runtime_error(done.reason());
        }
    }

    const EnteredNamespace inClient(*client_);
    if (!waitFor([] { return peerAnswers(linkServerAddress, 9); }, std::chrono::seconds(20)))
        throw std::runtime_error("no packets pass between the two namespaces");
}

Status NetworkLink::partition() {
    const std::filesystem::path rules = sockets_.path() / "partition.nft";
    writeFile(rules, std::string("table inet nuvex_partition {\n"
                                 "  chain in { type filter hook input priority 0; iifname \"") +
                         tapName +
                         "\" drop; }\n"
                         "  chain out { type filter hook output priority 0; oifname \"" +
                         tapName + "\" drop; }\n}\n");
    return runProgram(
        {program("ip"), "netns", "exec", server_->name(), program("nft"), "-f", rules.string()});
}

LinkFtpServer::LinkFtpServer(const NetworkLink& link,
                             const std::map<std::string, std::string>& versionFiles) {
    const std::filesystem::path root = directory_.path() / "root";
    std::filesystem::create_directories(root);
    for (const auto& [user, bytes] : versionFiles) {
        std::filesystem::create_directories(root / user / "public_html");
        writeFile(root / user / "public_html" / "version.ver", bytes);
    }
    process_.emplace(
        std::vector<std::string>{program("ip"), "netns", "exec", link.serverSide().name(),
                                 NUVEX_PYTHON, NUVEX_SERVE_ON_ADDRESS, NUVEX_FTP_SERVER,
                                 linkServerAddress, "--root", root.string(), "--password",
                                 password_, "--log", (directory_.path() / "commands.log").string()},
        true);
    const std::string line = readLine(process_->output(), std::chrono::seconds(20));
    if (line.rfind("PORT ", 0) != 0)
        throw std::runtime_error("FTP server said: " + line);
    port_ = std::stoi(line.substr(5));
}
