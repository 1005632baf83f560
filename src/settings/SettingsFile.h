#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/Status.h"

// The bot folder's settings file: [UpdateSource] for the transfer, [Notify]
// for announcements.
inline constexpr const char* updateSourceSettingsFile = "nuvex-updater.ini";

// Room for the longest DNS name (253) and long user names and passwords; a
// longer line is refused rather than cut.
inline constexpr std::size_t settingsLineLimit = 1024;

// A settings file is a few lines; anything bigger is not one.
inline constexpr std::size_t settingsSizeLimit = std::size_t{64} * 1024;

// The settings file's bytes. Since it holds the account's password, only a
// regular file of at most settingsSizeLimit bytes, owned by the user running
// the program (or root) and readable by no one else, is accepted. Without
// one the reason names the folder it was looked for in.
Status readSettingsFile(const std::filesystem::path& fileName, std::string& text);

// One name = value line of a section, names and values as written.
struct SettingLine {
    std::string_view key;
    std::string_view value;
    std::size_t number;      // from 1
    bool commentCut = false; // a comment (" ;" on) followed the value on its line
};

// A section's header line, its name as written between the brackets. The
// lines above the first header are in a section of number 0.
struct SectionLine {
    std::string_view name;
    std::size_t number = 0;
};

// Every header and every setting of the file, in order, each setting with
// the header it is under; fails like readSettingsSection.
struct SettingsVisitor {
    std::function<void(const SectionLine& header)> section;
    std::function<void(const SectionLine& in, const SettingLine& line)> setting;
};
Status readSettings(std::string_view text, const std::string& name, const SettingsVisitor& visit);

// Hands each setting of [section] in `text` to `take`; fails on a line that
// is neither a setting, a section, a comment nor blank. `name` only appears
// in failure reasons. `sectionFound`, when given, tells whether the section's
// header is there at all.
using SettingTaker = std::function<void(const SettingLine& line)>;
Status readSettingsSection(std::string_view text, const std::string& name, std::string_view section,
                           const SettingTaker& take, bool* sectionFound = nullptr);

// Setting and section names are the same in any case.
bool isSettingName(std::string_view written, std::string_view name);

// How many letters to change, add, drop or swap to make one name the other,
// in any case: how near a misspelt key is to a known one.
std::size_t keyDistance(std::string_view a, std::string_view b);

// A misspelling worth pointing out: a letter or two off, not a different word.
bool isLikelyMisspelling(std::string_view written, std::string_view known);

// What a written name most likely stands for: a misspelling of `known`, or
// `known` cut short ("User" for UserName), at least three letters of it.
bool isLikelyMeant(std::string_view written, std::string_view known);

// The same, or `known` run on ("HostName" for Host): for a key that is
// missing only, as a newer program's keys may run on from older ones.
bool mayStandForMissing(std::string_view written, std::string_view missing);

// The known key nearest to `written`.
std::string_view nearestKey(std::string_view written, std::span<const std::string_view> known);

// A key of a section the program does not know, as found in the file.
struct UnknownKey {
    std::string key;
    std::size_t line = 0;
};

// A key as written, quoted through the one cleaner, only when it looks like a
// name and shares no four letters in a row with any of `secrets`: a line like
// "Password hunter2" or "hunter2:" makes the password a key, which must not
// be repeated either.
std::string shownKey(std::string_view key, std::span<const std::string> secrets);

// `"Hots" on line 2` style words for a reason, the key as shownKey gives it.
std::string unknownKeyWords(const UnknownKey& unknown, std::span<const std::string> secrets);

// A value of the file quoted back to its writer: in double quotes, through
// the one cleaner. Never for a password: a value that shares four letters in
// a row with any of `secrets` (two settings written on one line, say) is
// replaced by words saying it is not shown.
std::string quotedValue(std::string_view value, std::span<const std::string> secrets);

// Whether `text` shares four letters in a row, in any case, with any of `secrets`.
bool sharesASecret(std::string_view text, std::span<const std::string> secrets);
