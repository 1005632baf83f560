#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Failure.h"
#include "core/Status.h"
#include "transfer/TransferComponent.h"

// A version file is a few bytes; a server file beyond this is no version file.
inline constexpr std::uint64_t maxServerFileBytes = 64 * 1024UL;

// How long the goodbye after a delivered outcome may wait for the server's
// reply to QUIT: a healthy server answers within a round trip, and the
// process may end only after it.
inline constexpr std::chrono::milliseconds goodbyeGrace{200};

// A server's reply line is quoted in a failure reason up to this many bytes.
inline constexpr std::size_t maxQuotedReply = 200;

struct FtpDownloadRequest {
    std::string host; // a bare name or IP literal, an IPv6 one bracketed; checked by the caller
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

// The connections of one FTP session, so that another thread can end the
// session where it stands: libcurl opens and closes them through here.
class SessionSockets {
public:
    // Room for the control and data connections, made where the session is
    // set up: a callback from libcurl need not allocate for them.
    SessionSockets() { open_.reserve(4); }

    // Fails every read and write of the session at once and lets it open no
    // new connection; a transfer still running ends with `reason`.
    void cut(Failure reason);
    bool isCut() const { return cut_.load(); }
    Failure cutReason() const;

    int open(int family, int type, int protocol);
    int close(int fd);

private:
    mutable std::mutex mutex_;
    std::vector<int> open_;
    Failure reason_ = Failure::none;
    std::atomic<bool> cut_{false};
};

// Takes the file's bytes as they come, never more than the request's
// maxBytes in all; false stops the transfer, and the sink's owner says why.
// It is called from libcurl and must not throw.
using DownloadSink = std::function<bool(std::string_view bytes)>;

// Downloads one file into `sink`; blocking, meant for a worker thread.
// `whenKnown` gets the outcome as soon as the server has answered the RETR
// (or the transfer failed): a failure's reason says what went wrong where,
// quotes the server and names the setting to change. Only then does the
// session say goodbye with QUIT; it waits for the server's reply no longer
// than goodbyeGrace, nor past the deadline, nor once `sockets` is cut.
void downloadOverFtp(const FtpDownloadRequest& request, const DownloadSink& sink,
                     SessionSockets& sockets, const std::function<void(Status)>& whenKnown);

// The proxy that the environment names for FTP, as libcurl picks it: the first
// of ftp_proxy, FTP_PROXY, all_proxy, ALL_PROXY that is set and not empty.
// Whether no_proxy keeps the server away from it is libcurl's to say.
struct EnvironmentProxy {
    std::string variable;
    std::string name; // scheme, host and port only, for failure reasons
    // A /, ?, # or @ in the account, where libcurl reads URL syntax: it would
    // take part of the password for the proxy's name.
    bool accountNeedsEscaping = false;
};

std::optional<EnvironmentProxy> environmentProxy();
