/*
 * Shows a release by handing three text fields to the session helper program, which does the D-Bus
 * work in a process of its own. The fields are joined as application title, summary and body, and
 * the helper's reply becomes the Status, with separate reasons for a bus and for a notification
 * service that kept it waiting.
 */
#include "notify/SessionDesktopNotifier.h"

#include <cstdlib>
#include <utility>

#include "check/MessageBoxes.h"
#include "core/DurationText.h"
#include "core/PrivateProgram.h"
#include "session/SessionProtocol.h"
#include "session/askSessionHelper.h"

std::string notificationBody(const NewRelease& release) {
    return "Nuvex " + release.available + " can be downloaded. The bot in " +
           release.folder.string() + " has " + release.installed + ".";
}

SessionDesktopNotifier::SessionDesktopNotifier(std::chrono::milliseconds limit,
                                               std::filesystem::path helper)
    : limit_(limit)
    , helper_(helper.empty() ? privateProgramPath(session::helperName) : std::move(helper)) {}

Status SessionDesktopNotifier::notify(const NewRelease& release) {
    // Checked before the helper is started, so a run without a desktop session fails at once with
    // a clear reason.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0')
        return Status::failed(Failure::noConnection,
                              "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    // The app name and the icon are the program's; the summary is the title
    // of the box the check ended with.
    std::string input =
        session::joinFields({applicationTitle, messageBox(MessageBoxName::newerVersion).title,
                             notificationBody(release)});
    SessionReply reply = askSessionHelper(helper_, "notify", input, limit_, limit_, {});
    // A reply in time carries the helper's own status, success or failure. The two late cases
    // differ only in whom the reason names; the second leaves the switch for the last return.
    switch (reply.late) {
    case SessionLate::no: return std::move(reply.status);
    case SessionLate::bus:
        return Status::failed(Failure::timedOut,
                              "the session bus did not answer within " + durationText(limit_));
    case SessionLate::answer: break;
    }
    return Status::failed(Failure::timedOut,
                          "the notification service did not answer within " + durationText(limit_));
}
