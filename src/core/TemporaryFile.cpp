/*
 * Keeps the file's name as the mark of ownership: discard unlinks while it is set, and a
 * successful rename clears it.
 */
#include "core/TemporaryFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int TemporaryFile::create(std::string nameTemplate) {
    discard();
    const int fd = ::mkostemp(nameTemplate.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    fd_.reset(fd);
    // mkostemp has replaced the X's in place, so this is the real name.
    name_ = std::move(nameTemplate);
    return 0;
}

int TemporaryFile::putInPlace(const std::filesystem::path& target) {
    if (std::rename(name_.c_str(), target.c_str()) != 0)
        return errno;
    name_.clear();
    return 0;
}

void TemporaryFile::discard() noexcept {
    fd_.reset();
    if (!name_.empty())
        ::unlink(name_.c_str());
    name_.clear();
}
