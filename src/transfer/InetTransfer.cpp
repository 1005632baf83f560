#include "transfer/InetTransfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <optional>
#include <stdlib.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "core/TerminalText.h"
#include "core/WriteAll.h"
#include "settings/HostName.h"
#include "transfer/Operation.h"

namespace {

// libcurl's limits end at the deadline too, with words that say which wait ran
// out; on a busy machine they may be a moment late, so the cut that covers
// what they miss comes only after this.
constexpr std::chrono::seconds libcurlVerdictGrace{2};

// The kind's own words, then what in particular.
Status failedOn(Failure kind, std::string_view what) {
    return Status::failed(kind, std::string(describe(kind)) + ": " + std::string(what));
}

Status refused(std::string_view what) {
    return failedOn(Failure::refusedValue, what);
}

// The server's name as an FTP URL holds it: the scheme and a closing slash go,
// an IPv6 literal is bracketed. Empty when none is given, nothing when it is
// no bare name or IP literal.
std::optional<std::string> urlHostOf(std::string_view url) {
    constexpr std::string_view scheme = "ftp://";
    if (url.starts_with(scheme))
        url.remove_prefix(scheme.size());
    if (url.ends_with('/'))
        url.remove_suffix(1);
    if (url.empty())
        return std::string();
    if (!isBareHost(url))
        return std::nullopt;
    if (url.find(':') != std::string_view::npos && !url.starts_with('['))
        return "[" + std::string(url) + "]";
    return std::string(url);
}

std::string errorText(int error) {
    return std::strerror(error);
}

} // namespace

InetTransfer::~InetTransfer() {
    if (download_)
        finishDownload();
}

Status InetTransfer::setProtocol(int protocol) {
    if (protocol != icFTP)
        return refused("protocol " + std::to_string(protocol) + " is not FTP");
    return Status::ok();
}

Status InetTransfer::setURL(std::string_view url) {
    std::optional<std::string> host = urlHostOf(url);
    if (!host)
        return refused("URL is not an FTP server name");
    settings_.host = std::move(*host);
    return Status::ok();
}

Status InetTransfer::setUserName(std::string_view userName) {
    if (!isFreeOfControlBytes(userName))
        return refused("user name holds control characters");
    settings_.userName = std::string(userName);
    return Status::ok();
}

Status InetTransfer::setPassword(std::string_view password) {
    if (!isFreeOfControlBytes(password))
        return refused("password holds control characters");
    settings_.password.assign(password);
    return Status::ok();
}

Status InetTransfer::setRemotePort(int port) {
    if (port < 1 || port > 65535)
        return refused("port " + std::to_string(port));
    settings_.port = port;
    return Status::ok();
}

Status InetTransfer::setTls(TlsMode mode) {
    settings_.tls = mode;
    return Status::ok();
}

Status InetTransfer::setCaFile(std::string_view path) {
    if (!isFreeOfControlBytes(path))
        return refused("certificate file name holds control characters");
    settings_.caFile = std::string(path);
    return Status::ok();
}

Status InetTransfer::setDataMode(DataMode mode) {
    settings_.dataMode = mode;
    return Status::ok();
}

Status InetTransfer::setRequestTimeout(int seconds) {
    if (seconds < 1)
        return refused("request time-out " + std::to_string(seconds));
    timeout_ = std::chrono::seconds(seconds);
    return Status::ok();
}

void InetTransfer::setWaitHook(WaitHook hook) {
    waitHook_ = std::move(hook);
}

