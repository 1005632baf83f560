#include "transfer/InetTransfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <stdlib.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "core/TerminalText.h"
#include "transfer/HostName.h"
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

// Creates the temporary copy exclusively beside `localFile`; O_EXCL never
// follows a symbolic link planted under the name.
int createTemporaryBeside(const std::filesystem::path& localFile, std::string& name) {
    const std::string pattern = partialCopyTemplate(localFile);
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd >= 0)
        name.assign(buffer.data());
    return fd;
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
    settings_.password = std::string(password);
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

    // A copy left by an interrupted earlier run must never pass for this one.
    std::error_code removeError;
    std::filesystem::remove(localFile, removeError);
    if (removeError)
        return Status::failed(Failure::localFile,
                              "cannot remove the old " + localFile + ": " + removeError.message());

    std::string temporaryName;
    const int fd = createTemporaryBeside(localFile, temporaryName);
    if (fd < 0) {
        const int error = errno;
        std::error_code unknown;
        const std::filesystem::path folder =
            std::filesystem::absolute(localFile, unknown).parent_path();
        return Status::failed(Failure::localFile,
                              "cannot create a temporary file for " + localFile + " in " +
                                  terminalLine(folder.string()) + ": " + errorText(error));
    }
    auto partialCopyRemoval = std::make_unique<CopyRemovalOnExit>(temporaryName);
    if (!partialCopyRemoval->registered()) {
        ::close(fd);
        ::unlink(temporaryName.c_str());
        return Status::failed(Failure::localFile,
                              "cannot make sure " + temporaryName +
                                  " goes should the program be stopped: its path is too long, "
                                  "or too many copies are open");
    }

    FtpDownloadRequest request = settings_;
    request.remotePath = remotePath;
    request.deadline = std::chrono::steady_clock::now() + timeout_;
    auto download = std::make_unique<Download>();
    download->partialCopyRemoval = std::move(partialCopyRemoval);
    download->deadline = request.deadline;
    std::promise<Status> promise;
    download->result = promise.get_future();
    download->worker = std::thread([request = std::move(request), fd, temporaryName, localFile,
                                    promise = std::move(promise),
                                    &sockets = download->sockets]() mutable {
        downloadOverFtp(request, fd, sockets, [&](Status result) {
            if (::close(fd) != 0 && result)
                result =
                    Status::failed(Failure::localFile, "cannot finish the local copy of " +
                                                           localFile + ": " + errorText(errno));
            if (result && std::rename(temporaryName.c_str(), localFile.c_str()) != 0)
                result = Status::failed(Failure::localFile, "cannot put " + localFile +
                                                                " in place: " + errorText(errno));
            if (!result)
                ::unlink(temporaryName.c_str());
            promise.set_value(std::move(result));
        });
    });
    download_ = std::move(download);
    return Status::ok();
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
    return download.result.get();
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
