#include "core/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <system_error>
#include <unistd.h>

#include "core/OpenFileLimit.h"
#include "core/Secret.h"
#include "core/TerminalText.h"

const char* fileKindText(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of an unknown kind";
}

std::string notInFolderText(const std::filesystem::path& file) {
    // Taking the error code keeps a failing lookup from throwing; the folder is then empty in the
    // text.
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(file, error).parent_path();
    return "there is no " + file.filename().string() + " in " + terminalLine(folder.string());
}

// 65536 gives "64 KiB" and 1500 gives "1500 bytes": only whole multiples of 1024 are shown as KiB,
// so no limit is rounded.
std::string sizeText(std::size_t bytes) {
    if (bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

Status RegularFile::open(const std::filesystem::path& fileName) {
    name_ = fileName.string();
    // Without O_NONBLOCK opening a FIFO waits for a writer; on a regular file
    // the flag changes nothing.
    fd_.reset(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    openError_ = fd_.isOpen() ? 0 : errno;
    if (!fd_.isOpen()) {
        std::string reason = "cannot open " + name_ + ": " + std::strerror(openError_);
        if (const std::string limit = openFileLimitText(openError_); !limit.empty())
            reason += "; " + limit;
        return Status::failed(Failure::localFile, reason);
    }
    if (::fstat(fd_.get(), &status_) != 0)
        return Status::failed(Failure::localFile,
                              "cannot check " + name_ + ": " + std::strerror(errno));
    if (!S_ISREG(status_.st_mode))
        return Status::failed(Failure::localFile, name_ + " is not a regular file (it is " +
                                                      fileKindText(status_.st_mode) + ")");
    return Status::ok();
}

Result<std::size_t> RegularFile::read(char* buffer, std::size_t size) {
    ssize_t n;
    do
        n = ::read(fd_.get(), buffer, size);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return Status::failed(Failure::localFile,
                              "cannot read " + name_ + ": " + std::strerror(errno));
    return static_cast<std::size_t>(n);
}

Status RegularFile::readAll(std::size_t limit, std::string& bytes) {
    std::string text;
    // Room for the whole file at once, and the chunk wiped after: a file may
    // hold a password, and a buffer given up on the way would keep a copy.
    const auto size = static_cast<std::size_t>(std::max<off_t>(status_.st_size, 0));
    text.reserve(std::min(size, limit) + 1);
    char buffer[4096];
    Status status = Status::ok();
    for (;;) {
        // One byte past the limit tells a file at the limit from a longer one.
        const std::size_t room = limit + 1 - text.size();
        const Result<std::size_t> count = read(buffer, room < sizeof buffer ? room : sizeof buffer);
        if (!count) {
            status = count.status();
            break;
        }
        if (*count == 0)
            break;
        text.append(buffer, *count);
        if (text.size() > limit) {
            status =
                Status::failed(Failure::localFile, name_ + " is larger than " + sizeText(limit));
            break;
        }
    }
    ::explicit_bzero(buffer, sizeof buffer);
    // A short text is copied by the move, not handed over, and would stay.
    if (status)
        bytes = std::move(text);
    wipe(text);
    return status;
}
