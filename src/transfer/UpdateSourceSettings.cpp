#include "transfer/UpdateSourceSettings.h"

#include <algorithm>
#include <charconv>
#include <ini.h>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "transfer/HostName.h"
#include "version/RegularFile.h"

namespace {

// Debian's inih reads lines of up to 200 bytes, its line feed included.
constexpr std::size_t maximumLineLength = 198;

struct Collected {
    std::optional<std::string> host, userName, password, port, tls, caFile;
};

bool same(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

int collect(void* user, const char* section, const char* name, const char* value) {
    auto& collected = *static_cast<Collected*>(user);
    if (!same(section, "UpdateSource"))
        return 1;
    std::optional<std::string>* slot = nullptr;
    if (same(name, "Host"))
        slot = &collected.host;
    else if (same(name, "UserName"))
        slot = &collected.userName;
    else if (same(name, "Password"))
        slot = &collected.password;
    else if (same(name, "Port"))
        slot = &collected.port;
    else if (same(name, "Tls"))
        slot = &collected.tls;
    else if (same(name, "CaFile"))
        slot = &collected.caFile;
    if (slot)
        *slot = value;
    return 1;
}

} // namespace

Status loadUpdateSourceSettings(const std::filesystem::path& fileName,
                                UpdateSourceSettings& settings) {
    const std::string name = fileName.string();
    RegularFile file;
    if (Status status = file.open(fileName); !status)
        return status;

    // Like ssh with its own files: a password file that someone else owns
    // could have been written by them.
    const struct stat& status = file.status();
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return Status::failed(name + " belongs to another user (uid " +
                              std::to_string(status.st_uid) + "); it must be yours or root's");
    if (status.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH))
        return Status::failed(name +
                              " holds a password but other users may read or change it;"
                              " run: chmod 600 " +
                              name);

    std::string text;
    if (Status read = file.readAll(settingsSizeLimit, text); !read)
        return read;
    return parseUpdateSourceSettings(text, name, settings);
}

Status parseUpdateSourceSettings(std::string_view text, const std::string& name,
                                 UpdateSourceSettings& settings) {
    // The parser works on C strings and would silently cut a value at a NUL.
    if (text.find('\0') != std::string_view::npos)
        return Status::failed(name + " holds a NUL byte");
    // The parser reads a longer line in pieces, and a piece of a long value
    // would count as a line of its own: refuse such lines instead.
    std::size_t lineNumber = 1;
    for (std::size_t start = 0; start < text.size(); ++lineNumber) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end - start > maximumLineLength)
            return Status::failed(name + ": line " + std::to_string(lineNumber) +
                                  " is longer than " + std::to_string(maximumLineLength) +
                                  " characters");
        start = end + 1;
    }

    Collected collected;
    const std::string terminated(text);
    const int parsed = ini_parse_string(terminated.c_str(), collect, &collected);
    if (parsed != 0)
        return Status::failed(name + ": cannot read line " + std::to_string(parsed));

    auto missing = [&](const char* key) {
        return Status::failed(name + ": [UpdateSource] " + key + " is missing");
    };
    if (!collected.host || collected.host->empty())
        return missing("Host");
    if (!collected.userName || collected.userName->empty())
        return missing("UserName");
    if (!collected.password || collected.password->empty())
        return missing("Password");

    UpdateSourceSettings loaded;
    loaded.host = *collected.host;
    loaded.userName = *collected.userName;
    loaded.password = *collected.password;
    if (!isBareHost(loaded.host))
        return Status::failed(name + ": Host must be a bare server name or IP address");
    if (!isFreeOfControlBytes(loaded.userName))
        return Status::failed(name + ": UserName holds control characters");
    if (!isFreeOfControlBytes(loaded.password))
        return Status::failed(name + ": Password holds control characters");

    if (collected.port && !collected.port->empty()) {
        const std::string& text = *collected.port;
        int port = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (error != std::errc{} || end != text.data() + text.size() || port < 1 || port > 65535)
            return Status::failed(name + ": Port must be a number from 1 to 65535");
        loaded.port = port;
    }
    if (collected.tls && !collected.tls->empty()) {
        if (same(collected.tls->c_str(), "required"))
            loaded.tls = TlsMode::required;
        else if (!same(collected.tls->c_str(), "off"))
            return Status::failed(name + ": Tls must be off or required");
    }
    if (collected.caFile && !collected.caFile->empty()) {
        // Certificates are only checked over TLS; without it the password
        // would go out in clear text while the file seems to say otherwise.
        if (loaded.tls == TlsMode::off)
            return Status::failed(name + ": CaFile is set but Tls is off; set Tls = required or"
                                         " remove CaFile");
        loaded.caFile = *collected.caFile;
    }

    settings = std::move(loaded);
    return Status::ok();
}
