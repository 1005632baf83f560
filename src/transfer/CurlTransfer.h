#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "transfer/TransferComponent.h"
#include "transfer/TransferFailure.h"

// A version file is a few bytes; a server file beyond this is no version file.
inline constexpr std::uint64_t maxServerFileBytes = 64 * 1024UL;

struct FtpDownloadRequest {
    std::string host;
    int port = 21;
    std::string remotePath; // relative to the login directory
    std::string userName;
    std::string password;
    TlsMode tls = TlsMode::off;
    std::string caFile;
    std::chrono::seconds timeout{60}; // bounds the whole transfer
    std::uint64_t maxBytes = maxServerFileBytes;
};

struct TransferResult {
    TransferFailure failure = TransferFailure::none;
    std::string detail; // libcurl's own words, when it had any

    bool succeeded() const { return failure == TransferFailure::none; }
};

// Downloads one file into `outputFd` and ends the FTP session. Blocking; meant
// for a worker thread. Returns early when `abort` becomes true.
TransferResult downloadOverFtp(const FtpDownloadRequest& request, int outputFd,
                               const std::atomic<bool>& abort);
