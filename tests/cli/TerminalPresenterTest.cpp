/*
 * Feeds message boxes and version labels to a presenter that writes into a string stream, then
 * compares the collected text or the exit status. The status rows share one parameterised test,
 * which shows each row's boxes in order to a fresh presenter. The last test needs no presenter: it
 * calls `terminalText` on raw version bytes.
 */
#include "cli/TerminalPresenter.h"

#include <sstream>

#include <gtest/gtest.h>

#include "support/RowName.h"
#include "version/Windows1252.h"

namespace {

using test_rows::PrintTo;

using enum MessageBoxName;

TEST(TerminalPresenter, printsEachBoxAsTitleThenItsLinesOnOneLine) {
    std::ostringstream out;
    TerminalPresenter presenter(out);
    presenter.showCurrentVersion("6.7");
    presenter.showNewVersionCaption();
    presenter.setNewVersionLabel("Unknown");
    presenter.showMessageBox(messageBox(downloadIssued));
    // The caption was asked for once, yet this second label prints a whole line again, caption
    // included: the fourth expected line.
    presenter.setNewVersionLabel("6.8");
    presenter.showMessageBox(messageBox(checkFailed));
    EXPECT_EQ(out.str(), "You are currently using Nuvex version.... 6.7\n"
                         "The most current version of Nuvex is..... Unknown\n"
                         "[nuvex-updater] Version File has been downloaded.\n"
                         "The most current version of Nuvex is..... 6.8\n"
                         "[Unknown!] Unable to determine the version number of Nuvex on the "
                         "server. Read the readme.txt for more information\n");
}

struct StatusCase {
    const char* name;
    std::vector<MessageBoxName> boxes;
    int status;
};

class ExitStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, followsTheLastBox) {
    std::ostringstream out;
    TerminalPresenter presenter(out);
    for (MessageBoxName box : GetParam().boxes)
        presenter.showMessageBox(messageBox(box));
    // Read once, after the whole sequence: checkFailed followed by newerVersion must give 100, not
    // the 1 that ending on the failure gives.
    EXPECT_EQ(presenter.exitStatus(), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    TerminalPresenter, ExitStatus,
    ::testing::Values(
        StatusCase{"newer", {downloadIssued, comparing, newerVersion}, 100},
        StatusCase{"upToDate", {downloadIssued, comparing, upToDate}, 0},
        StatusCase{"installedOrdersAfter", {downloadIssued, comparing}, 0},
        StatusCase{"unusableInstalled", {unusableInstalledVersion}, 1},
        StatusCase{"checkFailed", {downloadIssued, comparing, checkFailed}, 1},
        StatusCase{"failedThenNewer", {downloadIssued, comparing, checkFailed, newerVersion}, 100}),
    RowName());

// A server's version text reaches the terminal; its control bytes must not.
TEST(TerminalPresenter, showsVersionsDecodedAndWithoutControlCharacters) {
    EXPECT_EQ(terminalText("6.8"), "6.8");
    // The literal is split because a hex escape swallows every hex digit after it: \x076 would be
    // the single letter v.
    EXPECT_EQ(terminalText("\x1b]0;owned\x07"
                           "6.8"),
              "?]0;owned?6.8");
    // DEL and two bytes that Windows-1252 leaves unassigned: one question mark for each.
    EXPECT_EQ(terminalText("6.8\x7f\x81\x8d"), "6.8???");
    EXPECT_EQ(terminalText("\x9b"), "\u203A") << "a printable character, not CSI";
    EXPECT_EQ(terminalText("\x80\xE9"), "\u20AC\u00E9");
}

} // namespace
