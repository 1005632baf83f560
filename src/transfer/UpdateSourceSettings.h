#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/Status.h"
#include "transfer/TlsMode.h"

// Where the installation's bot releases are published.
struct UpdateSourceSettings {
    std::string host; // bare DNS name or IP literal
    std::string userName;
    std::string password;
    int port = 21;
    TlsMode tls = TlsMode::off;
    std::string caFile; // certificates to trust instead of the system's
};

inline constexpr const char* updateSourceSettingsFile = "nuvex-updater.ini";

// Room for the longest DNS name (253) and long user names and passwords; a
// longer line is refused rather than cut.
inline constexpr std::size_t settingsLineLimit = 1024;

// A settings file is a few lines; anything bigger is not one.
inline constexpr std::size_t settingsSizeLimit = std::size_t{64} * 1024;

// Whether the file itself must hold the password, or may leave it to the
// desktop's secret store.
enum class PasswordInFile { required, optional };

// Reads section [UpdateSource] of the settings file. Since it holds the
// account's password, only a regular file of at most settingsSizeLimit bytes,
// owned by the user running the program (or root) and readable by no one else,
// is accepted.
Status loadUpdateSourceSettings(const std::filesystem::path& fileName,
                                UpdateSourceSettings& settings,
                                PasswordInFile password = PasswordInFile::required);

// The settings file's bytes, under the rules loadUpdateSourceSettings reads it by.
Status readSettingsFile(const std::filesystem::path& fileName, std::string& text);

// Hands each name = value line of [section] in `text` to `take`, names as
// written; fails on a line that is neither a setting, a section, a comment nor
// blank. `name` only appears in failure reasons. `sectionFound`, when given,
// tells whether the section's header is there at all.
using SettingTaker = std::function<void(std::string_view key, std::string_view value)>;
Status readSettingsSection(std::string_view text, const std::string& name, std::string_view section,
                           const SettingTaker& take, bool* sectionFound = nullptr);

// Setting and section names are the same in any case.
bool isSettingName(std::string_view written, std::string_view name);

// The same for the file's text; `name` only appears in failure reasons.
Status parseUpdateSourceSettings(std::string_view text, const std::string& name,
                                 UpdateSourceSettings& settings,
                                 PasswordInFile password = PasswordInFile::required);

// The reason a missing password gives, with `why` the store had none, if asked.
std::string missingPasswordReason(const std::string& name, const std::string& why = {});
