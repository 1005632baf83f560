// Every libcurl call of the program lives in this file.
#include "transfer/CurlTransfer.h"

#include <algorithm>
#include <cerrno>
#include <curl/curl.h>
#include <memory>
#include <mutex>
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

int checkAbort(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(userData)->load() ? 1 : 0;
}

TransferFailure translate(CURLcode code) {
    switch (code) {
    case CURLE_OK: return TransferFailure::none;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return TransferFailure::noConnection;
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

long seconds(std::chrono::seconds limit, long cap) {
    return std::clamp(static_cast<long>(limit.count()), 1L, cap);
}

} // namespace

TransferResult downloadOverFtp(const FtpDownloadRequest& request, int outputFd,
                               const std::atomic<bool>& abort) {
    initialiseCurl();
    EasyHandle handle(curl_easy_init());
    if (!handle)
        return {TransferFailure::other, "cannot start a transfer"};
    CURL* curl = handle.get();

    char errorText[CURL_ERROR_SIZE] = {};
    WriteTarget target{outputFd, request.maxBytes};
    const std::string url = urlFor(curl, request);
    const long total = seconds(request.timeout, 24L * 3600);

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
    set(CURLOPT_TIMEOUT, total);
    set(CURLOPT_CONNECTTIMEOUT, seconds(request.timeout, 20));
    set(CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds(request.timeout, 30));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, seconds(request.timeout, 30));
    set(CURLOPT_WRITEFUNCTION, writeToFile);
    set(CURLOPT_WRITEDATA, &target);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, checkAbort);
    set(CURLOPT_XFERINFODATA, &abort);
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
    TransferFailure failure = translate(code);
    return {failure, code == CURLE_OK ? std::string()
                                      : (errorText[0] ? errorText : curl_easy_strerror(code))};
}
