#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Result.h"
#include "core/Secret.h"
#include "settings/DataMode.h"
#include "settings/SettingsFile.h"
#include "settings/TlsMode.h"

// Where the installation's bot releases are published: section [UpdateSource]
// of the settings file, as the transfer takes it.
struct UpdateSourceSettings {
    std::string host; // bare DNS name or IP literal
    std::string userName;
    Secret password;
    int port = 21; // 990 with Tls = implicit, unless Port says otherwise
    TlsMode tls = TlsMode::off;
    std::string caFile; // certificates to trust instead of the system's
    DataMode dataMode = DataMode::passive;
};

// The keys of [UpdateSource], as --help and the reasons name them.
inline constexpr std::string_view updateSourceKeys[] = {"Host", "Port",   "UserName", "Password",
                                                        "Tls",  "CaFile", "Mode"};

// What reading the section noticed besides the settings themselves.
struct SettingsRemarks {
    // One line each for standard error: keys the program does not know.
    std::vector<std::string> notices;
    // For a missing password's reason: the unknown key most like Password,
    // a Password elsewhere in the file, or one lost to a comment.
    std::string misspeltPassword;
    // The file's Password is in quotes, which count as part of it.
    bool quotedPassword = false;
    // The file's Password line went on past a comment's start, " ;".
    bool passwordCommentCut = false;
};

// Whether the file itself must hold the password, or may leave it to the
// desktop's secret store.
enum class PasswordInFile { required, optional };

// Reads section [UpdateSource] of the settings file under readSettingsFile's
// rules, and checks every value once, here: a refused value's reason quotes
// it (never the password), names the key and says what to write instead.
// `remarks`, when given, gets what was noticed besides.
Result<UpdateSourceSettings>
loadUpdateSourceSettings(const std::filesystem::path& fileName,
                         PasswordInFile password = PasswordInFile::required,
                         SettingsRemarks* remarks = nullptr);

// The same for the file's text; `name` only appears in failure reasons.
Result<UpdateSourceSettings>
parseUpdateSourceSettings(std::string_view text, const std::string& name,
                          PasswordInFile password = PasswordInFile::required,
                          SettingsRemarks* remarks = nullptr);

// Every Password value of the section [UpdateSource] in a settings file's
// text, for the reasons of other sections, which never quote one. The
// values are wiped when it goes.
class AccountPasswords {
public:
    explicit AccountPasswords(std::string_view text);
    ~AccountPasswords();
    AccountPasswords(const AccountPasswords&) = delete;
    AccountPasswords& operator=(const AccountPasswords&) = delete;

    std::span<const std::string> values() const { return values_; }

private:
    std::vector<std::string> values_;
};

// The reason a missing password gives, with `why` the store had none, if
// asked, and the remarks' misspelt Password, if any.
std::string missingPasswordReason(const std::string& name, const std::string& why = {},
                                  const SettingsRemarks& remarks = {});

// What a refused login's reason adds when the file's Password is in quotes.
std::string quotedPasswordHint();

// What a refused login's, or a missing password's, reason adds when a
// comment cut the file's Password short.
std::string passwordCommentHint();
