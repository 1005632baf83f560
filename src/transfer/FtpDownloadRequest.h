#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/Secret.h"
#include "settings/DataMode.h"
#include "settings/TlsMode.h"
#include "transfer/ProxyChoice.h"

// A version file is a few bytes; a server file beyond this is no version file.
inline constexpr std::uint64_t maxServerFileBytes = 64 * 1024UL;

// What one download asks for, as the transfer takes it.
struct FtpDownloadRequest {
    std::string host; // a bare name or IP literal, an IPv6 one bracketed; checked by the caller
    int port = 21;
    std::string remotePath; // relative to the login directory
    std::string userName;
    Secret password;
    TlsMode tls = TlsMode::off;
    std::string caFile; // relative to the working directory, the bot folder
    DataMode dataMode = DataMode::passive;
    // The environment's proxy, chosen once for the server; none: direct.
    std::optional<EnvironmentProxy> proxy;
    // Every wait of the transfer ends by then.
    std::chrono::steady_clock::time_point deadline;
    std::uint64_t maxBytes = maxServerFileBytes;
};
