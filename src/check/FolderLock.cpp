/*
 * Tries the folder's lock once, then keeps trying until the deadline, sleeping in slices handed
 * out by waitUntilFinished. Only folderLocked is worth waiting for; success or another failure
 * ends the call at once.
 */
#include "check/FolderLock.h"

#include <algorithm>
#include <fcntl.h>
#include <thread>

#include "core/TerminalText.h"

Status FolderLock::acquire(const std::filesystem::path& folder, std::chrono::milliseconds limit,
                           const WaitHook& hook) {
    Status status = lock_.tryAcquire(folder, O_RDONLY | O_DIRECTORY,
                                     "another update check is running in this folder; it did "
                                     "not end within the request time-out",
                                     "the folder " + terminalLine(folder.string()));
    if (status.kind() != Failure::folderLocked)
        return status;

    const auto deadline = std::chrono::steady_clock::now() + limit;
    waitUntilFinished(hook, [&](std::chrono::milliseconds slice) {
        status = lock_.tryAgain();
        if (status.kind() != Failure::folderLocked)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return true;
        // The sleep never passes the deadline: with a 50 ms slice and 20 ms left it lasts 20 ms,
        // and one last try follows.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            slice, std::max<std::chrono::steady_clock::duration>(deadline - now, {})));
        return false;
    });
    if (!status)
        lock_.release();
    return status;
}
