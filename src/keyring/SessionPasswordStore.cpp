/*
 * Turns each PasswordStore call into one run of the session helper. The public methods pack the
 * entry name, and for a store the password, into fields and hand them to ask(), which runs the
 * helper and settles the failure kind. No answer is kept between calls, so each one depends on the
 * bus address and the store as they are then.
 */
#include "keyring/SessionPasswordStore.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/PrivateProgram.h"
#include "core/Secret.h"
#include "keyring/PasswordEntryName.h"
#include "session/SessionProtocol.h"
#include "session/askSessionHelper.h"

SessionPasswordStore::SessionPasswordStore(WaitHook wait, std::chrono::milliseconds limit,
                                           std::filesystem::path helper)
    : wait_(std::move(wait))
    , limit_(limit)
    , helper_(helper.empty() ? privateProgramPath(session::helperName) : std::move(helper)) {}

// A null `password` means the operation has no answer to hand back. Otherwise it is written only
// on success, so after a failure it keeps what it held.
Status SessionPasswordStore::ask(std::string_view operation, std::string input,
                                 std::string* password) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        // For a store the input carries the password, and this path returns before the helper gets
        // it.
        wipe(input);
        return Status::failed(Failure::noSecretStore,
                              "no desktop session (DBUS_SESSION_BUS_ADDRESS is not set)");
    }
    // A whole limit below the bus's own is the bus's limit too.
    const SessionLimits limits{std::min(session::sessionBusAnswerLimit, limit_), limit_};
    SessionReply reply = askSessionHelper(helper_, operation, input, limits, wait_);
    Status result = std::move(reply.status);
    // Callers choose by failure kind, so a helper that failed or ran out of time becomes a plain
    // passwordStore failure with its reason kept. Other kinds, such as storeLocked, pass
    // unchanged.
    if (result.kind() == Failure::programFailed || result.kind() == Failure::timedOut)
        result = Status::failed(Failure::passwordStore, result.reason());
    if (result && password != nullptr)
        *password = reply.payload;
    wipe(reply.payload);
    return result;
}

Status SessionPasswordStore::checkAvailable() {
    // The key does not matter for a new entry; one is sent all the same so
    // every operation reads the same fields.
    return ask("available", session::joinFields({""}), nullptr);
}

Result<Secret> SessionPasswordStore::lookUp(const PasswordAccount& account) {
    std::string found;
    Status asked = ask("lookup", session::joinFields({passwordEntryName(account)}), &found);
    Result<Secret> password = asked ? Result<Secret>(Secret(found)) : Result<Secret>(asked);
    // Reached on success and failure alike, once the Result is built.
    wipe(found);
    return password;
}

Status SessionPasswordStore::store(const PasswordAccount& account, std::string_view password) {
    // It would end the field early.
    if (password.find('\0') != std::string_view::npos)
        return Status::failed(Failure::passwordStore, "the password holds a NUL byte");
    return ask("store", session::joinFields({passwordEntryName(account), password}), nullptr);
}

Status SessionPasswordStore::forget(const PasswordAccount& account) {
    return ask("forget", session::joinFields({passwordEntryName(account)}), nullptr);
}
