/*
 * Keeps partial copies from outliving the program in two ways. While one is being written, a
 * CopyRemovalOnExit object holds its path in a fixed slot, and removeRegisteredCopies unlinks the
 * path in each slot then in use. Copies left by an earlier run are found by name:
 * removeLeftoverPartialCopies looks beside the local file for the pattern that partialCopyTemplate
 * builds, so the two functions must change together.
 */
#include "transfer/CopyCleanup.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace {

constexpr std::string_view partialSuffix = ".part";
constexpr std::size_t randomLength = 6; // mkostemp's XXXXXX

// The handler may only read fixed storage and call unlink(), so the paths
// are kept in plain arrays, published by an atomic flag.
struct Slot {
    std::atomic<bool> used{false};
    std::array<char, 4096> path{};
};
std::array<Slot, 8> slots;
std::mutex claiming;

bool isMkostempCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

void removeRegisteredCopies() {
    for (Slot& slot : slots) {
        if (slot.used.load())
            ::unlink(slot.path.data());
    }
}

CopyRemovalOnExit::CopyRemovalOnExit(const std::filesystem::path& file) {
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(file, error).string();
    // The terminator needs a byte too: a path of 4095 bytes fits, one of 4096 leaves slot_ at -1.
    if (error || absolute.size() >= Slot{}.path.size())
        return;
    // Keeps two constructors from claiming the same free slot; the handler takes no lock and
    // relies on the flag alone.
    const std::lock_guard lock(claiming);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].used.load())
            continue;
        std::memcpy(slots[i].path.data(), absolute.c_str(), absolute.size() + 1);
        // Set only after the whole path is in place, or a signal in between would unlink a
        // half-written name.
        slots[i].used.store(true);
        slot_ = static_cast<int>(i);
        return;
    }
}

CopyRemovalOnExit::~CopyRemovalOnExit() {
    // Gives up the slot but leaves the file on disk.
    if (slot_ >= 0)
        slots[static_cast<std::size_t>(slot_)].used.store(false);
}

std::string partialCopyTemplate(const std::filesystem::path& localFile) {
    const std::filesystem::path directory =
        localFile.has_parent_path() ? localFile.parent_path() : std::filesystem::path(".");
    return (directory / ("." + localFile.filename().string() + std::string(partialSuffix) +
                         std::string(randomLength, 'X')))
        .string();
}

Status removeLeftoverPartialCopies(const std::filesystem::path& localFile) {
    const std::filesystem::path directory =
        localFile.has_parent_path() ? localFile.parent_path() : std::filesystem::path(".");
    const std::string prefix = "." + localFile.filename().string() + std::string(partialSuffix);
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error)
        return Status::failed(Failure::localFile,
                              "cannot list " + directory.string() + ": " + error.message());
    std::string failures;
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        // For "data.txt" the prefix ".data.txt.part" has 14 bytes, so only names of exactly 20 go
        // on.
        if (name.size() != prefix.size() + randomLength || !name.starts_with(prefix))
            continue;
        bool ours = true;
        for (char c : std::string_view(name).substr(prefix.size()))
            ours = ours && isMkostempCharacter(c);
        std::error_code typeError;
        // The entry itself is examined, so a symbolic link to a directory counts as a file and
        // only the link is removed.
        if (!ours || std::filesystem::is_directory(entry.symlink_status(typeError)))
            continue;
        std::error_code removeError;
        std::filesystem::remove(entry.path(), removeError);
        // The first failure is kept for the report, and the loop still tries the remaining
        // entries.
        if (removeError && failures.empty())
            failures = "cannot remove the partial copy " + name + ": " + removeError.message();
    }
    if (!failures.empty())
        return Status::failed(Failure::localFile, failures);
    return Status::ok();
}
