#include "settings/UpdateSourceSettings.h"

#include <charconv>
#include <optional>
#include <span>

#include "core/Secret.h"
#include "core/TerminalText.h"
#include "settings/HostName.h"
#include "settings/SettingsSections.h"

namespace {

struct Collected {
    bool sawUpdateSource = false;
    std::optional<std::string> host, userName, password, port, tls, caFile, mode;
    std::vector<UnknownKey> unknown;
    std::vector<std::string> passwords; // every Password line's value, never to be quoted
    bool passwordCommentCut = false;    // on the last Password line

    Collected() { passwords.reserve(4); } // a file has one; growing would leave copies
    ~Collected() {
        if (password)
            wipe(*password);
        for (std::string& one : passwords)
            wipe(one);
    }
    Collected(const Collected&) = delete;
    Collected& operator=(const Collected&) = delete;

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
        if (isSettingName(name, "Mode"))
            return &mode;
        return nullptr;
    }

    // "; the section holds ..." for the reason a missing key gives: the
    // unknown key that is most like it, when that one likely stands for it.
    std::string misspellingOf(std::string_view missingKey) const {
        const UnknownKey* likeliest = nullptr;
        for (const UnknownKey& candidate : unknown) {
            if (mayStandForMissing(candidate.key, missingKey) &&
                (!likeliest ||
                 keyDistance(candidate.key, missingKey) < keyDistance(likeliest->key, missingKey)))
                likeliest = &candidate;
        }
        if (!likeliest)
            return {};
        return "; the section holds the unknown key " + unknownKeyWords(*likeliest, passwords) +
               ": did you mean " + std::string(missingKey) + "?";
    }
};

// At least one digit is needed, so the colon ending "ftp.example.org:" introduces no port. The
// range is not looked at: 99999 passes.
bool isDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A host written as name:port or [address]:port, split; none otherwise.
std::optional<std::pair<std::string_view, std::string_view>> hostAndPort(std::string_view host) {
    // The npos test has to come first: npos + 1 wraps to 0, and a host of digits alone would then
    // count as its own port.
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos || !isDigits(host.substr(colon + 1)))
        return std::nullopt;
    const std::string_view name = host.substr(0, colon);
    // Brackets show where an IPv6 address ends: [2001:db8::7]:21 splits at its last colon into
    // [2001:db8::7] and 21.
    const bool bracketed = name.starts_with('[') && name.ends_with(']');
    // A bare IPv6 address is all colons: its last group is no port.
    if (!bracketed && name.find(':') != std::string_view::npos)
        return std::nullopt;
    // hostRefusal offers this name as the Host to write, so it must itself pass the check that the
    // whole value failed.
    if (!isBareHost(name))
        return std::nullopt;
    return std::pair{name, host.substr(colon + 1)};
}

// What is wrong with a Host that is no bare name, and what to write instead.
std::string hostRefusal(std::string_view host, bool portSet,
                        std::span<const std::string> passwords) {
    // user:password@host: the value is never quoted, since it may hold the password.
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
        std::string_view rest = host.substr(at + 1);
        rest = rest.substr(0, rest.find('/'));
        std::string reason = "Host holds an account (the part up to @); put the user name in "
                             "UserName and the password in Password";
        if (isBareHost(rest))
            reason += ", and write Host = " + std::string(rest);
        return reason;
    }
    // Further down, pieces of the host such as its scheme or port enter the reason without
    // quotedValue, so a host that overlaps a password has to leave here.
    if (sharesASecret(host, passwords))
        return "Host is no bare server name or IP address, and it is not shown, as it may hold "
               "the password; write a name alone, as in Host = ftp.example.org";
    const std::string quoted = "Host " + quotedValue(host, passwords);
    if (const std::size_t scheme = host.find("://"); scheme != std::string_view::npos) {
        std::string_view rest = host.substr(scheme + 3);
        rest = rest.substr(0, rest.find('/'));
        std::string reason = quoted + " holds a scheme (" +
                             terminalLine(host.substr(0, scheme + 3)) +
                             "); drop it and write the server's name alone";
        if (isBareHost(rest))
            reason += ": Host = " + std::string(rest);
        else if (const auto split = hostAndPort(rest); split && !portSet)
            reason += ": Host = " + std::string(split->first) +
                      " and Port = " + std::string(split->second);
        return reason;
    }
    if (const auto split = hostAndPort(host)) {
        const std::string name(split->first);
        const std::string port(split->second);
        // Suggesting a Port line here would give the file two of them.
        if (portSet)
            return quoted + " holds a port, and Port is set as well; write Host = " + name;
        return quoted + " holds the port " + port + "; write it as Port = " + port +
               " on a line of its own, and Host = " + name;
    }
    // A value like ftp.example.org:21/pub gets here rather than into the port case, since 21/pub
    // after the colon is not all digits.
    if (const std::size_t slash = host.find('/'); slash != std::string_view::npos) {
        std::string reason =
            quoted + " holds a path; the program fetches its file from a fixed path, so write "
                     "the server's name alone";
        if (isBareHost(host.substr(0, slash)))
            reason += ": Host = " + std::string(host.substr(0, slash));
        return reason;
    }
    return quoted + " is no bare server name or IP address; write one, as in "
                    "Host = ftp.example.org or Host = 192.0.2.7";
}

