#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/RequestTimeout.h"
#include "core/Wait.h"
#include "transfer/CopyCleanup.h"
#include "transfer/CurlTransfer.h"
#include "transfer/TransferComponent.h"

// The transfer component of the update check, in the window and the terminal
// alike: an FTP client with the properties and the Execute method the check
// drives.
//
// "GET" starts the download on a worker thread and returns at once. The copy
// goes to a temporary file beside the local file and is renamed into place only
// after the server confirmed the whole file. "Close" waits for a running
// download and reports how it ended, so success means the local file is complete.
// It does not wait for the server's reply to the goodbye (QUIT), which gets
// a short grace of its own (see downloadOverFtp); the next GET and the
// component's end wait for no more than that. The request time-out bounds
// everything from the GET to the end of the goodbye.
class InetTransfer final : public TransferComponent {
public:
    // Close waits through the wait hook, so the window keeps painting.
    using FinishedWithin = ::FinishedWithin;
    using WaitHook = ::WaitHook;

    InetTransfer() = default;
    ~InetTransfer() override;
    InetTransfer(const InetTransfer&) = delete;
    InetTransfer& operator=(const InetTransfer&) = delete;

    Status setProtocol(int protocol) override;
    Status setURL(std::string_view url) override;
    Status setUserName(std::string_view userName) override;
    Status setPassword(std::string_view password) override;
    Status setRemotePort(int port) override;
    Status setTls(TlsMode mode) override;
    Status setCaFile(std::string_view path) override;
    Status setDataMode(DataMode mode) override;
    Status setRequestTimeout(int seconds);
    void setWaitHook(WaitHook hook);

    Status Execute(std::string_view operation) override;

    bool isBusy() const;

private:
    struct Download {
        std::thread worker;
        std::future<Status> result;
        SessionSockets sockets;
        std::chrono::steady_clock::time_point deadline;
        // The partial copy goes with the process, should a signal end it.
        std::unique_ptr<CopyRemovalOnExit> partialCopyRemoval;
    };

    Status startGet(const std::string& remotePath, const std::string& localFile);
    Status close();
    // Ends the session and joins the worker: at once when the outcome is
    // still to come, else once the goodbye is over.
    void finishDownload();

    // The properties as the download takes them; the host as a URL holds it.
    FtpDownloadRequest settings_;
    std::chrono::seconds timeout_ = requestTimeout;
    WaitHook waitHook_;
    std::unique_ptr<Download> download_;
};