bool InetTransfer::isBusy() const {
    return download_ && download_->result.valid() &&
           download_->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

Status InetTransfer::Execute(std::string_view operation) {
    const std::optional<Operation> parsed = parseOperation(operation);
    if (!parsed)
        return failedOn(Failure::refusedCommand, "\"" + std::string(operation) + "\"");
    if (parsed->kind == Operation::Kind::close)
        return close();
    return startGet(parsed->remotePath, parsed->localFile);
}

Status InetTransfer::setMemoryCopy(std::string* copy) {
    memoryCopy_ = copy;
    return Status::ok();
}

Status InetTransfer::startGet(const std::string& remotePath, const std::string& localFile) {
    if (isBusy())
        return Status::failed(Failure::busy, {});
    if (download_)
        finishDownload(); // the last one's goodbye, or one never closed: not wanted

    if (settings_.host.empty())
        return failedOn(Failure::missingSetting, "no server name");
    if (settings_.userName.empty())
        return failedOn(Failure::missingSetting, "no user name");
    if (settings_.password.empty())
        return failedOn(Failure::missingSetting, "no password");

    // Chosen once, here, for the whole transfer. Refused before libcurl
    // misreads the account as the proxy's name, and whether or not no_proxy
    // would have kept the server away from it.
    settings_.proxy = environmentProxy(settings_.host);
    if (const std::optional<EnvironmentProxy>& proxy = settings_.proxy;
        proxy && proxy->accountNeedsEscaping)
        return Status::failed(Failure::noConnection,
                              "cannot reach " + settings_.host + " through the proxy " +
                                  proxy->name + " from " + proxy->variable +
                                  ": write a /, ?, # or @ in its user name or password as "
                                  "%2F, %3F, %23 or %40");

    // What the GET made goes with its Download when the limit on memory
    // stops it half-way.
    try {
        return startDownload(remotePath, localFile);
    } catch (const std::bad_alloc&) {
        return Status::failed(Failure::systemLimit, "no memory to start the download: raise the "
                                                    "limit on memory (ulimit -v)");
    }
}

Status InetTransfer::startDownload(const std::string& remotePath, const std::string& localFile) {
    auto download = std::make_unique<Download>();
    if (memoryCopy_) {
        // All of it now, so that the worker never allocates for the bytes.
        download->memory.reserve(settings_.maxBytes);
        download->memoryCopy = memoryCopy_;
    } else {
        // A copy left by an interrupted earlier run must never pass for this one.
        std::error_code removeError;
        std::filesystem::remove(localFile, removeError);
        if (removeError)
            return Status::failed(Failure::localFile, "cannot remove the old " + localFile + ": " +
                                                          removeError.message());
        if (Status status = download->makePartialCopy(localFile); !status)
            return status;
    }
    download->outOfMemory =
        Status::failed(Failure::systemLimit,
                       "the download ran out of memory: raise the limit on memory (ulimit -v)");
    download->unexpectedError =
        Status::failed(Failure::systemLimit, "the download stopped on an error of the system's: "
                                             "raise the limits on processes and memory (ulimit -u, "
                                             "ulimit -v)");

    FtpDownloadRequest request = settings_;
    // The download holds the password until its login is over; the check
    // sets it anew before every GET, so nothing here keeps it meanwhile.
    settings_.password.clear();
    request.remotePath = remotePath;
    request.deadline = std::chrono::steady_clock::now() + timeout_;
    download->deadline = request.deadline;
    std::promise<Status> promise;
    download->result = promise.get_future();
    Download& started = *download;
    try {
        download->worker = std::thread(
            [&started, request = std::move(request), promise = std::move(promise)]() mutable {
                started.run(request, promise);
            });
    } catch (const std::system_error& error) {
        // The partial copy goes with `download`.
        return Status::failed(Failure::systemLimit,
                              "cannot start the download: the system refused a thread (" +
                                  error.code().message() +
                                  "); raise the limit on processes (ulimit -u) or on memory "
                                  "(ulimit -v)");
    }
    download_ = std::move(download);
    return Status::ok();
}

Status InetTransfer::Download::makePartialCopy(const std::string& file) {
    std::error_code unknown;
    localFile = file;
    localFolder = terminalLine(std::filesystem::absolute(file, unknown).parent_path().string());
    if (const int error = partialCopy.create(partialCopyTemplate(file)); error != 0)
        return Status::failed(Failure::localFile, "cannot create a temporary file for " + file +
                                                      " in " + localFolder + ": " +
                                                      errorText(error));
    partialCopyRemoval = std::make_unique<CopyRemovalOnExit>(partialCopy.name());
    if (!partialCopyRemoval->registered())
        return Status::failed(Failure::localFile,
                              "cannot make sure " + partialCopy.name() +
                                  " goes should the program be stopped: its path is too long, "
                                  "or too many copies are open");
    return Status::ok();
}

void InetTransfer::Download::run(const FtpDownloadRequest& request, std::promise<Status>& promise) {
    bool delivered = false;
    const auto deliver = [&](Status outcome) {
        delivered = true;
        promise.set_value(std::move(outcome));
    };
    try {
        // Holds a reference only, so it needs no memory of its own.
        const DownloadSink sink = [this](std::string_view bytes) { return keep(bytes); };
        downloadOverFtp(request, sink, sockets,
                        [&](Status outcome) { deliver(finish(std::move(outcome))); });
    } catch (const std::bad_alloc&) {
        if (!delivered) {
            discardPartialCopy();
            deliver(std::move(outOfMemory));
        }
    } catch (...) {
        if (!delivered) {
            discardPartialCopy();
            deliver(std::move(unexpectedError));
        }
    }
}

bool InetTransfer::Download::keep(std::string_view bytes) {
    if (!partialCopy.isOpen()) {
        // Within what was reserved: the transfer takes no more than that.
        memory.append(bytes);
        return true;
    }
    writeError = writeAll(partialCopy.fd(), bytes);
    return writeError == 0;
}

Status InetTransfer::Download::finish(Status result) {
    if (!partialCopy.isOpen())
        return result; // in memory
    const std::string copyName = std::filesystem::path(localFile).filename().string();
    if (writeError != 0)
        result = Status::failed(Failure::localFile, "cannot write " + copyName + " in " +
                                                        localFolder + ": " + errorText(writeError));
    if (const int error = partialCopy.close(); error != 0 && result)
        result = Status::failed(Failure::localFile, "cannot write " + copyName + " in " +
                                                        localFolder + ": " + errorText(error));
    if (const int error = result ? partialCopy.putInPlace(localFile) : 0; error != 0)
        result = Status::failed(Failure::localFile, "cannot put " + copyName + " in place in " +
                                                        localFolder + ": " + errorText(error));
    discardPartialCopy();
    return result;
}

void InetTransfer::Download::discardPartialCopy() noexcept {
    partialCopy.discard();
}

Status InetTransfer::close() {
    // No transfer since the last Close: nothing to end.
    if (!download_ || !download_->result.valid())
        return Status::ok();

    Download& download = *download_;
    // Waits through the hook, so the window paints all along, for the outcome
    // only: the goodbye goes on while the verdict is shown.
    const FinishedWithin finishedWithin = [&](std::chrono::milliseconds slice) {
        // libcurl's own limits end the transfer by the deadline; this is for
        // whatever they do not cover.
        if (std::chrono::steady_clock::now() >= download.deadline + libcurlVerdictGrace)
            download.sockets.cut(Failure::timedOut);
        return download.result.wait_for(slice) == std::future_status::ready;
    };
    waitUntilFinished(waitHook_, finishedWithin);
    Status result = download.result.get();
    if (result && download.memoryCopy)
        *download.memoryCopy = std::move(download.memory);
    return result;
}

void InetTransfer::finishDownload() {
    Download& download = *download_;
    // Cut when nobody wants the outcome any more; a goodbye after a delivered
    // one ends within its grace by itself.
    if (download.result.valid() &&
        download.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        download.sockets.cut(Failure::aborted);
    if (download.worker.joinable())
        download.worker.join();
    download_.reset();
}
