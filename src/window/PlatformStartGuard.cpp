/*
 * Holds back error output while Qt's platform starts, using state shared by the whole process, so
 * two guards must not overlap. The constructor diverts descriptor 2 and Qt's messages; the
 * destructor restores both and replays what was held. A timeout or a fatal message leaves through
 * sayAndExit instead, which drops the held output.
 */
#include "window/PlatformStartGuard.h"

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <QString>
#include <QtGlobal>

#include "core/UniqueFd.h"
#include "core/WriteAll.h"

namespace {

// Owns only the text; the pointers must stay valid until the destructor replays the message.
struct HeldMessage {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};
// The first 32 messages are kept and later ones dropped, which bounds the memory used.
constexpr std::size_t mostHeld = 32;
std::mutex holding; // Qt may report from its own threads while it starts
std::vector<HeldMessage> held;
QtMessageHandler previousHandler = nullptr;
std::function<std::string()> refused;

// Standard error as the caller gave it; meanwhile descriptor 2 is a file in
// memory that keeps what libraries write there themselves.
UniqueFd callersErrors;
UniqueFd heldErrors;
std::atomic<bool> ending{false};

// The one line, then the end; whoever comes second waits for it.
[[noreturn]] void sayAndExit(const std::string& reason) {
    // The watchdog's thread and a Qt thread can both get here; only the first sees false and goes
    // on to write.
    if (ending.exchange(true))
        for (;;)
            ::pause();
    // Descriptor 2 may be the memory file by now, and a line written there would be lost with the
    // process.
    writeAll(callersErrors.isOpen() ? callersErrors.get() : STDERR_FILENO,
             "nuvex-updater: " + reason + "\n");
    ::_exit(1);
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // Whatever Qt found fatal while its platform starts, the window cannot open.
    if (type == QtFatalMsg)
        sayAndExit(refused());
    const std::lock_guard lock(holding);
    if (held.size() < mostHeld)
        held.push_back(
            {type, context.file, context.line, context.function, context.category, text});
}

void holdStandardError() {
    heldErrors.reset(::memfd_create("nuvex-updater-start", MFD_CLOEXEC));
    if (heldErrors.isOpen())
        callersErrors.reset(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    // One test covers both earlier failures, as the copy is made only once the memory file exists.
    // On failure the start goes on with standard error undiverted.
    if (!callersErrors.isOpen() || ::dup2(heldErrors.get(), STDERR_FILENO) < 0) {
        callersErrors.reset();
        heldErrors.reset();
    }
}

void passOnStandardError() {
    if (!callersErrors.isOpen())
        return;
    ::dup2(callersErrors.get(), STDERR_FILENO);
    callersErrors.reset();
    char buffer[4096];
    // Reading by explicit offset starts at 0, although the writes have left the shared file
    // position at the end.
    for (off_t at = 0;;) {
        const ssize_t count = ::pread(heldErrors.get(), buffer, sizeof buffer, at);
        if (count <= 0)
            break;
        writeAll(STDERR_FILENO, std::string_view(buffer, static_cast<std::size_t>(count)));
        at += count;
    }
    heldErrors.reset();
}

} // namespace

PlatformStartGuard::PlatformStartGuard(std::string_view silentReason, std::chrono::seconds limit,
                                       std::function<std::string()> refusedReason) {
    refused = std::move(refusedReason);
    try {
        watchdog_ = std::make_unique<Watchdog>(
            std::chrono::steady_clock::now() + limit,
            [reason = std::string(silentReason)] { sayAndExit(reason); });
    } catch (const std::system_error& error) {
        throw std::runtime_error(std::string("cannot start the thread that bounds the display's "
                                             "start (") +
                                 error.what() + "); raise the limit on processes or memory");
    }
    // Diverted only after the watchdog runs: if its start throws, the destructor does not run and
    // nothing would be restored.
    holdStandardError();
    previousHandler = qInstallMessageHandler(holdMessage);
}

PlatformStartGuard::~PlatformStartGuard() {
    // Goes first because its callback uses callersErrors, which passOnStandardError closes.
    watchdog_.reset();
    qInstallMessageHandler(previousHandler);
    passOnStandardError();
    std::vector<HeldMessage> messages;
    {
        const std::lock_guard lock(holding);
        // Taken out under the lock but replayed without it, so a handler never runs while the
        // mutex is held.
        messages.swap(held);
    }
    for (const HeldMessage& message : messages) {
        const QMessageLogContext context(message.file, message.line, message.function,
                                         message.category);
        previousHandler(message.type, context, message.text);
    }
}
