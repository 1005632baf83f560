/*
 * Writes the steps of a check as lines of text and remembers the last message box, from which the
 * exit status is derived.
 */
#include "check/TerminalPresenter.h"

#include "check/WindowTexts.h"
#include "version/Windows1252.h"

namespace {

constexpr int newerVersionStatus = 100;
constexpr int undecidedStatus = 1;

// Control characters could steer the terminal, so they are shown as "?". The test needs the
// Unicode value, not the byte: Windows-1252 byte 0x80 is the euro sign, U+20AC, and is kept.
bool isControl(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

} // namespace

std::string terminalText(const VersionText& text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view byte(text.data() + i, 1);
        shown += isControl(windows1252ToUnicode(static_cast<unsigned char>(text[i])))
                     ? std::string("?")
                     : windows1252ToUtf8(byte);
    }
    return shown;
}

void TerminalPresenter::showCurrentVersion(const VersionText& text) {
    out_ << currentVersionCaption << ' ' << terminalText(text) << '\n' << std::flush;
}

void TerminalPresenter::showMessageBox(const MessageBoxSpec& box) {
    out_ << '[' << displayedTitle(box) << ']';
    for (std::string_view line : box.lines) {
        if (!line.empty())
            out_ << ' ' << line;
    }
    // Flushed so that the line appears at once even when the output is a pipe.
    out_ << '\n' << std::flush;
    lastBox_ = box.name;
}

void TerminalPresenter::setNewVersionLabel(const VersionText& text) {
    out_ << newVersionCaption << ' ' << terminalText(text) << '\n' << std::flush;
}

int TerminalPresenter::exitStatus() const {
    // Only the last box counts: checkFailed followed by newerVersion gives 100, not 1. Without a
    // box the status is 0.
    if (!lastBox_)
        return 0;
    switch (*lastBox_) {
    case MessageBoxName::newerVersion: return newerVersionStatus;
    case MessageBoxName::unusableInstalledVersion:
    case MessageBoxName::checkFailed: return undecidedStatus;
    default: return 0;
    }
}
