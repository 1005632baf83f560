// Every libcurl call of the program lives in this file.
#include "transfer/CurlTransfer.h"

#include <algorithm>
#include <cerrno>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Once, and only when a transfer is about to start: most runs never check, and
// libcurl's start brings up the TLS library with it.
void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyHandleDeleter {
    // Cleaning up the handle also ends the FTP session with QUIT.
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

struct WriteTarget {
    int fd;
    std::uint64_t maxBytes;
    std::uint64_t written = 0;
    bool failed = false;
    bool tooLarge = false;
};

size_t writeToFile(char* data, size_t size, size_t count, void* userData) {
    auto* target = static_cast<WriteTarget*>(userData);
    const size_t total = size * count;
    // Refused before a byte of it is written: the copy never passes the cap.
    if (total > target->maxBytes - target->written) {
        target->tooLarge = true;
        return 0; // makes libcurl drop the data connection
    }
    target->written += total;
    size_t written = 0;
    while (written < total) {
        const ssize_t n = ::write(target->fd, data + written, total - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            target->failed = true;
            return 0; // makes libcurl stop with CURLE_WRITE_ERROR
        }
        written += static_cast<size_t>(n);
    }
    return total;
}

int checkCut(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const SessionSockets*>(userData)->isCut() ? 1 : 0;
}

curl_socket_t openSocket(void* userData, curlsocktype, curl_sockaddr* address) {
    const int fd = static_cast<SessionSockets*>(userData)->open(address->family, address->socktype,
                                                                address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int closeSocket(void* userData, curl_socket_t fd) {
    return static_cast<SessionSockets*>(userData)->close(fd);
}

TransferFailure translate(CURLcode code) {
    switch (code) {
    case CURLE_OK: return TransferFailure::none;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY: return TransferFailure::noConnection;
    case CURLE_LOGIN_DENIED: return TransferFailure::loginRefused;
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_REMOTE_ACCESS_DENIED: return TransferFailure::remoteFileMissing;
    case CURLE_OPERATION_TIMEDOUT: return TransferFailure::timedOut;
    case CURLE_PARTIAL_FILE: return TransferFailure::incompleteData;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return TransferFailure::connectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_QUOTE_ERROR: return TransferFailure::serverError;
    case CURLE_USE_SSL_FAILED: return TransferFailure::tlsUnavailable;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return TransferFailure::tlsFailed;
    case CURLE_WRITE_ERROR: return TransferFailure::localFile;
    case CURLE_ABORTED_BY_CALLBACK: return TransferFailure::aborted;
    default: return TransferFailure::other;
    }
}

std::string escapedPath(CURL* handle, const std::string& path) {
    std::string escaped;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string segment = path.substr(start, slash - start);
        char* part = curl_easy_escape(handle, segment.c_str(), static_cast<int>(segment.size()));
        if (part) {
            escaped += part;
            curl_free(part);
        }
        if (slash == std::string::npos)
            return escaped;
        escaped += '/';
        start = slash + 1;
    }
}

std::string urlFor(CURL* handle, const FtpDownloadRequest& request) {
    const bool ipv6 = request.host.find(':') != std::string::npos && request.host.front() != '[';
    const std::string host = ipv6 ? "[" + request.host + "]" : request.host;
    return "ftp://" + host + ":" + std::to_string(request.port) + "/" +
           escapedPath(handle, request.remotePath);
}

TransferResult transfer(CURL* curl, const FtpDownloadRequest& request, int outputFd,
                        SessionSockets& sockets) {
    using namespace std::chrono;
    // Every limit below comes out of what is left of the request time-out.
    const long leftMs = static_cast<long>(
        duration_cast<milliseconds>(request.deadline - steady_clock::now()).count());
    if (leftMs <= 0)
        return {TransferFailure::timedOut, "no time left of the request time-out"};
    const long leftSeconds = (leftMs + 999) / 1000;

    char errorText[CURL_ERROR_SIZE] = {};
    WriteTarget target{outputFd, request.maxBytes};
    const std::string url = urlFor(curl, request);

    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "ftp");
    set(CURLOPT_USERNAME, request.userName.c_str());
    set(CURLOPT_PASSWORD, request.password.c_str());
    // RETR with the whole path: no CWD round trips.
    set(CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    set(CURLOPT_TRANSFERTEXT, 0L);
    // No SIZE: the server's 226 after the data confirms the whole file, and a
    // 426 or a lost connection before it fails the transfer.
    set(CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TIMEOUT_MS, leftMs);
    set(CURLOPT_CONNECTTIMEOUT_MS, std::min(leftMs, 20'000L));
    set(CURLOPT_SERVER_RESPONSE_TIMEOUT, std::min(leftSeconds, 30L));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, std::min(leftSeconds, 30L));
    set(CURLOPT_WRITEFUNCTION, writeToFile);
    set(CURLOPT_WRITEDATA, &target);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, checkCut);
    set(CURLOPT_XFERINFODATA, &sockets);
    set(CURLOPT_OPENSOCKETFUNCTION, openSocket);
    set(CURLOPT_OPENSOCKETDATA, &sockets);
    set(CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
    set(CURLOPT_CLOSESOCKETDATA, &sockets);
    if (request.tls == TlsMode::required) {
        set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        if (!request.caFile.empty())
            set(CURLOPT_CAINFO, request.caFile.c_str());
    }
    if (code != CURLE_OK)
        return {TransferFailure::other, curl_easy_strerror(code)};

    code = curl_easy_perform(curl);
    if (target.tooLarge)
        return {TransferFailure::tooLarge,
                "more than " + std::to_string(request.maxBytes) + " bytes"};
    if (target.failed)
        return {TransferFailure::localFile, "cannot write the local copy"};
    if (code != CURLE_OK && sockets.isCut()) {
        const TransferFailure reason = sockets.cutReason();
        return {reason, reason == TransferFailure::timedOut ? "the request time-out ran out" : ""};
    }
    TransferFailure failure = translate(code);
    return {failure, code == CURLE_OK ? std::string()
                                      : (errorText[0] ? errorText : curl_easy_strerror(code))};
}

} // namespace

void SessionSockets::cut(TransferFailure reason) {
    std::lock_guard lock(mutex_);
    if (!cut_) {
        reason_ = reason;
        cut_ = true;
    }
    // Only sockets still open are listed (see close), so a number that was
    // closed and reused meanwhile is never shut.
    for (const int fd : open_)
        ::shutdown(fd, SHUT_RDWR);
}

TransferFailure SessionSockets::cutReason() const {
    std::lock_guard lock(mutex_);
    return reason_;
}

int SessionSockets::open(int family, int type, int protocol) {
    std::lock_guard lock(mutex_);
    if (cut_)
        return -1;
    const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd >= 0)
        open_.push_back(fd);
    return fd;
}

int SessionSockets::close(int fd) {
    // Closed under the lock, so a cut sees every socket open or gone.
    std::lock_guard lock(mutex_);
    std::erase(open_, fd);
    return ::close(fd);
}

void downloadOverFtp(const FtpDownloadRequest& request, int outputFd, SessionSockets& sockets,
                     const std::function<void(TransferResult)>& whenKnown) {
    initialiseCurl();
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        whenKnown({TransferFailure::other, "cannot start a transfer"});
        return;
    }
    whenKnown(transfer(handle.get(), request, outputFd, sockets));
    // The handle goes here, and with it the session's goodbye.
}
