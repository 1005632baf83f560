/*
 * Reads INI-like settings files and turns the [UpdateSource] section into checked settings. The
 * file reader refuses a file by owner or mode before taking its content; the section reader then
 * splits the text into lines and passes each key and value of the wanted section to a callback.
 * Here the callback gathers raw strings, and the checks run only once the whole text has been
 * read, so the order of lines does not matter. The caller's settings are replaced only when every
 * check has passed.
 */
#include "transfer/UpdateSourceSettings.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "core/RegularFile.h"
#include "transfer/ControlBytes.h"
#include "transfer/HostName.h"

namespace {

// What C's isspace() counts as blank, bar the line feed that ends a line.
constexpr std::string_view blanks = " \t\v\f\r";

// For "  ab " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2. Text of
// blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A ';' after a blank starts a comment; one anywhere else is part of the text,
// so a password may hold it.
std::string_view withoutComment(std::string_view line) {
    // Starts at 1 because the test looks at the byte before. "Password = a;b ;c" is cut to
    // "Password = a;b ", and the blank left at the end goes when the value is trimmed.
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == ';' && blanks.find(line[i - 1]) != std::string_view::npos)
            return line.substr(0, i);
    }
    return line;
}

// Holds the values as written until the whole section is read. The checks treat an unset value and
// an empty one alike.
struct Collected {
    bool sawUpdateSource = false;
    std::optional<std::string> host, userName, password, port, tls, caFile;

    // The pointer leads into this object and is null for an unknown name.
    std::optional<std::string>* slot(std::string_view name) {
        if (isSettingName(name, "Host"))
            return &host;
        if (isSettingName(name, "UserName"))
            return &userName;
        if (isSettingName(name, "Password"))
            return &password;
        if (isSettingName(name, "Port"))
            return &port;
        if (isSettingName(name, "Tls"))
            return &tls;
        if (isSettingName(name, "CaFile"))
            return &caFile;
        return nullptr;
    }
};

} // namespace

bool isSettingName(std::string_view written, std::string_view name) {
    // Folds ASCII letters only, so the result does not depend on the locale. The sizes are
    // compared first because std::equal reads as many bytes of the second text as the first one
    // has.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return written.size() == name.size() &&
           std::equal(written.begin(), written.end(), name.begin(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

// A line is read whole, never in pieces, so no part of a value can pass for a
// setting of its own.
Status readSettingsSection(std::string_view text, const std::string& name, std::string_view section,
                           const SettingTaker& take, bool* sectionFound) {
    // Values end up in C strings, where a NUL would silently cut them.
    if (text.find('\0') != std::string_view::npos)
        return Status::failed(Failure::settings, name + " holds a NUL byte");
    // Left in place, the mark would hide the '[' of a header on the first line.
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(byteOrderMark))
        text.remove_prefix(byteOrderMark.size());
    bool inSection = false;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line feed takes all that remains, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Measured before trimming, so blanks and comments count towards the limit, but the line
        // ending does not.
        if (line.size() > settingsLineLimit)
            return Status::failed(Failure::settings, name + ": line " + std::to_string(lineNumber) +
                                                         " is longer than " +
                                                         std::to_string(settingsLineLimit) +
                                                         " bytes");

        line = trimmed(line);
        // A '#' opens a comment only at the start of a line; later on it belongs to the value.
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        // At least the first byte survives this, so line.front() below has something to read.
        line = withoutComment(line);
        auto unreadable = [&] {
            return Status::failed(Failure::settings, name + ": cannot read line " +
                                                         std::to_string(lineNumber) +
                                                         ": expected [section] or name = value");
        };
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos)
                return unreadable();
            // Any other header switches collecting off again, and a section that appears twice is
            // read both times. Text after the ']' is ignored.
            inSection = isSettingName(trimmed(line.substr(1, close - 1)), section);
            if (inSection && sectionFound)
                *sectionFound = true;
            continue;
        }
        // The first separator splits, so "Password = a:b=c" gives the value "a:b=c", while a key
        // can hold neither sign.
        const std::size_t separator = line.find_first_of("=:");
        if (separator == std::string_view::npos)
            return unreadable();
        const std::string_view key = trimmed(line.substr(0, separator));
        if (key.empty())
            return unreadable();
        // Lines of other sections must be well formed too, though their values are dropped. Both
        // views point into the text, so a taker that keeps them has to copy.
        if (inSection)
            take(key, trimmed(line.substr(separator + 1)));
    }
    return Status::ok();
}

