/*
 * Remembers, per folder, the version last announced in a small text file, and offers a lock so
 * that one process at a time announces. The record's path comes from a hash of the folder, and the
 * record also carries the folder itself, so a hash clash is noticed on reading. Writing goes
 * through a temporary file and a rename, so a reader meets the old record or the new one, not half
 * of one. Reading and writing do not take the lock: a caller that needs both as one step must hold
 * an AnnouncementLock around them.
 */
#include "notify/AnnouncedVersion.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/PercentEscapes.h"
#include "core/RegularFile.h"

namespace {

// A record is two lines, such as "Folder=/srv/bot" and "Version=1.2". The reader accepts them in
// either order and skips lines with other keys.
constexpr std::string_view folderKey = "Folder=";
constexpr std::string_view versionKey = "Version=";

// FNV-1a: stable across builds and machines, unlike std::hash.
std::string folderHash(const std::string& path) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char byte : path) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text(16, '0');
    // Fills in the digits from the right, four bits at a time, so leading zeros stay and the text
    // has 16 characters: 0x2F would give fourteen zeros and "2f".
    for (std::size_t i = text.size(); i-- > 0; hash >>= 4)
        text[i] = digits[hash & 0xF];
    return text;
}

// Keeps a value on one line and lets percentDecoded() restore it: a newline within "a" and "b"
// gives "a%0Ab", and "5%" gives "5%25". The percent sign must be escaped too, or a folder really
// named "a%0Ab" would be read back with a newline.
std::string escaped(std::string_view bytes) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    // Unsigned, as a negative char would pass the test for control bytes and then index outside
    // `digits`.
    for (unsigned char byte : bytes) {
        if (byte < 0x20 || byte == 0x7F || byte == '%') {
            text += '%';
            text += digits[byte >> 4];
            text += digits[byte & 0xF];
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text;
}

Status writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return Status::failed(Failure::localFile, std::strerror(errno));
        // write() may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return Status::ok();
}

// The record's folder, readable by the user alone, made when missing.
Status makeRecordFolder(const std::filesystem::path& directory) {
    std::error_code error;
    // An error here is not reported by itself, since mkdir() then fails and supplies the reason.
    // Only the last folder gets mode 0700, and one that already exists keeps its mode.
    std::filesystem::create_directories(directory.parent_path(), error);
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return Status::failed(Failure::localFile, "cannot make the folder " + directory.string() +
                                                      ": " + std::strerror(errno));
    return Status::ok();
}

} // namespace

Status announcedVersionFile(const std::filesystem::path& folder, std::filesystem::path& file) {
    std::filesystem::path stateHome;
    // Like every XDG variable, a relative XDG_STATE_HOME counts as unset.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        stateHome = state;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        stateHome = std::filesystem::path(home) / ".local" / "state";
    else
        return Status::failed(Failure::localFile,
                              "neither XDG_STATE_HOME nor HOME names a folder for the announced "
                              "versions; set HOME");
    file = stateHome / "nuvex-updater" / ("announced-" + folderHash(folder.string()));
    return Status::ok();
}

Status readAnnouncedVersion(const std::filesystem::path& file, const std::filesystem::path& folder,
                            VersionText& version) {
    version.clear();
    std::error_code error;
    // No record yet is a success with an empty version. The link itself is examined, so a dangling
    // symbolic link is not taken for a missing record and goes on to open().
    if (std::filesystem::symlink_status(file, error).type() ==
        std::filesystem::file_type::not_found)
        return Status::ok();
    RegularFile stateFile;
    if (Status opened = stateFile.open(file); !opened)
        return opened;
    std::string text;
    if (Status read = stateFile.readAll(announcedVersionSizeLimit, text); !read)
        return read;

    std::string storedFolder;
    VersionText storedVersion;
    bool hasFolder = false;
    bool hasVersion = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // A last line without a newline gives npos; it is then taken whole and the loop ends.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.starts_with(folderKey)) {
            const std::optional<std::string> bytes = percentDecoded(line.substr(folderKey.size()));
            // If a key is repeated, the last line counts: a value that cannot be decoded clears
            // the flag even after a good one.
            hasFolder = bytes.has_value();
            storedFolder = bytes.value_or("");
        } else if (line.starts_with(versionKey)) {
            const std::optional<std::string> bytes = percentDecoded(line.substr(versionKey.size()));
            hasVersion = bytes.has_value();
            storedVersion = bytes.value_or("");
        }
    }
    if (!hasFolder || !hasVersion)
        return Status::failed(Failure::localFile,
                              file.string() + " holds no folder and version; it is rewritten at "
                                              "the next announcement");
    // Two folders whose paths share a hash each see only their own version.
    if (storedFolder == folder.string())
        version = storedVersion;
    // For another folder's record `version` is still empty, the same answer as for no record.
    return Status::ok();
}

Status writeAnnouncedVersion(const std::filesystem::path& file, const std::filesystem::path& folder,
                             const VersionText& version) {
    const std::filesystem::path directory = file.parent_path();
    if (Status made = makeRecordFolder(directory); !made)
        return made;

    std::string temporary = file.string() + ".XXXXXX";
    // The temporary file lies beside the record because rename() works only within one file
    // system. mkostemp() writes the unique ending into the string, so `temporary` then holds the
    // real name.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return Status::failed(Failure::localFile, "cannot write in " + directory.string() + ": " +
                                                      std::strerror(errno));
    const std::string text = std::string(folderKey) + escaped(folder.string()) + "\n" +
                             std::string(versionKey) + escaped(version) + "\n";
    Status written = writeAll(fd, text);
    // The data must reach the disk before the rename, or a crash could leave the record's name on
    // an empty file.
    if (written && ::fsync(fd) != 0)
        written = Status::failed(Failure::localFile, std::strerror(errno));
    // The descriptor is closed whatever happened before, but its error counts only if no earlier
    // step failed, so the first reason is the one reported.
    if (::close(fd) != 0 && written)
        written = Status::failed(Failure::localFile, std::strerror(errno));
    if (written && ::rename(temporary.c_str(), file.c_str()) != 0)
        written = Status::failed(Failure::localFile, std::strerror(errno));
    if (!written) {
        ::unlink(temporary.c_str());
        return Status::failed(Failure::localFile,
                              "cannot write " + file.string() + ": " + written.reason());
    }
    return Status::ok();
}

AnnouncementLock::~AnnouncementLock() {
    release();
}

void AnnouncementLock::release() {
    if (fd_ >= 0)
        ::close(fd_); // closing the last descriptor drops the lock
    fd_ = -1;
}

Status AnnouncementLock::tryAcquire(const std::filesystem::path& recordFile) {
    // A lock already held is given up first, even if the new attempt then fails.
    release();
    if (Status made = makeRecordFolder(recordFile.parent_path()); !made)
        return made;
    const std::string name = recordFile.string() + ".lock";
    // The lock has a file of its own because each write replaces the record by rename; a lock on
    // the record would stay with the replaced file.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Status::failed(Failure::localFile,
                              "cannot open " + name + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close(), which may change errno.
        const int error = errno;
        ::close(fd);
        // A lock held elsewhere gets its own failure kind, so a caller can tell it from a real
        // file error.
        if (error == EWOULDBLOCK)
            return Status::failed(Failure::folderLocked,
                                  "another check of this bot folder is announcing");
        return Status::failed(Failure::localFile,
                              "cannot lock " + name + ": " + std::strerror(error));
    }
    fd_ = fd;
    return Status::ok();
}
