#pragma once

#include <string_view>

// The window's fixed captions, shared by the terminal so both say the same.
inline constexpr std::string_view currentVersionCaption =
    "You are currently using Nuvex version....";
inline constexpr std::string_view newVersionCaption = "The most current version of Nuvex is.....";
// Shown for a version that is not known (yet).
inline constexpr std::string_view unknownVersionText = "Unknown";
