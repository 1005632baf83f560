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
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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

namespace {

constexpr const char* namespacePrefix = "nuvexnet-";
constexpr const char* tapName = "nuvex0";
constexpr const char* namespaceDirectory = "/run/netns";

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

// A helper that ends at the end of its input, so with the test, however the
// test ends; asked to stop, and killed only when it will not.
void startHelper(std::optional<ChildProcess>& slot, const std::vector<std::string>& argv) {
    ChildProcess::Options options;
    options.arguments.assign(argv.begin() + 1, argv.end());
    options.holdInputOpen = true;
    options.stopGrace = std::chrono::seconds(2);
    slot.emplace(argv.front(), options);
}

// Namespaces of an earlier run that crashed before tearing down: their
// processes ended with it (see startHelper), the names are left over.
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
    ChildProcess::Options options;
    options.arguments.assign(argv.begin() + 1, argv.end());
    FinishedProcess finished;
    try {
        finished = runToEnd(argv.front(), options, std::chrono::seconds(60));
    } catch (const std::exception& error) {
        return Status::failed(Failure::other, error.what());
    }
    if (finished.status == 0)
        return Status::ok();
    return Status::failed(Failure::other,
                          joined(argv) + ": exit status " +
                              (finished.status ? std::to_string(*finished.status) : "none") +
                              (finished.errors.empty() ? "" : ": " + finished.errors));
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
    for (const auto& [name, helper] :
         {std::pair{"server switch", &serverSwitch_}, std::pair{"client switch", &clientSwitch_},
          std::pair{"wire", &wire_}}) {
        const std::string text = *helper ? (*helper)->standardError() : std::string();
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
    auto startSwitch = [&](std::optional<ChildProcess>& slot, const NetworkNamespace& side,
                           const std::filesystem::path& socket) {
        startHelper(slot, {ip, "netns", "exec", side.name(), program("vde_switch"), "-sock",
                           socket.string(), "-tap", tapName});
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
    startHelper(wire_, wire);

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
    startHelper(process_, {program("ip"), "netns", "exec", link.serverSide().name(), NUVEX_PYTHON,
                           NUVEX_SERVE_ON_ADDRESS, NUVEX_FTP_SERVER, linkServerAddress, "--root",
                           root.string(), "--password", password_, "--log",
                           (directory_.path() / "commands.log").string()});
    const std::optional<std::string> line = process_->readLine(std::chrono::seconds(20));
    if (!line || line->rfind("PORT ", 0) != 0)
        throw std::runtime_error("FTP server said: " + line.value_or("nothing") + " " +
                                 process_->standardError());
    port_ = std::stoi(line->substr(5));
}