Status readSettingsFile(const std::filesystem::path& fileName, std::string& text) {
    const std::string name = fileName.string();
    RegularFile file;
    if (Status status = file.open(fileName); !status)
        return status;

    // Like ssh with its own files: a password file that someone else owns
    // could have been written by them.
    const struct stat& status = file.status();
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return Status::failed(Failure::settings, name + " belongs to another user (uid " +
                                                     std::to_string(status.st_uid) +
                                                     "); it must be yours or root's");
    // Mode 0600 passes, while 0640 fails on the group's read bit. Execute bits are not looked at.
    if (status.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH))
        return Status::failed(Failure::settings,
                              name +
                                  " holds a password but other users may read or change it;"
                                  " run: chmod 600 " +
                                  name);

    return file.readAll(settingsSizeLimit, text);
}

Status loadUpdateSourceSettings(const std::filesystem::path& fileName,
                                UpdateSourceSettings& settings, PasswordInFile password) {
    std::string text;
    if (Status read = readSettingsFile(fileName, text); !read)
        return read;
    return parseUpdateSourceSettings(text, fileName.string(), settings, password);
}

std::string missingPasswordReason(const std::string& name, const std::string& why) {
    std::string reason = name + ": [UpdateSource] Password is missing";
    if (!why.empty())
        reason += ", and the secret store has none: " + why;
    return reason;
}

Status parseUpdateSourceSettings(std::string_view text, const std::string& name,
                                 UpdateSourceSettings& settings, PasswordInFile password) {
    Collected collected;
    auto take = [&](std::string_view key, std::string_view value) {
        // An unknown key is skipped without an error. The last of several equal keys wins, even
        // when empty: "Host = a" followed by "Host =" ends as a missing Host.
        if (std::optional<std::string>* slot = collected.slot(key))
            *slot = std::string(value);
    };
    if (Status status =
            readSettingsSection(text, name, "UpdateSource", take, &collected.sawUpdateSource);
        !status)
        return status;

    // Settings outside the section are not ours; a file without it most
    // likely lacks only its header.
    if (!collected.sawUpdateSource)
        return Status::failed(Failure::settings,
                              name + ": the [UpdateSource] section is missing; put the line "
                                     "[UpdateSource] above Host, UserName and Password");
    auto missing = [&](const char* key) {
        return Status::failed(Failure::settings, name + ": [UpdateSource] " + key + " is missing");
    };
    if (!collected.host || collected.host->empty())
        return missing("Host");
    if (!collected.userName || collected.userName->empty())
        return missing("UserName");
    // An empty password counts as none. Unless the caller requires one in the file, parsing goes
    // on without it, but fetchServerVersionFile still refuses an empty password.
    const bool hasPassword = collected.password && !collected.password->empty();
    if (!hasPassword && password == PasswordInFile::required)
        return Status::failed(Failure::settings, missingPasswordReason(name));

    UpdateSourceSettings loaded;
    loaded.host = *collected.host;
    loaded.userName = *collected.userName;
    if (hasPassword)
        loaded.password = *collected.password;
    if (!isBareHost(loaded.host))
        return Status::failed(Failure::settings,
                              name + ": Host must be a bare server name or IP address");
    if (!isFreeOfControlBytes(loaded.userName))
        return Status::failed(Failure::settings, name + ": UserName holds control characters");
    if (!isFreeOfControlBytes(loaded.password))
        return Status::failed(Failure::settings, name + ": Password holds control characters");

    if (collected.port && !collected.port->empty()) {
        const std::string& text = *collected.port;
        int port = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
        // The end check refuses "21x", where parsing stops early; a number too big for int sets
        // the error, and "-1" parses but fails the range.
        if (error != std::errc{} || end != text.data() + text.size() || port < 1 || port > 65535)
            return Status::failed(Failure::settings,
                                  name + ": Port must be a number from 1 to 65535");
        loaded.port = port;
    }
    if (collected.tls && !collected.tls->empty()) {
        // "off" is accepted without an assignment, so it relies on the default that the new
        // settings object starts with.
        if (isSettingName(*collected.tls, "required"))
            loaded.tls = TlsMode::required;
        else if (!isSettingName(*collected.tls, "off"))
            return Status::failed(Failure::settings, name + ": Tls must be off or required");
    }
    // Has to come after Tls is settled, since the check reads the loaded mode.
    if (collected.caFile && !collected.caFile->empty()) {
        // Certificates are only checked over TLS; without it the password
        // would go out in clear text while the file seems to say otherwise.
        if (loaded.tls == TlsMode::off)
            return Status::failed(Failure::settings,
                                  name + ": CaFile is set but Tls is off; set Tls = required or"
                                         " remove CaFile");
        loaded.caFile = *collected.caFile;
    }

    // The only write to the caller's settings; each failure above returns before it.
    settings = std::move(loaded);
    return Status::ok();
}
