/*
 * Puts a time limit on Qt's start with SIGALRM and catches its messages with a handler of its own;
 * a timeout and a fatal message both end in sayWhyAndExit. The constructor prepares the line and
 * then installs the handlers, and the destructor takes them out and replays what was held. The
 * state is shared at file scope, where both handlers can reach it, so two guards must not live at
 * once.
 */
#include "window/PlatformStartGuard.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include <QString>
#include <QtGlobal>

namespace {

// What the signal handler writes: set up before the alarm can ring.
std::array<char, 1024> line{};
std::size_t lineLength = 0;

// The text is copied, but the context's strings are kept as pointers and must stay valid until the
// guard ends.
struct HeldMessage {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};
// Messages after the first 32 are dropped, not passed on later.
constexpr std::size_t mostHeld = 32;
std::mutex holding; // Qt may report from its own threads while it starts
std::vector<HeldMessage> held;
QtMessageHandler previousHandler = nullptr;
struct sigaction previousAlarm {};

std::function<std::string()> refused;

void setLine(std::string_view reason) {
    const std::string_view prefix = "nuvex-updater: ";
    // Leaves room for the prefix and the line end: 1024 - 15 - 1 gives at most 1008 bytes of
    // reason, and the rest is cut.
    const std::size_t reasonLength = std::min(reason.size(), line.size() - prefix.size() - 1);
    std::copy(prefix.begin(), prefix.end(), line.begin());
    std::copy_n(reason.begin(), reasonLength, line.begin() + prefix.size());
    lineLength = prefix.size() + reasonLength;
    line[lineLength++] = '\n';
}

// Runs inside the signal handler, so it keeps to write and _exit, which are async-signal-safe;
// _exit also skips exit handlers and static destructors.
void sayWhyAndExit() {
    for (std::size_t written = 0; written < lineLength;) {
        // A short write continues where it stopped; an error gives up on the message but still
        // exits.
        const ssize_t now = ::write(STDERR_FILENO, line.data() + written, lineLength - written);
        if (now <= 0)
            break;
        written += static_cast<std::size_t>(now);
    }
    ::_exit(1);
}

extern "C" void onStartTimedOut(int) {
    sayWhyAndExit();
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // Whatever Qt found fatal while its platform starts, the window cannot open.
    if (type == QtFatalMsg) {
        ::alarm(0);
        // The alarm is cancelled first, so it cannot ring while the line is being rewritten.
        if (refused)
            setLine(refused());
        sayWhyAndExit();
    }
    const std::lock_guard lock(holding);
    if (held.size() < mostHeld)
        held.push_back(
            {type, context.file, context.line, context.function, context.category, text});
}

} // namespace

PlatformStartGuard::PlatformStartGuard(std::string_view silentReason, std::chrono::seconds limit,
                                       std::function<std::string()> refusedReason) {
    // Must come before the handlers are installed and the alarm is set, since either may need the
    // line or the callback from then on.
    setLine(silentReason);
    refused = std::move(refusedReason);

    previousHandler = qInstallMessageHandler(holdMessage);
    struct sigaction action {};
    action.sa_handler = onStartTimedOut;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &previousAlarm);
    ::alarm(static_cast<unsigned>(limit.count()));
}

PlatformStartGuard::~PlatformStartGuard() {
    ::alarm(0);
    // Only after the alarm is off: the restored action may be the default one, which ends the
    // process.
    sigaction(SIGALRM, &previousAlarm, nullptr);
    qInstallMessageHandler(previousHandler);
    std::vector<HeldMessage> messages;
    {
        // Qt's handler is already the previous one, so replayed messages are not held again. The
        // lock is for a thread still inside holdMessage, and is released before the replay.
        const std::lock_guard lock(holding);
        messages.swap(held);
    }
    for (const HeldMessage& message : messages) {
        const QMessageLogContext context(message.file, message.line, message.function,
                                         message.category);
        previousHandler(message.type, context, message.text);
    }
}
