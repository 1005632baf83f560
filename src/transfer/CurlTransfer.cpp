// Every libcurl call of the program lives in this file.
#include "transfer/CurlTransfer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <curl/curl.h>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "core/TerminalText.h"
#include "core/WhatToFix.h"
#include "settings/UpdateSourceSettings.h"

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
    const DownloadSink& sink;
    std::uint64_t maxBytes;
    std::uint64_t written = 0;
    bool failed = false;
    bool tooLarge = false;
};

size_t writeToSink(char* data, size_t size, size_t count, void* userData) {
    auto* target = static_cast<WriteTarget*>(userData);
    const size_t total = size * count;
    // Refused before a byte of it is kept: the copy never passes the cap.
    if (total > target->maxBytes - target->written) {
        target->tooLarge = true;
        return 0; // makes libcurl drop the data connection
    }
    target->written += total;
    if (!target->sink(std::string_view(data, total))) {
        target->failed = true;
        return 0; // makes libcurl stop with CURLE_WRITE_ERROR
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

Failure translate(CURLcode code) {
    switch (code) {
    case CURLE_OK: return Failure::none;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY: return Failure::noConnection;
    case CURLE_LOGIN_DENIED: return Failure::loginRefused;
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_REMOTE_ACCESS_DENIED: return Failure::remoteFileMissing;
    case CURLE_OPERATION_TIMEDOUT: return Failure::timedOut;
    case CURLE_PARTIAL_FILE: return Failure::incompleteData;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING: return Failure::connectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_QUOTE_ERROR: return Failure::serverError;
    case CURLE_USE_SSL_FAILED: return Failure::tlsUnavailable;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return Failure::tlsFailed;
    case CURLE_WRITE_ERROR: return Failure::localFile;
    case CURLE_OUT_OF_MEMORY: return Failure::systemLimit;
    case CURLE_ABORTED_BY_CALLBACK: return Failure::aborted;
    default: return Failure::other;
    }
}

// Failures the server's own reply explains; for the others its last line is
// about something that went well.
bool isTheServersAnswer(Failure failure) {
    switch (failure) {
    case Failure::loginRefused:
    case Failure::remoteFileMissing:
    case Failure::serverError:
    case Failure::tlsUnavailable:
    case Failure::incompleteData:
    case Failure::other: return true;
    default: return false;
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
    return "ftp://" + request.host + ":" + std::to_string(request.port) + "/" +
           escapedPath(handle, request.remotePath);
}

struct ProxyParts {
    std::string scheme;  // lower case; http when the URL names none
    std::string account; // user[:password], the proxy's own
    std::string hostAndPort;
};

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

ProxyParts splitProxyUrl(std::string_view url) {
    ProxyParts parts;
    const std::size_t schemeEnd = url.find("://");
    parts.scheme = schemeEnd == std::string_view::npos ? "http" : lowered(url.substr(0, schemeEnd));
    if (schemeEnd != std::string_view::npos)
        url.remove_prefix(schemeEnd + 3);
    // All before the last @ is the account, whatever it holds: a /, ? or # in
    // a password must not make the rest of it pass for the proxy's name.
    const std::size_t at = url.rfind('@');
    if (at != std::string_view::npos) {
        parts.account = std::string(url.substr(0, at));
        url.remove_prefix(at + 1);
    }
    parts.hostAndPort = std::string(url.substr(0, url.find_first_of("/?#")));
    return parts;
}

std::string percentDecoded(CURL* handle, const std::string& text) {
    int length = 0;
    char* decoded =
        curl_easy_unescape(handle, text.c_str(), static_cast<int>(text.size()), &length);
    if (!decoded)
        return text;
    std::string out(decoded, static_cast<std::size_t>(length));
    curl_free(decoded);
    return out;
}

// The proxy's account whole and in parts, as written and as sent.
std::vector<std::string> accountPieces(CURL* handle, const std::string& account) {
    std::vector<std::string> pieces;
    const std::size_t colon = account.find(':');
    for (const std::string& part :
         {account, account.substr(0, colon),
          colon == std::string::npos ? std::string() : account.substr(colon + 1)}) {
        pieces.push_back(part);
        pieces.push_back(percentDecoded(handle, part));
    }
    return pieces;
}

// The longest first, so no part of a longer one is left behind.
void addSecrets(std::vector<std::string>& secrets, std::vector<std::string> more) {
    secrets.insert(secrets.end(), more.begin(), more.end());
    std::erase_if(secrets, [](const std::string& secret) { return secret.empty(); });
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string withSecretsMasked(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + 4))
            text.replace(at, secret.size(), "****");
    }
    return text;
}

// libcurl's error texts name hosts, not accounts, except when they quote the
// proxy URL; should one hold a URL, a secret or the piece of one a URL parser
// would cut out of it, the reason falls back to the generic text of the code.
bool quotesASecret(const std::string& text, const std::vector<std::string>& secrets) {
    if (text.find("://") != std::string::npos)
        return true;
    for (const std::string& secret : secrets) {
        const std::string piece = secret.substr(0, secret.find_first_of("/?#@"));
        if (text.find(secret) != std::string::npos ||
            (!piece.empty() && text.find(piece) != std::string::npos))
            return true;
    }
    return false;
}

bool tunnels(const std::string& scheme) {
    static constexpr std::string_view tunnelling[] = {"http",    "https",  "socks4",
                                                      "socks4a", "socks5", "socks5h"};
    return std::find(std::begin(tunnelling), std::end(tunnelling), scheme) != std::end(tunnelling);
}

// What the session saw: the server's last reply line before the goodbye, its
// words for why it refused, kept masked and printable, since a hostile server
// may echo the password or send terminal escapes; and the proxy libcurl took
// from the environment.
struct SessionLog {
    CURL* handle;
    std::vector<std::string> secrets;
    std::string lastReply = {};
    bool saidGoodbye = false;
    std::string proxyVariable = {};
    std::string proxyScheme = {};
    std::string proxyName = {}; // scheme, host and port only
};

// libcurl says which variable gave it the proxy, quoting its value; it has no
// getter for the proxy it used before 8.7. Should the wording change, a
// failure only goes without the proxy's name.
void noteProxyChoice(SessionLog& log, std::string_view text) {
    constexpr std::string_view prefix = "Uses proxy env variable ";
    constexpr std::string_view equals = " == '";
    if (!text.starts_with(prefix))
        return;
    text.remove_prefix(prefix.size());
    const std::size_t split = text.find(equals);
    const std::size_t end = text.rfind('\'');
    if (split == std::string_view::npos || end == std::string_view::npos ||
        end < split + equals.size())
        return;
    const std::string variable(text.substr(0, split));
    if (lowered(variable) == "no_proxy")
        return;
    const ProxyParts parts =
        splitProxyUrl(text.substr(split + equals.size(), end - split - equals.size()));
    addSecrets(log.secrets, accountPieces(log.handle, parts.account));
    log.proxyVariable = variable;
    log.proxyScheme = parts.scheme;
    log.proxyName = parts.scheme + "://" + parts.hostAndPort;
}

void recordSessionLine(curl_infotype type, char* data, size_t size, void* userData) {
    auto& log = *static_cast<SessionLog*>(userData);
    std::string_view line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (type == CURLINFO_TEXT)
        noteProxyChoice(log, line);
    if (type == CURLINFO_HEADER_OUT && line.starts_with("QUIT"))
        log.saidGoodbye = true;
    if (type != CURLINFO_HEADER_IN || log.saidGoodbye || line.empty())
        return;
    log.lastReply = terminalLine(withSecretsMasked(std::string(line), log.secrets), maxQuotedReply);
}

// Nothing may be thrown through libcurl, which is C: a line that the memory
// limit leaves no room for goes unrecorded.
int recordSession(CURL*, curl_infotype type, char* data, size_t size, void* userData) {
    try {
        recordSessionLine(type, data, size, userData);
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

// How a session ended, with what a failure's reason is built from.
struct SessionOutcome {
    SessionOutcome() = default;
    SessionOutcome(Failure failure, std::string detail)
        : failure(failure)
        , detail(std::move(detail)) {}

    Failure failure = Failure::none;
    std::string detail;                 // libcurl's own words, when it had any
    std::string serverReply;            // the server's last reply line, masked and printable, or ""
    bool certificateNotTrusted = false; // no trusted authority vouches for the server
    std::string proxyName;              // the proxy libcurl took, without its account, or ""
    std::string proxyVariable;          // the variable that named it
};

bool mentionsTls(std::string_view text) {
    const std::string lower = lowered(text);
    for (const char* word : {"tls", "ssl", "encrypt"}) {
        if (lower.find(word) != std::string::npos)
            return true;
    }
    return false;
}

// Failures that are about the file, not the connection, name it.
bool concernsTheFile(Failure failure) {
    return failure == Failure::remoteFileMissing || failure == Failure::tooLarge ||
           failure == Failure::incompleteData;
}

Status statusOf(const SessionOutcome& outcome, const FtpDownloadRequest& request) {
    if (outcome.failure == Failure::none)
        return Status::ok();
    std::string reason(describe(outcome.failure));
    if (concernsTheFile(outcome.failure))
        reason += ": " + request.remotePath;
    reason += " at " + request.host;
    if (!outcome.proxyName.empty())
        reason += " via proxy " + outcome.proxyName + " from " + outcome.proxyVariable;
    std::string detail = outcome.detail;
    if (!outcome.serverReply.empty())
        detail +=
            (detail.empty() ? "" : "; ") + ("the server said \"" + outcome.serverReply + "\"");
    if (!detail.empty())
        reason += " (" + detail + ")";
    const FixContext context{updateSourceSettingsFile,         request.remotePath,
                             request.tls == TlsMode::required, mentionsTls(outcome.serverReply),
                             outcome.certificateNotTrusted,    !request.caFile.empty()};
    if (const std::string fix = whatToFix(outcome.failure, context); !fix.empty())
        reason += ": " + fix;
    return Status::failed(outcome.failure, reason);
}

SessionOutcome transfer(CURL* curl, const FtpDownloadRequest& request, const DownloadSink& sink,
                        SessionSockets& sockets) {
    using namespace std::chrono;
    // Every limit below comes out of what is left of the request time-out.
    const long leftMs = static_cast<long>(
        duration_cast<milliseconds>(request.deadline - steady_clock::now()).count());
    if (leftMs <= 0)
        return {Failure::timedOut, "no time left of the request time-out"};
    const long leftSeconds = (leftMs + 999) / 1000;

    char errorText[CURL_ERROR_SIZE] = {};
    WriteTarget target{sink, request.maxBytes};
    SessionLog log{curl, {}};
    addSecrets(log.secrets, {request.password});
    const std::string url = urlFor(curl, request);

    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_DEBUGFUNCTION, recordSession);
    set(CURLOPT_DEBUGDATA, &log);
    set(CURLOPT_VERBOSE, 1L);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "ftp");
    set(CURLOPT_USERNAME, request.userName.c_str());
    set(CURLOPT_PASSWORD, request.password.c_str());
    // libcurl takes the proxy from the environment, no_proxy included. A
    // proxy only ever carries a tunnel: FTP over HTTP would hand it the
    // account and let it answer for the server.
    set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    // RETR with the whole path: no CWD round trips.
    set(CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    set(CURLOPT_TRANSFERTEXT, 0L);
    // No SIZE: the server's 226 after the data confirms the whole file, and a
    // 426 or a lost connection before it fails the transfer.
    set(CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    // A name server that never answers must not hold the verdict: without this
    // libcurl joins its resolver thread when the transfer ends, for as long as
    // the system's resolver options say, whatever the time-outs below.
    set(CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_TIMEOUT_MS, leftMs);
    set(CURLOPT_CONNECTTIMEOUT_MS, std::min(leftMs, 20'000L));
    // libcurl looks again at a connect still under way, the data connection's
    // after EPSV too, only when its happy-eyeballs timer fires: 200 ms by
    // default, which now and then stalled a loopback check for that long. The
    // data connection goes to the one address the control connection uses, so
    // the timer only paces that look (and, for a name with both families, the
    // start of the second one).
    set(CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 10L);
    set(CURLOPT_SERVER_RESPONSE_TIMEOUT, std::min(leftSeconds, 30L));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, std::min(leftSeconds, 30L));
    set(CURLOPT_WRITEFUNCTION, writeToSink);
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
        return {Failure::other, curl_easy_strerror(code)};

    code = curl_easy_perform(curl);
    if (target.tooLarge)
        return {Failure::tooLarge, "more than " + std::to_string(request.maxBytes) + " bytes"};
    if (target.failed)
        return {Failure::localFile, "the local copy took no more"};
    if (code != CURLE_OK && sockets.isCut()) {
        const Failure reason = sockets.cutReason();
        return {reason, reason == Failure::timedOut ? "the request time-out ran out" : ""};
    }
    if (code == CURLE_OK)
        return {};
    Failure failure = translate(code);
    std::string detail = errorText[0] ? errorText : curl_easy_strerror(code);
    if (quotesASecret(detail, log.secrets))
        detail = curl_easy_strerror(code);
    long proxyAnswer = 0;
    if (!log.proxyName.empty() && !tunnels(log.proxyScheme)) {
        failure = Failure::noConnection;
        detail = "only HTTP, HTTPS and SOCKS proxies can tunnel FTP";
    } else if (!log.proxyName.empty() &&
               curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &proxyAnswer) == CURLE_OK &&
               proxyAnswer >= 300) {
        failure = Failure::noConnection;
        detail = "the proxy answered the tunnel request with HTTP " + std::to_string(proxyAnswer);
        log.lastReply.clear(); // the proxy's words, not the server's
    }
    SessionOutcome result{failure, detail};
    if (isTheServersAnswer(failure))
        result.serverReply = log.lastReply;
    result.proxyName = log.proxyName;
    result.proxyVariable = log.proxyVariable;
    result.certificateNotTrusted = code == CURLE_PEER_FAILED_VERIFICATION &&
                                   (detail.find("self-signed") != std::string::npos ||
                                    detail.find("issuer certificate") != std::string::npos);
    return result;
}

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

void SessionSockets::cut(Failure reason) {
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

Failure SessionSockets::cutReason() const {
    std::lock_guard lock(mutex_);
    return reason_;
}

int SessionSockets::open(int family, int type, int protocol) {
    std::lock_guard lock(mutex_);
    if (cut_)
        return -1;
    const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return fd;
    // Called from libcurl: a socket that cannot be listed is not opened.
    try {
        open_.push_back(fd);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        errno = ENOMEM;
        return -1;
    }
    return fd;
}

int SessionSockets::close(int fd) {
    // Closed under the lock, so a cut sees every socket open or gone.
    std::lock_guard lock(mutex_);
    std::erase(open_, fd);
    return ::close(fd);
}

void downloadOverFtp(const FtpDownloadRequest& request, const DownloadSink& sink,
                     SessionSockets& sockets, const std::function<void(Status)>& whenKnown) {
    initialiseCurl();
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        // Memory is all that libcurl's handle needs.
        whenKnown(statusOf({Failure::systemLimit, "cannot start a transfer"}, request));
        return;
    }
    whenKnown(statusOf(transfer(handle.get(), request, sink, sockets), request));
    // The handle goes here, and with it the session's goodbye: libcurl sends
    // QUIT and waits for the reply, a whole second at the least (its response
    // time-out counts seconds), which nothing needs once the outcome is out.
    const auto goodbyeUntil =
        std::min(std::chrono::steady_clock::now() + goodbyeGrace, request.deadline);
    try {
        std::promise<void> goodbyeOver;
        std::thread watch([&sockets, over = goodbyeOver.get_future(), goodbyeUntil] {
            if (over.wait_until(goodbyeUntil) != std::future_status::ready)
                sockets.cut(Failure::aborted);
        });
        handle.reset();
        goodbyeOver.set_value();
        watch.join();
    } catch (const std::exception&) {
        // The system's limits left no thread or memory for the watch that
        // bounds the goodbye: the session ends without one.
        sockets.cut(Failure::aborted);
        handle.reset();
    }
}

std::optional<EnvironmentProxy> environmentProxy() {
    for (const char* variable : {"ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        const std::string url = environmentValue(variable);
        if (url.empty())
            continue;
        const ProxyParts parts = splitProxyUrl(url);
        EnvironmentProxy proxy;
        proxy.variable = variable;
        proxy.name = parts.scheme + "://" + parts.hostAndPort;
        proxy.accountNeedsEscaping = parts.account.find_first_of("/?#@") != std::string::npos;
        return proxy;
    }
    return std::nullopt;
}
