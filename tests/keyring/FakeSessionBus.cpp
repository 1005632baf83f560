/*
 * Listens on a Unix socket and leaves its clients stuck at a chosen point. With a full backlog,
 * the constructor fills the queue with connections of its own and starts no thread. In the other
 * modes a thread polls the listener, its clients and a wake pipe, until the destructor writes to
 * that pipe and joins it. The client descriptors belong to the thread alone, and the count of
 * authenticated clients is atomic because tests may read it meanwhile.
 */
#include "keyring/FakeSessionBus.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

sockaddr_un socketAddress(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // The path must leave room for a closing null, which the zeroed address supplies. With the 108
    // bytes Linux has, the longest path is 107.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

} // namespace

const char* modeName(FakeSessionBus::Mode mode) {
    switch (mode) {
    case FakeSessionBus::Mode::silent: return "silent";
    case FakeSessionBus::Mode::fullBacklog: return "fullBacklog";
    case FakeSessionBus::Mode::authenticatesOnly: return "authenticatesOnly";
    }
    return "?";
}

FakeSessionBus::FakeSessionBus(const std::filesystem::path& socket, Mode mode)
    : socket_(socket)
    , mode_(mode) {
    // The path must not exist yet, since bind does not replace a file that is there.
    const sockaddr_un address = socketAddress(socket_);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, mode_ == Mode::fullBacklog ? 0 : 16) != 0)
        throw std::runtime_error(std::string("cannot listen on the fake bus: ") +
                                 std::strerror(errno));
    if (mode_ == Mode::fullBacklog) {
        // Never accepted: connections of its own fill the queue until the
        // kernel takes no more.
        for (int i = 0; i < 64; ++i) {
            // Non-blocking, so that connecting to a full queue fails with EAGAIN instead of
            // waiting for an accept that never comes.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                // The full queue is the state wanted. Returning here leaves wake_ at -1 and
                // server_ without a thread, which the destructor checks for.
                if (errno == EAGAIN)
                    return;
                throw std::runtime_error(std::string("cannot fill the backlog: ") +
                                         std::strerror(errno));
            }
            queued_.push_back(fd);
        }
        throw std::runtime_error("the backlog never filled");
    }
    // Made before the thread starts, because serve polls wake_[0] from its first turn.
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    server_ = std::thread([this] { serve(); });
}

FakeSessionBus::~FakeSessionBus() {
    if (server_.joinable()) {
        (void)::write(wake_[1], "x", 1);
        // Joined before the descriptors are closed, as the thread still uses them until it ends.
        server_.join();
    }
    for (int fd : {wake_[0], wake_[1], listener_})
        if (fd >= 0)
            ::close(fd);
    for (int fd : queued_)
        ::close(fd);
    // With an error code, remove reports a failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    std::filesystem::remove(socket_, ignored);
}

void FakeSessionBus::serve() {
    struct Client {
        std::string received; // not yet read as a line
        bool begun = false;   // past the authentication
    };
    std::map<int, Client> clients;
    for (;;) {
        // Built anew each turn because clients come and go. The wake pipe is at 0 and the listener
        // at 1, so clients start at 2.
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto& [fd, client] : clients)
            fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents & POLLIN) {
            // A client accepted now is not in fds yet, so its first bytes are read on the next
            // turn.
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                clients[client];
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // Zero means the client hung up. Erasing its entry matters because the kernel may give
            // the same number to the next client.
            if (n <= 0) {
                ::close(fds[i].fd);
                clients.erase(fds[i].fd);
                continue;
            }
            if (mode_ != Mode::authenticatesOnly)
                continue; // heard, never answered
            // The authentication is line by line until BEGIN; after it come
            // messages, Hello first, which are never answered.
            Client& client = clients[fds[i].fd];
            std::string& received = client.received;
            if (!client.begun)
                received.append(buffer, static_cast<std::size_t>(n));
            // One read may bring several lines or part of one. After "AUTH EXTERNAL 31\r\nNEGO"
            // the first line is answered and "NEGO" waits for the rest. BEGIN stops the loop,
            // since what follows is no longer text in lines.
            for (std::size_t end;
                 !client.begun && (end = received.find("\r\n")) != std::string::npos;) {
                const std::string line = received.substr(0, end);
                received.erase(0, end + 2);
                std::string answer;
                // Searched for rather than compared with the start, as a D-Bus client sends a null
                // byte before its first line.
                if (line.find("AUTH ") != std::string::npos)
                    answer = "OK 0123456789abcdef0123456789abcdef\r\n";
                else if (line == "NEGOTIATE_UNIX_FD")
                    answer = "AGREE_UNIX_FD\r\n";
                else if (line == "BEGIN") {
                    ++authenticated_;
                    client.begun = true;
                }
                if (!answer.empty())
                    (void)::write(fds[i].fd, answer.data(), answer.size());
            }
        }
    }
    // Reached when woken or when poll fails; clients still connected see their connection close.
    for (const auto& [fd, client] : clients)
        ::close(fd);
}
