/*
 * Keeps when a folder's checks began to fail, and whether that was announced, in a three-field
 * state record. The path from failureStreakFile goes to the functions that read, replace and
 * remove the record. Nothing is held in memory between calls, so the file alone carries a streak
 * from one check to the next.
 */
#include "notify/FailureStreak.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/TerminalText.h"
#include "notify/StateRecord.h"

namespace {

constexpr std::string_view folderKey = "Folder";
constexpr std::string_view sinceKey = "Since";
constexpr std::string_view toldKey = "Told";

// The whole text must be a decimal number: "86400" gives 86400, while "86400s", " 86400" and an
// empty text give none.
std::optional<std::time_t> secondsOf(const std::string& text) {
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return static_cast<std::time_t>(seconds);
}

} // namespace

Result<std::filesystem::path> failureStreakFile(const std::filesystem::path& folder) {
    return stateRecordFile(folder, "failing-", "the record of failing checks");
}

Result<std::optional<FailureStreak>> readFailureStreak(const std::filesystem::path& file,
                                                       const std::filesystem::path& folder) {
    const Result<std::optional<RecordFields>> fields =
        readStateRecord(file, failureStreakSizeLimit);
    if (!fields)
        return fields.status();
    if (!*fields)
        return std::optional<FailureStreak>();
    const std::optional<std::string> storedFolder = recordValue(**fields, folderKey);
    const std::optional<std::string> since = recordValue(**fields, sinceKey);
    const std::optional<std::string> told = recordValue(**fields, toldKey);
    // A missing time and an unreadable one both end as no value, so the check below covers both.
    const std::optional<std::time_t> seconds = since ? secondsOf(*since) : std::nullopt;
    // This comes before the folder is compared, so a damaged record is an error whichever folder
    // it names.
    if (!storedFolder || !seconds || !told || (*told != "yes" && *told != "no"))
        return Status::failed(Failure::localFile, terminalLine(file.string()) +
                                                      " holds no folder, time and yes or no; it is "
                                                      "rewritten at the next failed check");
    // Two folders whose paths share a hash each see only their own streak.
    if (*storedFolder != folder.string())
        return std::optional<FailureStreak>();
    return std::optional<FailureStreak>(FailureStreak{*seconds, *told == "yes"});
}

// The time goes out as plain decimal and the flag as "yes" or "no", the forms readFailureStreak
// accepts; change both functions together.
Status writeFailureStreak(const std::filesystem::path& file, const std::filesystem::path& folder,
                          const FailureStreak& streak) {
    return writeStateRecord(file, {{std::string(folderKey), folder.string()},
                                   {std::string(sinceKey), std::to_string(streak.since)},
                                   {std::string(toldKey), streak.told ? "yes" : "no"}});
}

Status removeFailureStreak(const std::filesystem::path& file) {
    // ENOENT counts as success, so this can be called after every working check without looking
    // for a record first.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return Status::failed(Failure::localFile, "cannot remove " + terminalLine(file.string()) +
                                                      ": " + std::strerror(errno));
    return Status::ok();
}
