/*
 * In an AddressSanitizer build, registers an exit handler that polls the number of threads until
 * one is left or two seconds have passed.
 */
#include "window/QtThreadsAtExit.h"

#if defined(__SANITIZE_ADDRESS__)
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <thread>

namespace {

int threadsOfThisProcess() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return 1; // nothing to wait by
    int count = 0;
    // Each thread has an entry named by its number; "." and ".." are not counted.
    while (const dirent* entry = ::readdir(tasks))
        count += entry->d_name[0] != '.';
    ::closedir(tasks);
    return count;
}

void waitUntilAlone() {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (threadsOfThisProcess() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
}

} // namespace

void awaitQtThreadsAtExit() {
    std::atexit(waitUntilAlone);
}
#else
void awaitQtThreadsAtExit() {}
#endif
