#include "notify/SessionDesktopNotifier.h"

#include <cstdlib>
#include <utility>

#include "core/ApplicationTitle.h"
#include "core/DurationText.h"
#include "core/PrivateProgram.h"
#include "session/SessionProtocol.h"
#include "session/askSessionHelper.h"

SessionDesktopNotifier::SessionDesktopNotifier(std::chrono::milliseconds limit,
                                               std::filesystem::path helper)
    : limit_(limit)
    , helper_(helper.empty() ? privateProgramPath(session::helperName) : std::move(helper)) {}

Status SessionDesktopNotifier::notify(const DesktopMessage& message) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0')
        return Status::failed(Failure::noConnection,
                              "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    // The app name and the icon are the program's.
    std::string input = session::joinFields({applicationTitle, message.summary, message.body});
    SessionReply reply = askSessionHelper(helper_, "notify", input, limit_, limit_, {});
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
