/*
 * Creates an empty file under a fresh name in the first candidate folder that accepts it, and
 * hands back its path.
 */
#include "check/PrivateCopy.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "transfer/Operation.h"

Status makePrivateCopy(std::filesystem::path& file) {
    const std::array<const char*, 3> candidates{std::getenv("XDG_RUNTIME_DIR"),
                                                std::getenv("TMPDIR"), "/tmp"};
    // Each failed attempt overwrites this, so the final message names the last folder that was
    // tried.
    std::string lastFailure = "no folder for it";
    for (const char* folder : candidates) {
        // The transfer takes its local file as one word of an operation text.
        if (folder == nullptr || folder[0] != '/' || !isOperationWord(folder))
            continue;
        std::string name = (std::filesystem::path(folder) / "nuvex-updater-copy.XXXXXX").string();
        // mkostemp writes the chosen name over the six X's, so it needs a writable buffer ending
        // in zero.
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
        if (fd < 0) {
            lastFailure = std::string(folder) + ": " + std::strerror(errno);
            continue;
        }
        ::close(fd);
        // Set only on success. The file stays on disk after its descriptor is closed, and deleting
        // it is up to the caller.
        file = buffer.data();
        return Status::ok();
    }
    return Status::failed(Failure::localFile,
                          "cannot make a private file for the server's version file (" +
                              lastFailure +
                              "); set XDG_RUNTIME_DIR or TMPDIR to a folder of yours");
}
