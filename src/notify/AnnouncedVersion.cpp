#include "notify/AnnouncedVersion.h"

#include "core/TerminalText.h"
#include "notify/StateRecord.h"

namespace {

constexpr std::string_view folderKey = "Folder";
constexpr std::string_view versionKey = "Version";

} // namespace

Status announcedVersionFile(const std::filesystem::path& folder, std::filesystem::path& file) {
    return stateRecordFile(folder, "announced-", "the announced versions", file);
}

Status readAnnouncedVersion(const std::filesystem::path& file, const std::filesystem::path& folder,
                            VersionText& version) {
    version.clear();
    std::optional<RecordFields> fields;
    if (Status read = readStateRecord(file, announcedVersionSizeLimit, fields); !read)
        return read;
    if (!fields)
        return Status::ok();
    const std::optional<std::string> storedFolder = recordValue(*fields, folderKey);
    const std::optional<std::string> storedVersion = recordValue(*fields, versionKey);
    if (!storedFolder || !storedVersion)
        return Status::failed(Failure::localFile,
                              terminalLine(file.string()) +
                                  " holds no folder and version; it is rewritten at "
                                  "the next announcement");
    // Two folders whose paths share a hash each see only their own version.
    if (*storedFolder == folder.string())
        version = *storedVersion;
    return Status::ok();
}

Status writeAnnouncedVersion(const std::filesystem::path& file, const std::filesystem::path& folder,
                             const VersionText& version) {
    return writeStateRecord(
        file, {{std::string(folderKey), folder.string()}, {std::string(versionKey), version}});
}
