/*
 * Stores small key and value records, one file per folder and prefix, and reads them back.
 * stateRecordFile picks the path without touching the disk; writeStateRecord makes the folder,
 * fills a temporary file beside the target and then puts it in place. Values are escaped on
 * writing and decoded on reading, so newlines in them cannot split a line; keys are written as
 * they are and must hold neither '=' nor a newline. Nothing here takes a lock or checks which
 * folder a record belongs to, so callers must do both.
 */
#include "notify/StateRecord.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/PercentEscapes.h"
#include "core/RegularFile.h"
#include "core/TemporaryFile.h"
#include "core/TerminalText.h"
#include "core/WriteAll.h"

namespace {

// FNV-1a: stable across builds and machines, unlike std::hash.
std::string folderHash(const std::string& path) {
    // The starting value and the multiplier below belong to the 64-bit form of the algorithm.
    // Changing either would give each folder a new file name and orphan the existing records.
    std::uint64_t hash = 14695981039346656037ULL;
    // The unsigned type matters: a signed char above 0x7F would be sign-extended and flip the
    // upper bits too.
    for (unsigned char byte : path) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text(16, '0');
    // Fills from the right with the lowest four bits first, so the text reads as the usual
    // hexadecimal number with its leading zeros: a hash of 0x2F ends in "2f" after fourteen zeros.
    for (std::size_t i = text.size(); i-- > 0; hash >>= 4)
        text[i] = digits[hash & 0xF];
    return text;
}

std::string escaped(std::string_view bytes) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        // '%' is escaped too, or a path that really contains "%41" would come back as "A". A
        // newline becomes "%0A"; bytes from 0x80 up stay as they are, which keeps UTF-8 readable.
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

} // namespace

Status makeStateRecordFolder(const std::filesystem::path& directory) {
    std::error_code error;
    // mkdir makes just the last folder, so its parents come first. Their error is not looked at
    // here: if one is missing, mkdir fails and gives the reason.
    std::filesystem::create_directories(directory.parent_path(), error);
    // Mode 0700 applies to a folder made here; one that exists already keeps its mode.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return Status::failed(Failure::localFile, "cannot make the folder " +
                                                      terminalLine(directory.string()) + ": " +
                                                      std::strerror(errno));
    return Status::ok();
}

Result<std::filesystem::path> stateRecordFile(const std::filesystem::path& folder,
                                              std::string_view prefix, std::string_view what) {
    std::filesystem::path stateHome;
    // Like every XDG variable, a relative XDG_STATE_HOME counts as unset.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        stateHome = state;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        stateHome = std::filesystem::path(home) / ".local" / "state";
    else
        return Status::failed(Failure::localFile, "neither XDG_STATE_HOME nor HOME names a folder "
                                                  "for " +
                                                      std::string(what) + "; set HOME");
    // The file name is the prefix and 16 hex digits. Two paths can share a hash, so a record has
    // to name its folder itself.
    return stateHome / "nuvex-updater" / (std::string(prefix) + folderHash(folder.string()));
}

Result<std::optional<RecordFields>> readStateRecord(const std::filesystem::path& file,
                                                    std::size_t limit) {
    std::error_code error;
    // symlink_status looks at the link and not its target, so a dangling link does not pass for a
    // missing record. Other errors fall through to open, which reports them.
    if (std::filesystem::symlink_status(file, error).type() ==
        std::filesystem::file_type::not_found)
        return std::optional<RecordFields>();
    RegularFile stateFile;
    if (Status opened = stateFile.open(file); !opened)
        return opened;
    std::string text;
    if (Status read = stateFile.readAll(limit, text); !read)
        return read;
    RecordFields read;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // The last line may lack its newline; then all that is left is consumed, which ends the
        // loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        // The split is at the first '=', so "Folder=/srv/a=b" gives the value "/srv/a=b".
        if (std::optional<std::string> value = percentDecoded(line.substr(equals + 1)))
            read.emplace_back(std::string(line.substr(0, equals)), std::move(*value));
    }
    // A file without usable lines gives an empty list, which differs from the empty optional of a
    // missing file.
    return std::optional<RecordFields>(std::move(read));
}

std::optional<std::string> recordValue(const RecordFields& fields, std::string_view key) {
    std::optional<std::string> value;
    for (const auto& [name, text] : fields) {
        // The search goes on after a match, so the last of several equal keys wins, as recordValue
        // promises.
        if (name == key)
            value = text;
    }
    return value;
}

Status writeStateRecord(const std::filesystem::path& file, const RecordFields& fields) {
    const std::filesystem::path directory = file.parent_path();
    if (Status made = makeStateRecordFolder(directory); !made)
        return made;

    TemporaryFile temporary;
    // The temporary file lies in the target's own folder, so both are on one file system and it
    // can be renamed over the target.
    if (const int error = temporary.create(file.string() + ".XXXXXX"); error != 0)
        return Status::failed(Failure::localFile, "cannot write in " +
                                                      terminalLine(directory.string()) + ": " +
                                                      std::strerror(error));
    std::string text;
    for (const auto& [key, value] : fields)
        text += key + "=" + escaped(value) + "\n";
    int error = writeAll(temporary.fd(), text);
    // The bytes are flushed to disk before the file takes its final name, so that a crash does not
    // leave that name on missing content.
    if (error == 0 && ::fsync(temporary.fd()) != 0)
        error = errno;
    // The file is closed even after a failure, but the first error is the one reported.
    if (const int closed = temporary.close(); error == 0)
        error = closed;
    if (error == 0)
        error = temporary.putInPlace(file);
    if (error != 0)
        return Status::failed(Failure::localFile, "cannot write " + terminalLine(file.string()) +
                                                      ": " + std::strerror(error));
    return Status::ok();
}
