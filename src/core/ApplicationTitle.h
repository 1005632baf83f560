#pragma once

#include <string_view>

// The program's title, wherever it names itself to the user: the boxes
// without a title of their own, the desktop's notifications.
inline constexpr std::string_view applicationTitle = "nuvex-updater";