// Two characters are the minimum, so that a lone quote mark is not taken for its own closing one.
bool isQuoted(std::string_view value) {
    return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
           value.back() == value.front();
}

} // namespace

Result<UpdateSourceSettings> loadUpdateSourceSettings(const std::filesystem::path& fileName,
                                                      PasswordInFile password,
                                                      SettingsRemarks* remarks) {
    std::string text;
    if (Status read = readSettingsFile(fileName, text); !read)
        return read;
    Result<UpdateSourceSettings> parsed =
        parseUpdateSourceSettings(text, fileName.string(), password, remarks);
    wipe(text);
    return parsed;
}

std::string missingPasswordReason(const std::string& name, const std::string& why,
                                  const SettingsRemarks& remarks) {
    std::string reason = name + ": [UpdateSource] Password is missing";
    if (!why.empty())
        reason += ", and the secret store has none: " + why;
    // parseUpdateSourceSettings leaves misspeltPassword either empty or starting with "; ", so no
    // separator is added.
    return reason + remarks.misspeltPassword;
}

std::string quotedPasswordHint() {
    return std::string("the Password in ") + updateSourceSettingsFile +
           " is quoted, and the quotes count as part of it";
}

std::string passwordCommentHint() {
    return std::string("the Password in ") + updateSourceSettingsFile +
           " ends where \" ;\" starts a comment; a password holding \" ;\" cannot be written in "
           "the file: leave Password out and keep it in the secret store (nuvex-updater "
           "--store-password), or choose one without \" ;\"";
}

AccountPasswords::AccountPasswords(std::string_view text) {
    values_.reserve(4); // a file has one; growing would leave copies
    (void)readSettingsSection(text, {}, "UpdateSource", [&](const SettingLine& line) {
        if (isSettingName(line.key, "Password"))
            values_.emplace_back(line.value);
    });
}

AccountPasswords::~AccountPasswords() {
    for (std::string& value : values_)
        wipe(value);
}

