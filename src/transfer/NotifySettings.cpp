/*
 * Reads the [Notify] section of a settings file and hands over its Command. Loading goes through
 * the same file reader as the update source settings, so its owner and permission checks apply
 * here too, and the text then goes to the parser.
 */
#include "transfer/NotifySettings.h"

#include <optional>

#include "transfer/ControlBytes.h"
#include "transfer/UpdateSourceSettings.h"

Status loadNotifySettings(const std::filesystem::path& fileName, NotifySettings& settings) {
    std::string text;
    if (Status read = readSettingsFile(fileName, text); !read)
        return read;
    return parseNotifySettings(text, fileName.string(), settings);
}

Status parseNotifySettings(std::string_view text, const std::string& name,
                           NotifySettings& settings) {
    std::optional<std::string> command;
    auto take = [&](std::string_view key, std::string_view value) {
        // Other keys are ignored, and a repeated Command replaces the earlier one.
        if (isSettingName(key, "Command"))
            command = std::string(value);
    };
    if (Status status = readSettingsSection(text, name, "Notify", take); !status)
        return status;

    // Filled apart from the caller's settings, which change only on success. A missing or empty
    // Command is no error and leaves the default.
    NotifySettings loaded;
    if (command && !command->empty()) {
        // Run without a shell and from a timer whose PATH is not the user's,
        // so only a full path names one program for sure.
        if (command->front() != '/')
            return Status::failed(Failure::settings,
                                  name + ": [Notify] Command must be an absolute path");
        if (!isFreeOfControlBytes(*command))
            return Status::failed(Failure::settings,
                                  name + ": [Notify] Command holds control characters");
        loaded.command = *command;
    }
    settings = std::move(loaded);
    return Status::ok();
}
