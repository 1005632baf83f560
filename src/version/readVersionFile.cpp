#include <algorithm>
#include <array>

#include "core/RegularFile.h"
#include "version/FirstFieldReader.h"
#include "version/Version.h"

bool firstFieldOf(std::string_view bytes, VersionText& field) {
    FirstFieldReader reader;
    reader.feed(bytes);
    if (!reader.finish())
        return false;
    field = reader.field();
    return true;
}

Status readVersionFile(const std::filesystem::path& fileName, VersionText& target) {
    RegularFile file;
    if (Status status = file.open(fileName); !status)
        return status;

    FirstFieldReader reader;
    std::array<char, std::size_t{16} * 1024> buffer;
    std::size_t total = 0;
    bool complete = false;
    while (!complete) {
        // Up to one byte past the limit, to tell a field that ends with the
        // file at the limit from one that runs on.
        const std::size_t room = std::min(buffer.size(), versionFieldLimit + 1 - total);
        std::size_t count = 0;
        if (Status status = file.read(buffer.data(), room, count); !status)
            return status;
        if (count == 0)
            break;
        const std::size_t within = std::min(count, versionFieldLimit - total);
        total += count;
        complete = reader.feed(std::string_view(buffer.data(), within));
        if (!complete && total > versionFieldLimit)
            return Status::failed(Failure::localFile, "the first field of " + fileName.string() +
                                                          " does not end within its first " +
                                                          sizeText(versionFieldLimit));
    }
    if (!reader.finish())
        return Status::failed(Failure::localFile, fileName.string() + " holds no version");
    target = reader.field();
    return Status::ok();
}
