#include <string>

#include "core/RegularFile.h"
#include "version/Version.h"

Status readVersionFile(const std::filesystem::path& fileName, VersionText& target) {
    RegularFile file;
    if (Status status = file.open(fileName); !status)
        return status;

    // One byte past the limit tells a field that ends with the file at the
    // limit from one that runs on; nothing further is read.
    std::string bytes(versionFieldLimit + 1, '\0');
    std::size_t total = 0;
    for (std::size_t count = 1; count != 0 && total < bytes.size(); total += count) {
        if (Status status = file.read(bytes.data() + total, bytes.size() - total, count); !status)
            return status;
    }
    bytes.resize(total);

    const bool wholeFile = total <= versionFieldLimit;
    const std::optional<FirstField> field =
        findFirstField(std::string_view(bytes).substr(0, versionFieldLimit));
    if (!wholeFile && !(field && field->closed))
        return Status::failed(Failure::localFile, "the first field of " + fileName.string() +
                                                      " does not end within its first " +
                                                      sizeText(versionFieldLimit));
    if (!field)
        return Status::failed(Failure::localFile, fileName.string() + " holds no version");
    target = field->text;
    return Status::ok();
}
