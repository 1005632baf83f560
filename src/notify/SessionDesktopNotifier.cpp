#include "notify/SessionDesktopNotifier.h"

#include <cstdlib>
#include <utility>

#include "core/ApplicationTitle.h"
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
    // The bus gets the whole limit: it is all the notification waits for.
    return askSessionHelper(helper_, "notify", input, {limit_, limit_}, {}).status;
}
