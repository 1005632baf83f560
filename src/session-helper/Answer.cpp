/*
 * Builds the whole answer as one string, then writes it to descriptor 1 with plain write(), going
 * on after short or interrupted writes.
 */
#include "session-helper/Answer.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <unistd.h>

#include "core/Secret.h"
#include "session/SessionProtocol.h"

void tellProgram(const Status& status, std::string_view payload) {
    std::string text;
    if (status) {
        // Room for both parts up front: growing mid-append would leave a copy of the payload in
        // freed memory, out of wipe()'s reach.
        text.reserve(session::okLine.size() + payload.size());
        text.append(session::okLine).append(payload);
    } else {
        std::string reason = status.reason();
        // A reason of "a\nb" goes out as "a b", on one line.
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        text.append(session::failPrefix)
            .append(session::failureName(status.kind()))
            .append("\n")
            .append(reason);
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // It may hold the password.
    wipe(text);
}
