#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "core/Failure.h"
#include "core/Status.h"
#include "transfer/FtpDownloadRequest.h"

// How long the goodbye after a delivered outcome may wait for the server's
// reply to QUIT: a healthy server answers within a round trip, and the
// process may end only after it.
inline constexpr std::chrono::milliseconds goodbyeGrace{200};

// How long each reply of the server may take, its greeting first, and the
// server's connection back in active mode: a server answers at once. One that
// never greets is most often waiting for the TLS hello of implicit FTPS.
inline constexpr std::chrono::seconds serverReplyWait{10};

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
    // The errno of the last socket that could not be made, or 0.
    int openError() const;

private:
    mutable std::mutex mutex_;
    std::vector<int> open_;
    Failure reason_ = Failure::none;
    int openError_ = 0;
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
