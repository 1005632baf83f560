#include "support/MappedFiles.h"

#include <algorithm>
#include <fstream>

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
