// Start-up to first paint, and peak resident memory, of X11 programs.
//
// For each run the program is started and the clock stops at the first
// drawing the X server records into one of its mapped top-level windows: the
// driver asks for DAMAGE (level NonEmpty) on every top-level window as soon as
// it is created, so the first DamageNotify after MapNotify is the first
// paint, as seen by the server rather than by polling from outside. Qt's
// windows have no background pixmap, so mapping alone draws nothing. VmHWM
// is then read from /proc and the program is terminated.
//
// usage: first_paint RUNS WARMUPS SETTLE_MS LABEL=PROGRAM...
// Runs every program in the current directory, alternating their order from
// one round to the next, and prints "LABEL <ms to first paint> <VmHWM kB>"
// per measured run. Needs DISPLAY (an X server without a window manager).
// With NUVEX_BENCH_TRACE set, stderr gets when each window was created and
// mapped and which one was painted, to check what the clock stopped on.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/damage.h>
#include <xcb/xcb.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

class Display {
public:
    Display() {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_))
            throw std::runtime_error("cannot connect to the X server (DISPLAY)");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;

        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c_, &xcb_damage_id);
        if (!damage || !damage->present)
            throw std::runtime_error("the X server has no DAMAGE extension");
        damageNotify_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        // The extension defines no behaviour for requests before a version is agreed.
        xcb_generic_error_t* error = nullptr;
        free(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), &error));
        if (error) {
            free(error);
            throw std::runtime_error("DAMAGE version query failed");
        }

        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }
    ~Display() { xcb_disconnect(c_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    xcb_window_t root() const { return root_; }
    uint8_t damageNotify() const { return damageNotify_; }

    void watchDrawing(xcb_window_t window) {
        xcb_damage_create(c_, xcb_generate_id(c_), window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(c_);
    }

    // The next event, or null once `until` has passed.
    xcb_generic_event_t* next(Clock::time_point until) {
        while (true) {
            if (xcb_generic_event_t* event = xcb_poll_for_event(c_))
                return event;
            if (xcb_connection_has_error(c_))
                throw std::runtime_error("lost the X server");
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0)
                return nullptr;
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        }
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
    uint8_t damageNotify_ = 0;
};

struct Program {
    std::string label;
    std::string path;
};

// The program being measured, so an interrupted run does not leave it behind.
volatile pid_t runningChild = -1;

void stopChildAndExit(int signal) {
    if (const pid_t child = runningChild; child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ::_exit(128 + signal);
}

pid_t spawn(const Program& program) {
    // Ignored signals (a background job ignores SIGINT) would stay ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string path = program.path;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + path + ": " + std::strerror(spawned));
    runningChild = pid;
    return pid;
}

long peakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

bool hasExited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

struct Sample {
    double firstPaintMs;
    long peakKiB;
};

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Sample measure(Display& display, const Program& program, std::chrono::milliseconds settle) {
    static const bool trace = std::getenv("NUVEX_BENCH_TRACE") != nullptr;
    while (xcb_generic_event_t* stale = display.next(Clock::now()))
        free(stale);

    std::set<xcb_window_t> created, mapped;
    const Clock::time_point started = Clock::now();
    const pid_t pid = spawn(program);
    const Clock::time_point giveUp = started + std::chrono::seconds(30);
    Clock::time_point painted{};
    bool exited = false;
    while (painted == Clock::time_point{}) {
        xcb_generic_event_t* event =
            display.next(std::min(giveUp, Clock::now() + std::chrono::milliseconds(100)));
        if (!event) {
            if (hasExited(pid)) {
                exited = true;
                break;
            }
            if (Clock::now() >= giveUp)
                break;
            continue;
        }
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto* create = reinterpret_cast<xcb_create_notify_event_t*>(event);
            if (create->parent == display.root() && created.insert(create->window).second) {
                display.watchDrawing(create->window);
                if (trace)
                    std::fprintf(stderr, "%s: +%.3f ms created 0x%x %ux%u\n", program.label.c_str(),
                                 msSince(started), create->window, create->width, create->height);
            }
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (created.count(map->window)) {
                mapped.insert(map->window);
                if (trace)
                    std::fprintf(stderr, "%s: +%.3f ms mapped 0x%x\n", program.label.c_str(),
                                 msSince(started), map->window);
            }
        } else if (type == display.damageNotify()) {
            const auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(event);
            if (mapped.count(damage->drawable)) {
                painted = Clock::now();
                if (trace)
                    std::fprintf(stderr, "%s: +%.3f ms painted 0x%x\n", program.label.c_str(),
                                 msSince(started), damage->drawable);
            }
        }
        // Errors (a window gone before its DAMAGE was made) and other events do not matter.
        free(event);
    }

    Sample sample{std::chrono::duration<double, std::milli>(painted - started).count(), -1};
    if (!exited) {
        std::this_thread::sleep_for(settle);
        sample.peakKiB = peakResidentKiB(pid);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    runningChild = -1;
    if (painted == Clock::time_point{})
        throw std::runtime_error(program.label + (exited ? " ended" : " drew nothing") +
                                 " before its first paint");

    // Let the server tear the windows down, so the next run starts on a quiet root.
    std::set<xcb_window_t> alive = created;
    const Clock::time_point quietBy = Clock::now() + std::chrono::seconds(5);
    while (!alive.empty()) {
        xcb_generic_event_t* event = display.next(quietBy);
        if (!event)
            break;
        if ((event->response_type & 0x7f) == XCB_DESTROY_NOTIFY)
            alive.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
        free(event);
    }
    return sample;
}

} // namespace

int main(int argc, char* argv[]) try {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s RUNS WARMUPS SETTLE_MS LABEL=PROGRAM...\n", argv[0]);
        return 2;
    }
    const int runs = std::stoi(argv[1]);
    const int warmups = std::stoi(argv[2]);
    const std::chrono::milliseconds settle(std::stoi(argv[3]));
    std::vector<Program> programs;
    for (int i = 4; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::size_t equals = argument.find('=');
        if (equals == std::string::npos)
            throw std::runtime_error("expected LABEL=PROGRAM, got " + argument);
        programs.push_back({argument.substr(0, equals), argument.substr(equals + 1)});
    }

    struct sigaction stop {};
    stop.sa_handler = stopChildAndExit;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &stop, nullptr);

    Display display;
    for (int round = 0; round < warmups + runs; ++round) {
        // Alternate the order so neither program always runs on the other's heels.
        std::vector<Program> order = programs;
        if (round % 2)
            std::reverse(order.begin(), order.end());
        for (const Program& program : order) {
            const Sample sample = measure(display, program, settle);
            if (round >= warmups)
                std::printf("%s %.3f %ld\n", program.label.c_str(), sample.firstPaintMs,
                            sample.peakKiB);
        }
        std::fflush(stdout);
    }
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "first_paint: %s\n", error.what());
    return 1;
}
