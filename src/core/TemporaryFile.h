#pragma once

#include <filesystem>
#include <string>

#include "core/UniqueFd.h"

// A file made under a name no other file had, from a template that ends in
// "XXXXXX" (mkostemp: O_EXCL, so a link planted under the name is never
// followed). It is removed when it goes, unless it was put in place.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile() { discard(); }
    TemporaryFile(TemporaryFile&&) = delete;
    TemporaryFile& operator=(TemporaryFile&&) = delete;

    // 0 once the file exists and is open for writing, else the system's
    // error. Allocates nothing once the file exists, and on a failure no
    // file is left.
    int create(std::string nameTemplate);

    int fd() const { return fd_.get(); }
    bool isOpen() const { return fd_.isOpen(); }
    // The name it was made under, until it is put in place or removed.
    const std::string& name() const { return name_; }

    // Closes the file: 0, or the system's error, which may be a write's.
    int close() { return fd_.close(); }
    // Renames the closed file to `target`: 0, or the system's error.
    int putInPlace(const std::filesystem::path& target);
    // Closes and removes the file, if it is still there.
    void discard() noexcept;

private:
    UniqueFd fd_;
    std::string name_;
};
