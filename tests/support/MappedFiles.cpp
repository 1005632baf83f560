#include "support/MappedFiles.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "core/UniqueFd.h"

std::vector<std::string> filesMappedBy(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        // The address, mode, offset, device and inode hold no slash; a path
        // starts at the first one, and [heap] and the like have none.
        const auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        std::string file = line.substr(slash);
        if (std::find(files.begin(), files.end(), file) == files.end())
            files.push_back(std::move(file));
    }
    return files;
}

std::optional<std::size_t> countInWritableMemory(pid_t pid, std::string_view bytes) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const UniqueFd memory(::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
    if (!memory.isOpen())
        return std::nullopt;
    std::ifstream maps(proc + "/maps");
    constexpr std::size_t chunkSize = std::size_t{1} << 20;
    std::string chunk(chunkSize, '\0');
    std::size_t count = 0;
    bool readAny = false;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        unsigned long start = 0;
        unsigned long end = 0;
        char dash = 0;
        std::string mode;
        fields >> std::hex >> start >> dash >> end >> mode;
        // Only AddressSanitizer's shadow is this large, and it holds no data.
        constexpr unsigned long largest = 1UL << 30;
        if (mode.size() < 2 || mode[0] != 'r' || mode[1] != 'w' || end - start > largest)
            continue;
        // In chunks that overlap by less than `bytes`, so none is missed or
        // counted twice.
        for (unsigned long at = start; at < end;) {
            const std::size_t want = std::min<std::size_t>(chunkSize, end - at);
            const ssize_t got = ::pread(memory.get(), chunk.data(), want, static_cast<off_t>(at));
            if (got <= 0)
                break; // gone meanwhile, or a region the kernel does not hand out
            readAny = true;
            const std::string_view read(chunk.data(), static_cast<std::size_t>(got));
            for (std::size_t found = read.find(bytes); found != std::string_view::npos;
                 found = read.find(bytes, found + 1))
                ++count;
            if (read.size() < want || at + want == end)
                break;
            at += want - (bytes.size() - 1);
        }
    }
    // Nothing read is nothing known, not a count of none.
    if (!readAny)
        return std::nullopt;
    return count;
}
