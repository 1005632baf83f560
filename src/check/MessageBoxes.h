#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/ApplicationTitle.h"

enum class MessageBoxName {
    unusableInstalledVersion,
    downloadIssued,
    comparing,
    checkFailed,
    newerVersion,
    upToDate,
};

enum class MessageBoxIcon { none, critical };

// One modal box with an OK button. An empty title means the application title.
struct MessageBoxContent {
    MessageBoxName name;
    std::string_view title;
    MessageBoxIcon icon;
    std::array<std::string_view, 4> lines; // unused lines stay empty
};

const MessageBoxContent& messageBox(MessageBoxName name);

// The title bar text: the box's own title, else the application title.
std::string_view displayedTitle(const MessageBoxContent& box);

// The prompt lines joined by CR LF, with no line break at the end.
std::string promptText(const MessageBoxContent& box);

std::string_view nameOf(MessageBoxName name);
