#pragma once

// Things other than a plain file that can sit where the program expects one of
// its local files; shared by the tests of every reader of such files.

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Status.h"

enum class FileKind { fifo, deviceLink, directory, regularLink };

inline const char* nameOf(FileKind kind) {
    switch (kind) {
    case FileKind::fifo: return "fifoWithoutWriter";
    case FileKind::deviceLink: return "linkToDevZero";
    case FileKind::directory: return "directory";
    case FileKind::regularLink: return "linkToRegularFile";
    }
    return "unknown";
}

// Puts `kind` at `path`; a link to a regular file points at a sibling holding
// `bytes`. Returns false when the system refuses to make it.
inline bool makeFileOfKind(FileKind kind, const std::filesystem::path& path,
                           const std::string& bytes, mode_t mode) {
    std::error_code error;
    switch (kind) {
    case FileKind::fifo: return ::mkfifo(path.c_str(), mode) == 0;
    case FileKind::deviceLink:
        std::filesystem::create_symlink("/dev/zero", path, error);
        return !error;
    case FileKind::directory:
        std::filesystem::create_directory(path, error);
        return !error && ::chmod(path.c_str(), mode) == 0;
    case FileKind::regularLink: {
        const std::filesystem::path target = path.string() + ".target";
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0)
            return false;
        const bool written =
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        std::filesystem::create_symlink(target.filename(), path, error);
        return written && !error && ::chmod(target.c_str(), mode) == 0;
    }
    }
    return false;
}

// Runs `read` and waits for it a generous while. A reader stuck on a FIFO is
// set free by opening the FIFO for writing once, so a fault ends in a failed
// test instead of a hung one; `returned` tells whether it came back by itself.
template <class Read>
auto readWithoutHanging(const std::filesystem::path& path, Read read, bool& returned) {
    auto outcome = std::async(std::launch::async, read);
    returned = outcome.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    while (outcome.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    return outcome.get();
}

// Open descriptors of this process, to show a reader closed what it opened.
inline std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}
