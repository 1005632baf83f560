#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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
    // Every wait of the transfer ends by then.
    std::chrono::steady_clock::time_point deadline;
    std::uint64_t maxBytes = maxServerFileBytes;
};

struct TransferResult {
    TransferFailure failure = TransferFailure::none;
    std::string detail; // libcurl's own words, when it had any

    bool succeeded() const { return failure == TransferFailure::none; }
};

// The connections of one FTP session, so that another thread can end the
// session where it stands: libcurl opens and closes them through here.
class SessionSockets {
public:
    // Fails every read and write of the session at once and lets it open no
    // new connection; a transfer still running ends with `reason`.
    void cut(TransferFailure reason);
    bool isCut() const { return cut_.load(); }
    TransferFailure cutReason() const;

    int open(int family, int type, int protocol);
    int close(int fd);

private:
    mutable std::mutex mutex_;
    std::vector<int> open_;
    TransferFailure reason_ = TransferFailure::none;
    std::atomic<bool> cut_{false};
};

// Downloads one file into `outputFd`; blocking, meant for a worker thread.
// `whenKnown` gets the outcome as soon as the server has answered the RETR
// (or the transfer failed); only then does the session say goodbye with QUIT,
// which waits for the server's reply until `sockets` is cut.
void downloadOverFtp(const FtpDownloadRequest& request, int outputFd, SessionSockets& sockets,
                     const std::function<void(TransferResult)>& whenKnown);
