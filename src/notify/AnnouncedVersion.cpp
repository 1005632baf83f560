/*
 * Keeps the version last announced for a folder as a two-field state record. The path from
 * announcedVersionFile goes to the read and the write, which share the field keys, so a renamed
 * key makes existing records unreadable.
 */
#include "notify/AnnouncedVersion.h"

#include "core/TerminalText.h"
#include "notify/StateRecord.h"

namespace {

constexpr std::string_view folderKey = "Folder";
constexpr std::string_view versionKey = "Version";

} // namespace

Result<std::filesystem::path> announcedVersionFile(const std::filesystem::path& folder) {
    return stateRecordFile(folder, "announced-", "the announced versions");
}

Result<VersionText> readAnnouncedVersion(const std::filesystem::path& file,
                                         const std::filesystem::path& folder) {
    const Result<std::optional<RecordFields>> fields =
        readStateRecord(file, announcedVersionSizeLimit);
    if (!fields)
        return fields.status();
    // Two layers: a failed Result is an error, while an empty optional inside a good one means
    // there is no record yet, which is no failure.
    if (!*fields)
        return VersionText();
    const std::optional<std::string> storedFolder = recordValue(**fields, folderKey);
    const std::optional<std::string> storedVersion = recordValue(**fields, versionKey);
    if (!storedFolder || !storedVersion)
        return Status::failed(Failure::localFile,
                              terminalLine(file.string()) +
                                  " holds no folder and version; it is rewritten at "
                                  "the next announcement");
    // Two folders whose paths share a hash each see only their own version.
    return *storedFolder == folder.string() ? *storedVersion : VersionText();
}

// The folder is written along with the version because readAnnouncedVersion compares it with the
// one asked for.
Status writeAnnouncedVersion(const std::filesystem::path& file, const std::filesystem::path& folder,
                             const VersionText& version) {
    return writeStateRecord(
        file, {{std::string(folderKey), folder.string()}, {std::string(versionKey), version}});
}
