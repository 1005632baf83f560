#include "cli/TerminalPresenter.h"

#include <cerrno>
#include <cstring>

#include "check/WindowTexts.h"
#include "cli/CommandLine.h"
#include "version/Windows1252.h"

namespace {

constexpr int undecidedStatus = 1;

} // namespace

void TerminalPresenter::print(const std::string& line) {
    // Cleared so that a cause left by some earlier call is not reported for this write.
    errno = 0;
    out_ << line << std::flush;
    // errno still holds the cause here; by the end of the program it is gone.
    if (!out_ && output_)
        output_ = Status::failed(Failure::localFile,
                                 std::string("cannot write to standard output") +
                                     (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
}

void TerminalPresenter::showCurrentVersion(const VersionText& text) {
    print(std::string(currentVersionCaption) + ' ' + terminalText(text) + '\n');
}

void TerminalPresenter::showMessageBox(const MessageBoxContent& box) {
    std::string line = '[' + std::string(displayedTitle(box)) + ']';
    for (std::string_view part : box.lines) {
        if (!part.empty())
            line += ' ' + std::string(part);
    }
    print(line + '\n');
    // Each box replaces the one before, so the exit status follows the last alone: comparing, then
    // newerVersion, gives 100.
    lastBox_ = box.name;
}

void TerminalPresenter::setNewVersionLabel(const VersionText& text) {
    print(std::string(newVersionCaption) + ' ' + terminalText(text) + '\n');
}

int TerminalPresenter::exitStatus() const {
    // No box shown at all gives 0, as upToDate does.
    if (!lastBox_)
        return 0;
    switch (*lastBox_) {
    case MessageBoxName::newerVersion: return newerVersionStatus;
    case MessageBoxName::unusableInstalledVersion:
    case MessageBoxName::checkFailed: return undecidedStatus;
    default: return 0;
    }
}
