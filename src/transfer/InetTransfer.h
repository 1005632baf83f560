#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/RequestTimeout.h"
#include "core/TemporaryFile.h"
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
// after the server confirmed the whole file; with a memory copy set, it goes
// to memory instead and no file is made or touched. "Close" waits for a running
// download and reports how it ended, so success means the copy is complete.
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
    Status setMemoryCopy(std::string* copy) override;
    Status setRequestTimeout(int seconds);
    void setWaitHook(WaitHook hook);

    Status Execute(std::string_view operation) override;

    bool isBusy() const;

private:
    // What one GET made, and its worker's side of it.
    struct Download {
        Download() = default;
        ~Download() { discardPartialCopy(); }
        Download(const Download&) = delete;
        Download& operator=(const Download&) = delete;

        // The partial copy beside `file`, removed on a signal.
        Status makePartialCopy(const std::string& file);
        // On the worker: the transfer, whose outcome `promise` always gets,
        // whatever is thrown.
        void run(const FtpDownloadRequest& request, std::promise<Status>& promise);
        // Takes the next bytes; false with writeError set when they cannot be written.
        bool keep(std::string_view bytes);
        // The outcome once the server has answered: the partial copy put in
        // place on success, else removed.
        Status finish(Status result);
        void discardPartialCopy() noexcept;

        std::thread worker;
        std::future<Status> result;
        SessionSockets sockets;
        std::chrono::steady_clock::time_point deadline;
        // Where the bytes go: the partial copy, open until the worker
        // closes it, or `memory`, reserved for all the transfer takes
        // and handed to `memoryCopy` once Close has seen it whole.
        TemporaryFile partialCopy;
        std::string localFile;
        std::string localFolder; // absolute and printable, for reasons
        int writeError = 0;
        std::string memory;
        std::string* memoryCopy = nullptr;
        // Made while memory was to be had, for a worker that runs out of it.
        Status outOfMemory = Status::ok();
        Status unexpectedError = Status::ok();
        // The partial copy goes with the process, should a signal end it.
        std::unique_ptr<CopyRemovalOnExit> partialCopyRemoval;
    };

    Status startGet(const std::string& remotePath, const std::string& localFile);
    Status startDownload(const std::string& remotePath, const std::string& localFile);
    Status close();
    // Ends the session and joins the worker: at once when the outcome is
    // still to come, else once the goodbye is over.
    void finishDownload();

    // The properties as the download takes them; the host as a URL holds it.
    FtpDownloadRequest settings_;
    std::chrono::seconds timeout_ = requestTimeout;
    WaitHook waitHook_;
    std::string* memoryCopy_ = nullptr;
    std::unique_ptr<Download> download_;
};