Result<UpdateSourceSettings> parseUpdateSourceSettings(std::string_view text,
                                                       const std::string& name,
                                                       PasswordInFile password,
                                                       SettingsRemarks* remarks) {
    Collected collected;
    auto take = [&](const SettingLine& line) {
        if (isSettingName(line.key, "Password")) {
            collected.passwords.emplace_back(line.value);
            collected.passwordCommentCut = line.commentCut;
        }
        if (std::optional<std::string>* slot = collected.slot(line.key)) {
            if (*slot)
                wipe(**slot); // a key given twice: the earlier one may be a password
            *slot = std::string(line.value);
        } else
            collected.unknown.push_back({std::string(line.key), line.number});
    };
    if (Status status =
            readSettingsSection(text, name, "UpdateSource", take, &collected.sawUpdateSource);
        !status)
        return status;

    // Settings outside the section are not ours; a file without it most
    // likely lacks only its header.
    if (!collected.sawUpdateSource)
        return Status::failed(
            Failure::settings,
            name +
                ": the [UpdateSource] section is missing; put the line "
                "[UpdateSource] above Host, UserName and Password" +
                sectionMisspellingWords(text, "UpdateSource", collected.passwords));
    auto missingWords = [&](const char* key) {
        std::string words = collected.misspellingOf(key);
        if (words.empty())
            words = keyElsewhereWords(text, "UpdateSource", key, collected.passwords);
        return words;
    };
    auto missing = [&](const char* key) {
        return Status::failed(Failure::settings,
                              name + ": [UpdateSource] " + key + " is missing" + missingWords(key));
    };
    if (!collected.host || collected.host->empty())
        return missing("Host");
    if (!collected.userName || collected.userName->empty())
        return missing("UserName");
    const bool hasPassword = collected.password && !collected.password->empty();
    SettingsRemarks noticed;
    if (!hasPassword) {
        noticed.misspeltPassword = missingWords("Password");
        if (collected.passwordCommentCut)
            noticed.misspeltPassword += "; " + passwordCommentHint();
    }
    if (!hasPassword && password == PasswordInFile::required)
        return Status::failed(Failure::settings, missingPasswordReason(name, {}, noticed));

    UpdateSourceSettings loaded;
    loaded.host = *collected.host;
    loaded.userName = *collected.userName;
    if (hasPassword)
        loaded.password.assign(*collected.password);
    const bool portSet = collected.port && !collected.port->empty();
    if (!isBareHost(loaded.host))
        return Status::failed(Failure::settings,
                              name + ": " + hostRefusal(loaded.host, portSet, collected.passwords));
    // Not quoted: a line holding two settings would show the password.
    if (!isFreeOfControlBytes(loaded.userName))
        return Status::failed(Failure::settings,
                              name + ": UserName holds control characters; remove them");
    // Never quoted, not even in part.
    if (!isFreeOfControlBytes(loaded.password.view()))
        return Status::failed(Failure::settings,
                              name + ": Password holds control characters; remove them");

    if (portSet) {
        const std::string& text = *collected.port;
        int port = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (error != std::errc{} || end != text.data() + text.size() || port < 1 || port > 65535)
            return Status::failed(Failure::settings, name + ": Port " +
                                                         quotedValue(text, collected.passwords) +
                                                         " must be a number from 1 to 65535,"
                                                         " as in Port = 21");
        loaded.port = port;
    }
    if (collected.tls && !collected.tls->empty()) {
        if (isSettingName(*collected.tls, "required"))
            loaded.tls = TlsMode::required;
        else if (isSettingName(*collected.tls, "implicit"))
            loaded.tls = TlsMode::implicit;
        else if (!isSettingName(*collected.tls, "off"))
            return Status::failed(Failure::settings,
                                  name + ": Tls " +
                                      quotedValue(*collected.tls, collected.passwords) +
                                      " must be off, required or implicit");
    }
    // Implicit FTPS has a port of its own.
    if (loaded.tls == TlsMode::implicit && !portSet)
        loaded.port = 990;
    if (collected.mode && !collected.mode->empty()) {
        if (isSettingName(*collected.mode, "active"))
            loaded.dataMode = DataMode::active;
        else if (!isSettingName(*collected.mode, "passive"))
            return Status::failed(Failure::settings,
                                  name + ": Mode " +
                                      quotedValue(*collected.mode, collected.passwords) +
                                      " must be passive or active");
    }
    if (collected.caFile && !collected.caFile->empty()) {
        // Certificates are only checked over TLS; without it the password
        // would go out in clear text while the file seems to say otherwise.
        if (loaded.tls == TlsMode::off)
            return Status::failed(Failure::settings,
                                  name + ": CaFile is set but Tls is off; set Tls = required"
                                         " (or implicit) or remove CaFile");
        loaded.caFile = *collected.caFile;
    }

    noticed.quotedPassword = hasPassword && isQuoted(loaded.password.view());
    noticed.passwordCommentCut = hasPassword && collected.passwordCommentCut;
    for (const UnknownKey& unknown : collected.unknown)
        noticed.notices.push_back(
            unknownKeyNotice(name, "UpdateSource", unknown, updateSourceKeys, collected.passwords));
    // Said here, for the whole file, as every use of the file reads this section.
    for (const std::vector<std::string>& more :
         {repeatedKeyNotices(text, name, "UpdateSource"),
          unknownSectionNotices(text, name, collected.passwords)})
        noticed.notices.insert(noticed.notices.end(), more.begin(), more.end());
    if (remarks)
        *remarks = std::move(noticed);
    return loaded;
}
