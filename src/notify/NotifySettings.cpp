/*
 * Turns the [Notify] section of the settings file into a checked NotifySettings, or into a failure
 * that names the file and the key. Loading reads the file and hands its text to the parser, which
 * first collects the raw values and then checks them, the command before the flag that depends on
 * it. Values quoted in failures and unknown-key notices go through quotedValue with the account's
 * passwords. Notices are added only when the whole section is accepted.
 */
#include "notify/NotifySettings.h"

#include <optional>

#include "core/Secret.h"
#include "core/TerminalText.h"
#include "settings/SettingsFile.h"
#include "settings/UpdateSourceSettings.h"

Result<NotifySettings> loadNotifySettings(const std::filesystem::path& fileName,
                                          std::vector<std::string>* notices) {
    std::string text;
    if (Status read = readSettingsFile(fileName, text); !read)
        return read;
    // The file holds the password too.
    Result<NotifySettings> parsed = parseNotifySettings(text, fileName.string(), notices);
    // The result holds its own copies of the values, so the text can be wiped before it is
    // returned.
    wipe(text);
    return parsed;
}

Result<NotifySettings> parseNotifySettings(std::string_view text, const std::string& name,
                                           std::vector<std::string>* notices) {
    // Raw values wait here until the section is read. A later line overwrites an earlier one, so
    // "Command = /a" followed by an empty Command leaves no command.
    std::optional<std::string> command;
    std::optional<std::string> tellFailures;
    std::vector<UnknownKey> unknown;
    auto take = [&](const SettingLine& line) {
        if (isSettingName(line.key, "Command"))
            command = std::string(line.value);
        else if (isSettingName(line.key, "TellFailures"))
            tellFailures = std::string(line.value);
        else
            unknown.push_back({std::string(line.key), line.number});
    };
    if (Status status = readSettingsSection(text, name, "Notify", take); !status)
        return status;
    // What is quoted back never repeats the account's password.
    const AccountPasswords account(text);
    // A span does not own the strings it shows, so account stays a named local for as long as
    // passwords is used.
    const std::span<const std::string> passwords = account.values();

    NotifySettings loaded;
    // An empty value counts as a missing key and leaves the default.
    if (command && !command->empty()) {
        // Run without a shell and from a timer whose PATH is not the user's,
        // so only a full path names one program for sure.
        if (command->front() != '/')
            return Status::failed(Failure::settings,
                                  name + ": [Notify] Command " + quotedValue(*command, passwords) +
                                      " must be an absolute path, as in Command = "
                                      "/usr/local/bin/tell-irc");
        // A leading slash does not rule out a newline or another control byte later in the path.
        if (!isFreeOfControlBytes(*command))
            return Status::failed(Failure::settings, name + ": [Notify] Command " +
                                                         quotedValue(*command, passwords) +
                                                         " holds control characters");
        loaded.command = *command;
    }
    // This comes after the command because the last test below reads loaded.command, which is set
    // only once the path has passed.
    if (tellFailures && !tellFailures->empty()) {
        // The value is compared in the same way as key names. Anything but yes or no, such as
        // "maybe", fails the load rather than counting as no.
        if (isSettingName(*tellFailures, "yes"))
            loaded.tellFailures = true;
        else if (!isSettingName(*tellFailures, "no"))
            return Status::failed(Failure::settings, name + ": [Notify] TellFailures " +
                                                         quotedValue(*tellFailures, passwords) +
                                                         " must be yes or no");
        // Asked for, failures would otherwise reach nobody on a machine
        // without a desktop, and silently.
        if (loaded.tellFailures && loaded.command.empty())
            return Status::failed(Failure::settings,
                                  name + ": [Notify] TellFailures = yes needs a Command to run; "
                                         "set Command, or remove TellFailures");
    }
    if (notices) {
        for (const UnknownKey& key : unknown)
            notices->push_back(unknownKeyNotice(name, "Notify", key, notifyKeys, passwords));
        // Repeated keys are searched for in the text itself, since the callback above keeps just
        // the latest value.
        for (std::string& notice : repeatedKeyNotices(text, name, "Notify"))
            notices->push_back(std::move(notice));
    }
    return loaded;
}
