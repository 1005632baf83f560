/*
 * Builds a small network inside the test machine: two network namespaces, each with a virtual
 * switch on a tap device, joined by a wire process that can delay or lose packets. The constructor
 * sets up both sides but leaves them apart; connect() starts the wire and waits until packets
 * pass, and partition() ends it while both sides stay up. A namespace is entered per thread and
 * only for a scope, and helpers started in that scope stay in it, which is how the switches and
 * the FTP server get to their side. Tests share one link, taken down before the program ends.
 */
#include "network/NetworkLink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/WaitFor.h"

// Root's tools live in sbin, which a test's PATH may lack.
std::string findProgram(const std::string& name) {
    std::vector<std::string> directories;
    if (const char* path = std::getenv("PATH")) {
        std::istringstream parts(path);
        for (std::string part; std::getline(parts, part, ':');)
            directories.push_back(part);
    }
    // Added after PATH, so a tool found there wins over these.
    directories.insert(directories.end(), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    for (const std::string& directory : directories) {
        // An empty entry would turn "ip" into "/ip", a name in the root folder.
        if (directory.empty())
            continue;
        std::string candidate = directory;
        candidate += '/';
        candidate += name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    // Empty means not found; program() turns that into an exception, and the probe into a reason.
    return {};
}

namespace {

// Both sides use this one name, as device names only have to be unique within a namespace.
constexpr const char* tapName = "nuvex0";

std::string program(const std::string& name) {
    std::string found = findProgram(name);
    if (found.empty())
        throw std::runtime_error(name + " not found");
    return found;
}

// Asked on a socket of the calling thread's namespace.
bool deviceExists(const char* name) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    // The last byte stays zero from the initialisation above, so a longer name is cut but still
    // ended.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    const bool found = fd >= 0 && ::ioctl(fd, SIOCGIFINDEX, &request) == 0;
    if (fd >= 0)
        ::close(fd);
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
    // The first element is the program itself, so argv must not be empty.
    ChildProcess::Options options;
    options.arguments.assign(argv.begin() + 1, argv.end());
    options.holdInputOpen = true;
    options.stopGrace = std::chrono::seconds(2);
    slot.emplace(argv.front(), options);
}

// A TCP connection attempt that the other side answers, even with a refusal,
// shows that packets pass the wire both ways.
bool peerAnswers(const char* address, int port) {
    // Non-blocking, so that an attempt into a dead wire ends after the 500 ms given to poll and
    // not after the kernel's much longer connect timeout.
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
        // The attempt is under way. If poll runs out, the error stays EINPROGRESS and counts as no
        // answer; otherwise SO_ERROR replaces it with the outcome, 0 for a connection.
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

// A stream drops trailing zeros: 2.5 becomes "2.5", where std::to_string would give "2.500000".
std::string lossText(double percent) {
    std::ostringstream text;
    text << percent;
    return text.str();
}

// What stops this machine from building a link, found by trying each step
// on a namespace of its own: a chroot, a container or a missing capability
// each fail at one of them.
std::string probeLinkPrerequisite() {
    const std::pair<const char*, const char*> tools[] = {
        {"ip", "iproute2"}, {"vde_switch", "vde2"}, {"wirefilter", "vde2"}};
    for (const auto& [tool, package] : tools) {
        if (findProgram(tool).empty())
            return std::string("needs ") + tool + " (Debian package " + package + ")";
    }
    try {
        // Declared before the guard that enters it, so on the way out the thread goes back first
        // and the namespace is closed after.
        const NetworkNamespace probe;
        const EnteredNamespace inProbe(probe);
        const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (tun < 0)
            return std::string("needs /dev/net/tun for tap devices: ") + std::strerror(errno);
        ifreq request{};
        request.ifr_flags = IFF_TAP | IFF_NO_PI;
        std::strncpy(request.ifr_name, "nuvexprobe", IFNAMSIZ - 1);
        const bool made = ::ioctl(tun, TUNSETIFF, &request) == 0;
        // Kept at once, because close may change errno before the message is made.
        const int error = errno;
        ::close(tun); // the tap device goes with it
        if (!made)
            return std::string("cannot make a tap device (needs CAP_NET_ADMIN): ") +
                   std::strerror(error);
    } catch (const std::exception& error) {
        // The two namespace classes throw messages that already name what is needed, so they serve
        // as the answer.
        return error.what();
    }
    return {};
}

// The shared link goes before the test program ends, with its helpers.
std::unique_ptr<NetworkLink> sharedLink;
// Why the first attempt to build the shared link failed; empty while none has.
std::string sharedLinkFailure;

class SharedLinkTearDown : public ::testing::Environment {
public:
    // GoogleTest calls this after the last test, while the program is still whole; left to the
    // destruction of globals, the helpers would end at a less certain moment.
    void TearDown() override { sharedLink.reset(); }
};
// GoogleTest owns the object from here on and deletes it, so nothing else may.
[[maybe_unused]] ::testing::Environment* const sharedLinkTearDown =
    ::testing::AddGlobalTestEnvironment(new SharedLinkTearDown);

} // namespace

// Probed at the first call and kept, so the tests that ask do not each make a namespace and a tap
// device. Empty when nothing stands in the way.
const std::string& missingLinkPrerequisite() {
    static const std::string missing = probeLinkPrerequisite();
    return missing;
}

// For steps that end by themselves, within 60 s. A program that cannot be run comes back as a
// failed Status like one that exits badly, so callers have one way to check.
Status runProgram(const std::vector<std::string>& argv) {
    ChildProcess::Options options;
    options.arguments.assign(argv.begin() + 1, argv.end());
    FinishedProcess finished;
    try {
        finished = runToEnd(argv.front(), options, std::chrono::seconds(60));
    } catch (const std::exception& error) {
        return Status::failed(Failure::other, error.what());
    }
    // An empty status, from a program that did not end normally, is unequal to 0 and so falls
    // through to the failure, where it reads "none".
    if (finished.status == 0)
        return Status::ok();
    return Status::failed(Failure::other,
                          joined(argv) + ": exit status " +
                              (finished.status ? std::to_string(*finished.status) : "none") +
                              (finished.errors.empty() ? "" : ": " + finished.errors));
}

NetworkNamespace::NetworkNamespace() {
    // Made on a thread of its own, which leaves the namespace when it ends;
    // the descriptor keeps it.
    std::string failure;
    // An exception leaving a thread would end the whole program, so the failure travels out as
    // text and is thrown after the join.
    std::thread maker([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            failure = std::string("cannot make a network namespace (needs CAP_SYS_ADMIN): ") +
                      std::strerror(errno);
            return;
        }
        // It has to be thread-self: /proc/self stands for the main thread, which is still in the
        // old namespace.
        descriptor_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (descriptor_ < 0)
            failure = std::string("cannot open /proc/thread-self/ns/net (needs /proc): ") +
                      std::strerror(errno);
    });
    maker.join();
    if (!failure.empty())
        throw std::runtime_error(failure);
}

// Gives up only this handle; the kernel keeps the namespace while a process is still inside it.
NetworkNamespace::~NetworkNamespace() {
    ::close(descriptor_);
}

// Moves the calling thread alone; other threads stay where they are. The old namespace is opened
// first, since after setns this path would lead to the new one.
EnteredNamespace::EnteredNamespace(const NetworkNamespace& target) {
    previous_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const bool entered = previous_ >= 0 && ::setns(target.descriptor(), CLONE_NEWNET) == 0;
    const int error = errno;
    if (!entered) {
        if (previous_ >= 0)
            ::close(previous_);
        throw std::runtime_error(std::string("cannot enter a network namespace: ") +
                                 std::strerror(error));
    }
}

// Has to run on the thread that entered, as it moves whichever thread calls it. Nested guards must
// end innermost first, which scopes give by themselves.
EnteredNamespace::~EnteredNamespace() {
    if (::setns(previous_, CLONE_NEWNET) != 0)
        std::abort(); // the rest of the run would silently use the wrong network
    ::close(previous_);
}

// Starts both switches, then gives each tap device its address. No wire joins them yet, so nothing
// passes until connect().
NetworkLink::NetworkLink() {
    try {
        const std::string ip = program("ip");
        for (const auto& [slot, side, socket] :
             {std::tuple{&serverSwitch_, &server_, sockets_.path() / "server.switch"},
              std::tuple{&clientSwitch_, &client_, sockets_.path() / "client.switch"}}) {
            // The switch inherits this thread's namespace and makes its tap device there;
            // deviceExists() below has to ask from the same side.
            const EnteredNamespace inSide(*side);
            startHelper(*slot, {program("vde_switch"), "-sock", socket.string(), "-tap", tapName});
            // Its control socket can come before its tap device does.
            if (!waitFor(
                    [&] {
                        return std::filesystem::exists(socket / "ctl") && deviceExists(tapName);
                    },
                    std::chrono::seconds(10)))
                throw std::runtime_error("vde_switch did not start");
        }
        for (const auto& [side, address] :
             {std::pair{&server_, linkServerAddress}, std::pair{&client_, linkClientAddress}}) {
            // The addresses share a /24, so the two sides reach each other without a route being
            // added. The loopback device of a new namespace starts out down, hence the last step.
            const EnteredNamespace inSide(*side);
            for (const std::vector<std::string>& step :
                 {std::vector<std::string>{ip, "address", "add", std::string(address) + "/24",
                                           "dev", tapName},
                  std::vector<std::string>{ip, "link", "set", tapName, "up"},
                  std::vector<std::string>{ip, "link", "set", "lo", "up"}}) {
                if (Status done = runProgram(step); !done)
                    throw std::runtime_error(done.reason());
            }
        }
    } catch (const std::exception& error) {
        // The helpers are still alive here, so what they wrote can go into the message; once the
        // exception leaves, the members are destroyed.
        throw std::runtime_error(error.what() + helperLogs());
    }
}

// Built at the first call. A failure is remembered and thrown again to later callers, who would
// otherwise wait through the same timeouts one after another.
NetworkLink& NetworkLink::shared() {
    if (!sharedLink && sharedLinkFailure.empty()) {
        try {
            sharedLink = std::make_unique<NetworkLink>();
        } catch (const std::exception& error) {
            sharedLinkFailure = error.what();
        }
    }
    if (!sharedLink)
        throw std::runtime_error(sharedLinkFailure);
    return *sharedLink;
}

std::string NetworkLink::helperLogs() const {
    std::string logs;
    for (const auto& [name, helper] :
         {std::pair{"server switch", &serverSwitch_}, std::pair{"client switch", &clientSwitch_},
          std::pair{"wire", &wire_}}) {
        // A slot is empty before its helper starts, and the wire's also after a disconnect; it
        // then adds nothing to the logs.
        const std::string text = *helper ? (*helper)->standardError() : std::string();
        if (!text.empty())
            logs += std::string("\n") + name + ":\n" + text;
    }
    return logs;
}

// Replaces the present wire, so a test can change the shape midway. A zero delay or loss leaves
// its option out: 50 ms with 2.5 percent adds "-d 50 -l 2.5", two zeros add nothing.
void NetworkLink::connect(LinkShape shape) {
    disconnect();
    std::vector<std::string> wire{program("wirefilter"), "-v",
                                  (sockets_.path() / "server.switch").string() + ":" +
                                      (sockets_.path() / "client.switch").string()};
    if (shape.delayMs > 0)
        wire.insert(wire.end(), {"-d", std::to_string(shape.delayMs)});
    if (shape.lossPercent > 0)
        wire.insert(wire.end(), {"-l", lossText(shape.lossPercent)});
    startHelper(wire_, wire);

    // Nothing needs to listen on the port tried, since a refusal also has to cross the wire and
    // back. The attempt is repeated for up to 20 s, as the wire needs time to start and may lose
    // packets by design.
    const EnteredNamespace inClient(client_);
    if (!waitFor([] { return peerAnswers(linkServerAddress, 9); }, std::chrono::seconds(20)))
        throw std::runtime_error("no packets pass between the two namespaces" + helperLogs());
}

// Both sides keep their devices and addresses, so open connections meet silence and not a reset.
// Having no wire is a failure, or a test could believe it had cut something; connect() joins the
// sides again.
Status NetworkLink::partition() {
    if (!wire_)
        return Status::failed(Failure::other, "there is no wire to cut");
    disconnect();
    return Status::ok();
}

void NetworkLink::disconnect() {
    wire_.reset();
}

// Each user gets a folder holding public_html/version.ver with the given bytes, written before the
// server starts. Only the network differs between namespaces, so the files can be made from
// outside.
LinkFtpServer::LinkFtpServer(const NetworkLink& link,
                             const std::map<std::string, std::string>& versionFiles) {
    const std::filesystem::path root = directory_.path() / "root";
    std::filesystem::create_directories(root);
    for (const auto& [user, bytes] : versionFiles) {
        std::filesystem::create_directories(root / user / "public_html");
        writeFile(root / user / "public_html" / "version.ver", bytes);
    }
    // The server has to start on this side, because linkServerAddress exists only here and could
    // not be bound elsewhere.
    const EnteredNamespace inServer(link.serverSide());
    startHelper(process_, {NUVEX_PYTHON, NUVEX_SERVE_ON_ADDRESS, NUVEX_FTP_SERVER,
                           linkServerAddress, "--root", root.string(), "--password", password_,
                           "--log", (directory_.path() / "commands.log").string()});
    // Waiting for this line also means waiting until the server has a port. From "PORT 2121" the
    // text after the fifth character, 2121, becomes port_; anything else, or silence for 20 s, is
    // thrown with the server's own errors.
    const std::optional<std::string> line = process_->readLine(std::chrono::seconds(20));
    if (!line || line->rfind("PORT ", 0) != 0)
        throw std::runtime_error("FTP server said: " + line.value_or("nothing") + " " +
                                 process_->standardError());
    port_ = std::stoi(line->substr(5));
}
