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

// How long a session that has delivered its outcome may wait for the server's
// reply to QUIT; a healthy server answers within a round trip.
constexpr std::chrono::seconds goodbyeGrace{1};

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
    return download_ &&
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
        finishDownload(); // ended but never closed: its outcome is no longer wanted

    if (settings_.host.empty())
        return failedOn(Failure::missingSetting, "no server name");
    if (settings_.userName.empty())
        return failedOn(Failure::missingSetting, "no user name");
    if (settings_.password.empty())
        return failedOn(Failure::missingSetting, "no password");

    // Refused before libcurl misreads the account as the proxy's name, and
    // whether or not no_proxy would have kept the server away from it.
    if (const std::optional<EnvironmentProxy> proxy = environmentProxy();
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
    if (fd < 0)
        return Status::failed(Failure::localFile, "cannot create a temporary file for " +
                                                      localFile + ": " + errorText(errno));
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
    std::promise<void> ended;
    download->result = promise.get_future();
    download->ended = ended.get_future();
    download->worker = std::thread([request = std::move(request), fd, temporaryName, localFile,
                                    promise = std::move(promise), ended = std::move(ended),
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
        ended.set_value();
    });
    download_ = std::move(download);
    return Status::ok();
}

Status InetTransfer::close() {
    if (!download_)
        return Status::ok(); // no transfer since the last Close: nothing to end

    Download& download = *download_;
    // Waits for the outcome, then gives the goodbye its moment, both through
    // the hook, so the window paints all along.
    std::optional<std::chrono::steady_clock::time_point> goodbyeUntil;
    const FinishedWithin finishedWithin = [&](std::chrono::milliseconds slice) {
        const auto now = std::chrono::steady_clock::now();
        // libcurl's own limits end the transfer by the deadline; this is for
        // whatever they do not cover.
        if (now >= download.deadline)
            download.sockets.cut(Failure::timedOut);
        if (!goodbyeUntil) {
            if (download.result.wait_for(slice) != std::future_status::ready)
                return false;
            goodbyeUntil = goodbyeDeadline(download);
        }
        return download.ended.wait_until(std::min(now + slice, *goodbyeUntil)) ==
                   std::future_status::ready ||
               std::chrono::steady_clock::now() >= *goodbyeUntil;
    };
    waitUntilFinished(waitHook_, finishedWithin);

    Status result = download.result.get();
    finishDownload(*goodbyeUntil);
    return result;
}

std::chrono::steady_clock::time_point InetTransfer::goodbyeDeadline(const Download& download) {
    // The outcome is in: the goodbye gets a moment, never the rest of the
    // request time-out.
    return std::min(std::chrono::steady_clock::now() + goodbyeGrace, download.deadline);
}

void InetTransfer::finishDownload() {
    finishDownload(goodbyeDeadline(*download_));
}

void InetTransfer::finishDownload(std::chrono::steady_clock::time_point goodbyeUntil) {
    Download& download = *download_;
    const bool delivered =
        !download.result.valid() ||
        download.result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    // Cut when nobody wants the outcome any more, or when the goodbye that
    // follows a delivered one outlasts its moment.
    if (!delivered || download.ended.wait_until(goodbyeUntil) != std::future_status::ready)
        download.sockets.cut(Failure::aborted);
    if (download.worker.joinable())
        download.worker.join();
    download_.reset();
}
