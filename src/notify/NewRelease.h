#pragma once

#include <filesystem>
#include <string>

// What an announcement tells: both versions as a terminal shows them (UTF-8,
// control characters as '?'), and the bot folder they belong to.
struct NewRelease {
    std::string installed;
    std::string available;
    std::filesystem::path folder;
};
