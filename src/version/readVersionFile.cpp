/*
 * Reads a version in two steps: readVersionFile loads the file up to one byte past the limit, and
 * readVersionBytes judges what was loaded. The extra byte is never searched for the field; it only
 * shows that the input runs on.
 */
#include <new>
#include <string>

#include "core/RegularFile.h"
#include "version/Version.h"

Result<VersionText> readVersionBytes(std::string_view bytes, std::string_view whose) {
    const bool wholeFile = bytes.size() <= versionFieldLimit;
    const std::optional<FirstField> field = findFirstField(bytes.substr(0, versionFieldLimit));
    // An unclosed field passes only if the input ends with it: 65536 digits are accepted, 65537
    // are refused, though "6.8," followed by any amount of data is fine.
    if (!wholeFile && !(field && field->closed))
        return Status::failed(Failure::localFile, "the first field of " + std::string(whose) +
                                                      " does not end within its first " +
                                                      sizeText(versionFieldLimit));
    if (!field)
        return Status::failed(Failure::localFile, std::string(whose) + " holds no version");
    return field->text;
}

Result<VersionText> readVersionFile(const std::filesystem::path& fileName, std::string_view whose) {
    RegularFile file;
    if (Status status = file.open(fileName); !status)
        return status;

    // One byte past the limit tells a field that ends with the file at the
    // limit from one that runs on; nothing further is read.
    std::string bytes;
    try {
        bytes.resize(versionFieldLimit + 1);
    } catch (const std::bad_alloc&) {
        return Status::failed(Failure::systemLimit, "no memory to read " + fileName.string() +
                                                        ": raise the limit on memory (ulimit -v)");
    }
    std::size_t total = 0;
    // A read may give fewer bytes than asked for, so only a count of 0 means the end. The initial
    // 1 just lets the loop start.
    for (std::size_t count = 1; count != 0 && total < bytes.size(); total += count) {
        Result<std::size_t> read = file.read(bytes.data() + total, bytes.size() - total);
        if (!read)
            return read.status();
        count = *read;
    }
    // Cuts off the unused zero bytes, which would make every short file look longer than the
    // limit.
    bytes.resize(total);
    return readVersionBytes(bytes, whose.empty() ? std::string_view(fileName.native()) : whose);
}
