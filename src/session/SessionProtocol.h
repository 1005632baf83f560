#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Failure.h"
#include "core/Secret.h"

// What the program and its session helper (nuvex-updater-session) say to each
// other: one pipe each way, one answer, and the helper bounds its own waits.
//
// Arguments: OPERATION PID BUS_MS LIMIT_MS. The helper runs the one operation
// and exits. PID is the program's process id: a helper whose parent is
// another process (the program died before the helper could ask to die with
// it) ends at once, by SIGKILL. BUS_MS is how long the session bus has to
// answer, LIMIT_MS how long the whole operation may take, both positive whole
// milliseconds from the helper's start. An operation it does not know, or
// arguments it cannot read, make it exit with status 2.
//
// Standard input: the operation's fields, each ended by one NUL byte, nothing
// else (nothing secret ever goes into argv or the environment):
//   available, lookup, forget: KEY\0         (the entry name)
//   store:                     KEY\0 PASSWORD\0
//   notify:                    APPLICATION\0 SUMMARY\0 BODY\0  (plain text)
// Standard output: one answer, and nothing after it:
//   "ok\n", for lookup followed by the password's bytes up to the end;
//   "fail KIND\nREASON", KIND one of the names below, REASON one line.
// When its time runs out the helper says so itself: the session bus, the
// secret store or the notification service did not answer within its limit.
// The program waits LIMIT_MS and helperGrace, then ends the helper's process
// group: a helper that said nothing by then is broken.
namespace session {

inline constexpr std::string_view helperName = "nuvex-updater-session";

// The QtKeychain service under which the entries are filed.
inline constexpr const char* passwordServiceName = "nuvex-updater";

// A healthy session bus answers within milliseconds and needs nobody to type
// anything, so it gets far less time than the store, which may wait for an
// unlock prompt.
inline constexpr std::chrono::milliseconds sessionBusAnswerLimit = std::chrono::seconds(5);

// Beyond LIMIT_MS, for the helper to start and to say its own words.
inline constexpr std::chrono::milliseconds helperGrace = std::chrono::seconds(2);

inline constexpr std::string_view okLine = "ok\n";
inline constexpr std::string_view failPrefix = "fail ";

inline constexpr std::size_t maximumInput = std::size_t{64} * 1024;

inline constexpr std::array<std::pair<Failure, std::string_view>, 7> failureNames{{
    {Failure::noSecretStore, "noSecretStore"},
    {Failure::noStoredEntry, "noStoredEntry"},
    {Failure::storeLocked, "storeLocked"},
    {Failure::passwordStore, "passwordStore"},
    {Failure::noConnection, "noConnection"},
    {Failure::timedOut, "timedOut"},
    {Failure::other, "other"},
}};

inline std::string_view failureName(Failure kind) {
    for (const auto& [failure, name] : failureNames)
        if (failure == kind)
            return name;
    return "other";
}

inline std::optional<Failure> failureNamed(std::string_view text) {
    for (const auto& [failure, name] : failureNames)
        if (name == text)
            return failure;
    return std::nullopt;
}

// The fields, each followed by its NUL, in one allocation: no copy of a
// password is left behind in a buffer given up on the way.
inline std::string joinFields(const std::vector<std::string_view>& fields) {
    std::size_t size = 0;
    for (std::string_view field : fields)
        size += field.size() + 1;
    std::string input;
    input.reserve(size);
    for (std::string_view field : fields) {
        input.append(field);
        input.push_back('\0');
    }
    return input;
}

// Exactly `count` NUL-ended fields and nothing after them, or none. A
// refused input leaves no copy of its fields behind.
inline std::optional<std::vector<std::string>> splitFields(std::string_view input,
                                                           std::size_t count) {
    std::vector<std::string> fields;
    fields.reserve(count); // never grown, which would leave the moved copies
    while (!input.empty() && fields.size() < count) {
        const std::size_t end = input.find('\0');
        if (end == std::string_view::npos)
            break;
        fields.emplace_back(input.substr(0, end));
        input.remove_prefix(end + 1);
    }
    if (fields.size() == count && input.empty())
        return fields;
    for (std::string& field : fields)
        wipe(field);
    return std::nullopt;
}

} // namespace session
