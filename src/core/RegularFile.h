#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "core/Result.h"
#include "core/UniqueFd.h"

// How a size limit reads in a reason: "64 KiB".
std::string sizeText(std::size_t bytes);

// "there is no version.ver in /home/bot/nuvex": a file of the working folder
// that is not there, with the folder as an absolute path. Most often the
// program was started in another folder than the bot's.
std::string notInFolderText(const std::filesystem::path& file);

// "a FIFO", "a directory", "a device", ...: what a file that is no regular
// file is instead.
const char* fileKindText(mode_t mode);

// A local file opened for reading only when it is a regular file, or a link to
// one. Opening never blocks, so a FIFO or device in its place fails at once
// instead of hanging the program or feeding it without end.
class RegularFile {
public:
    RegularFile() = default;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    Status open(const std::filesystem::path& fileName);

    // The errno of the last open that found no file to open, or 0.
    int openError() const { return openError_; }

    // What the open file is, checked on the descriptor, so the file read is
    // the file checked.
    const struct stat& status() const { return status_; }

    // Reads up to `size` bytes into `buffer`: how many, 0 at the end of file.
    Result<std::size_t> read(char* buffer, std::size_t size);

    // Reads the whole file into `bytes`, or fails when it holds more than
    // `limit` bytes.
    Status readAll(std::size_t limit, std::string& bytes);

private:
    UniqueFd fd_;
    int openError_ = 0;
    std::string name_;
    struct stat status_ {};
};
