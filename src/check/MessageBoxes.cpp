/*
 * Holds the wording of the message boxes in one constant table, looked up by name, and derives
 * from a row the title and prompt to display. The texts are views of string literals, so copying a
 * row copies no text.
 */
#include "check/MessageBoxes.h"

namespace {

using enum MessageBoxIcon;

// The size must match the rows: one row too many does not compile, but one too few leaves a blank
// row. Line slots not filled are empty views, which promptText skips.
constexpr std::array<MessageBoxContent, 6> boxes{{
    {MessageBoxName::unusableInstalledVersion,
     "Unknown Version!",
     critical,
     {"Your current version number cannot be determined.",
      "This may be caused if your Nuvex is older than 6.6,",
      "or if you don't have this program in your Nuvex folder.",
      "Read the readme.txt for more information"}},
    {MessageBoxName::downloadIssued, "", none, {"Version File has been downloaded."}},
    {MessageBoxName::comparing, "", none, {"Comparing Versions now....."}},
    {MessageBoxName::checkFailed,
     "Unknown!",
     critical,
     {"Unable to determine the version", "number of Nuvex on the server.",
      "Read the readme.txt for more information"}},
    {MessageBoxName::newerVersion,
     "Newer Version!",
     none,
     {"There is currently a new version", "of Nuvex that can be downloaded."}},
    {MessageBoxName::upToDate,
     "Up To Date!",
     none,
     {"You currently have the latest", "version of Nuvex that can be downloaded."}},
}};

} // namespace

// The reference is to the static table and stays valid while the program runs.
const MessageBoxContent& messageBox(MessageBoxName name) {
    for (const MessageBoxContent& box : boxes) {
        if (box.name == name)
            return box;
    }
    return boxes.front(); // unreachable: every name has a row
}

std::string_view displayedTitle(const MessageBoxContent& box) {
    return box.title.empty() ? applicationTitle : box.title;
}

std::string promptText(const MessageBoxContent& box) {
    std::string text;
    for (std::string_view line : box.lines) {
        if (line.empty())
            continue;
        // The break goes before each line but the first, so none is left at the end: "There is
        // currently a new version\r\nof Nuvex that can be downloaded."
        if (!text.empty())
            text += "\r\n";
        text += line;
    }
    return text;
}

std::string_view nameOf(MessageBoxName name) {
    // Without a default case, compilers can warn when a new name has no text here.
    switch (name) {
    case MessageBoxName::unusableInstalledVersion: return "unusable installed version";
    case MessageBoxName::downloadIssued: return "download issued";
    case MessageBoxName::comparing: return "comparing";
    case MessageBoxName::checkFailed: return "check failed";
    case MessageBoxName::newerVersion: return "newer version";
    case MessageBoxName::upToDate: return "up to date";
    }
    return "unknown";
}
