/*
 * Tests whether a display server answers by connecting a socket to it and closing it at once,
 * without a word of the X11 or Wayland protocol. The environment gives the candidates, each
 * becomes a Unix or TCP address, and the connect functions pass back an errno value, 0 meaning
 * connected. Wayland is tried before X11, and one answer is enough. When neither answers, the
 * errno becomes the reason in the returned Status.
 */
#include "app/DisplayProbe.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int connectTimeoutMs = 2000;
constexpr int firstX11Port = 6000;

// An empty variable counts as unset. The view points into the environment itself, so it holds only
// while that variable is not changed.
std::optional<std::string_view> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string_view(value);
}

// 0 when connected, else the errno of the attempt.
int connectUnix(std::string_view path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    // Keeps one byte spare for a terminating zero: with Linux's 108 bytes of sun_path, a file path
    // may have 107 bytes and an abstract name 106 after its leading zero byte.
    if (path.size() + offset >= sizeof(address.sun_path))
        return ENAMETOOLONG;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    // The length is part of an abstract name, so passing the size of the whole struct would add
    // zero bytes and match no server. For /tmp/.X11-unix/X0 it is 2 + 1 + 17 = 20.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    // Taken before close(), which may overwrite errno.
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int connectTcp(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return EHOSTUNREACH;
    int error = ECONNREFUSED;
    // Stops at the first address that connects; otherwise the error of the last one tried is
    // returned. The initial ECONNREFUSED also lets the loop start, as 0 would end it.
    for (const addrinfo* entry = found; entry != nullptr && error != 0; entry = entry->ai_next) {
        const int fd =
            ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            error = errno;
            continue;
        }
        error = ::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0 ? 0 : errno;
        // The non-blocking connect is still under way. ETIMEDOUT stands unless poll reports the
        // socket within 2000 ms; then SO_ERROR replaces it with the outcome, 0 if connected. The
        // limit is per address, so a host with three silent ones takes about 6 seconds.
        if (error == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            error = ETIMEDOUT;
            if (::poll(&waiting, 1, connectTimeoutMs) == 1) {
                socklen_t size = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            }
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return error;
}

// DISPLAY is [host]:number[.screen]; without a host (or with "unix") the
// server listens on a local socket, abstract or in /tmp/.X11-unix.
int connectX11(std::string_view display) {
    // The last colon separates the number, since an IPv6 host has colons of its own: "::1:0" gives
    // host "::1" and number 0.
    const std::size_t colon = display.rfind(':');
    if (colon == std::string_view::npos)
        return EINVAL;
    const std::string_view host = display.substr(0, colon);
    std::string_view rest = display.substr(colon + 1);
    rest = rest.substr(0, rest.find('.'));
    int number = 0;
    const auto [end, failure] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    // from_chars stops at the first character that is no digit, so `end` must be reached too, or
    // "0abc" would pass as 0. "localhost:10.0" gives number 10 and port 6010.
    if (failure != std::errc{} || end != rest.data() + rest.size() || number < 0)
        return EINVAL;
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        // A failure on the abstract socket is dropped; the error that counts is that of the socket
        // file.
        if (connectUnix(path, true) == 0)
            return 0;
        return connectUnix(path, false);
    }
    return connectTcp(std::string(host), firstX11Port + number);
}

int connectWayland(std::string_view display) {
    // An absolute value is the socket's path itself; a plain name such as wayland-0 is looked for
    // in XDG_RUNTIME_DIR.
    if (display.starts_with('/'))
        return connectUnix(display, false);
    const std::optional<std::string_view> runtime = environmentValue("XDG_RUNTIME_DIR");
    if (!runtime)
        return ENOENT;
    return connectUnix(std::string(*runtime) + "/" + std::string(display), false);
}

Status unreachable(std::string_view variable, std::string_view display, int error) {
    return Status::failed(Failure::noConnection,
                          "cannot open the window: the display " + std::string(display) + " (" +
                              std::string(variable) + ") does not answer: " + std::strerror(error) +
                              "; check in the terminal with nuvex-updater --check");
}

bool hasWaylandPlugin(const std::filesystem::path& platformPlugins) {
    std::error_code error;
    // A folder that cannot be opened gives an empty iteration here, not an exception, and so
    // counts as having no plugin.
    for (const auto& entry : std::filesystem::directory_iterator(platformPlugins, error)) {
        if (entry.path().filename().string().starts_with("libqwayland"))
            return true;
    }
    return false;
}

} // namespace

Status probeDisplay(const std::filesystem::path& platformPlugins) {
    bool wantX11 = true;
    bool wantWayland = true;
    // A platform named outright (offscreen, vnc, eglfs...) is Qt's to judge.
    if (const std::optional<std::string_view> platform = environmentValue("QT_QPA_PLATFORM")) {
        // A substring search, because the variable may hold a list: "wayland;xcb" wants both.
        wantX11 = platform->find("xcb") != std::string_view::npos;
        wantWayland = platform->find("wayland") != std::string_view::npos;
        if (!wantX11 && !wantWayland)
            return Status::ok();
    }
    const std::optional<std::string_view> x11 =
        wantX11 ? environmentValue("DISPLAY") : std::nullopt;
    const std::optional<std::string_view> wayland =
        wantWayland ? environmentValue("WAYLAND_DISPLAY") : std::nullopt;
    if (!x11 && !wayland)
        return Status::failed(Failure::noConnection,
                              "cannot open the window: no display (DISPLAY and WAYLAND_DISPLAY "
                              "are unset); check in the terminal with nuvex-updater --check");
    const bool waylandPlugin = hasWaylandPlugin(platformPlugins);
    if (!x11 && !waylandPlugin)
        return Status::failed(Failure::noConnection,
                              "cannot open the window: DISPLAY is unset, and Qt has no Wayland "
                              "plugin for WAYLAND_DISPLAY; check in the terminal with "
                              "nuvex-updater --check");
    int waylandError = 0;
    // A Wayland failure is kept and falls through to X11, which may still answer.
    if (wayland && waylandPlugin && (waylandError = connectWayland(*wayland)) == 0)
        return Status::ok();
    int x11Error = 0;
    if (x11 && (x11Error = connectX11(*x11)) == 0)
        return Status::ok();
    // With both set and both failing, only DISPLAY is named. Without x11, the returns above
    // guarantee that wayland is set and was tried, so it can be dereferenced.
    return x11 ? unreachable("DISPLAY", *x11, x11Error)
               : unreachable("WAYLAND_DISPLAY", *wayland, waylandError);
}
