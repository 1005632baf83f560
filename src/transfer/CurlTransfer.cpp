// Every libcurl call of the program lives in this file.
#include "transfer/CurlTransfer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <exception>
#include <future>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "core/OpenFileLimit.h"
#include "core/Secret.h"
#include "core/TerminalText.h"
#include "settings/SettingsFile.h"
#include "transfer/CertificateFile.h"
#include "transfer/SessionOutcome.h"

namespace {

// Once, and only when a transfer is about to start: most runs never check, and
// libcurl's start brings up the TLS library with it.
// libcurl keeps the password, and the PASS command it sends, in buffers of
// its own: each is wiped when libcurl gives it up.
void wipingFree(void* memory) {
    if (memory == nullptr)
        return;
    ::explicit_bzero(memory, ::malloc_usable_size(memory));
    std::free(memory);
}

void* wipingRealloc(void* memory, std::size_t size) {
    if (memory == nullptr)
        return std::malloc(size);
    const std::size_t usable = ::malloc_usable_size(memory);
    if (size != 0 && size <= usable)
        return memory;
    void* moved = std::malloc(size == 0 ? 1 : size);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, memory, std::min(usable, size));
    wipingFree(memory);
    return moved;
}

char* wipingStrdup(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, wipingFree, wipingRealloc,
                             wipingStrdup, std::calloc);
    });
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
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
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
    // Without a proxy the data connection's address is the control
    // connection's own, in digits: reading it fails only when libcurl gets
    // no memory for it.
    case CURLE_FTP_CANT_GET_HOST:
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
    case Failure::serverClosed:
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
    const char* scheme = request.tls == TlsMode::implicit ? "ftps://" : "ftp://";
    return scheme + request.host + ":" + std::to_string(request.port) + "/" +
           escapedPath(handle, request.remotePath);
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

// A reply's first line: a three-digit code, then a blank, or a hyphen when
// more lines follow.
bool opensAReply(std::string_view line) {
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2])) &&
           (line.size() == 3 || line[3] == ' ' || line[3] == '-');
}

// A reply of many lines is kept up to this many bytes, more than is quoted.
constexpr std::size_t maxKeptReply = 4096;

// What the session saw: the server's last reply before the goodbye, its lines
// joined, its words for why it refused, kept masked and printable, since a
// hostile server may echo the password or send terminal escapes; and the last
// command that went out.
struct SessionLog {
    SessionLog() = default;
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;
    ~SessionLog() {
        for (std::string& secret : secrets)
            wipe(secret);
    }

    std::vector<std::string> secrets;
    std::string reply = {};     // the reply being read, as the server sent it
    std::string replyCode = {}; // of a reply whose last line is still to come
    std::string lastReply = {};
    std::string lastCommand = {}; // its verb
    bool sawReply = false;        // the server's greeting, or any reply after it
    bool saidGoodbye = false;
};

void noteReplyLine(SessionLog& log, std::string_view line) {
    if (log.replyCode.empty()) {
        log.reply.assign(line);
        if (opensAReply(line)) {
            log.sawReply = true;
            if (line.size() > 3 && line[3] == '-') {
                log.replyCode.assign(line.substr(0, 3));
                log.reply[3] = ' ';
            }
        }
    } else {
        const bool coded = line.size() >= 4 && line.substr(0, 3) == log.replyCode &&
                           (line[3] == ' ' || line[3] == '-');
        if (coded && line[3] == ' ')
            log.replyCode.clear();
        if (coded)
            line.remove_prefix(4);
        if (log.reply.size() < maxKeptReply)
            log.reply += " " + std::string(line.substr(0, maxKeptReply));
    }
    log.lastReply = terminalLine(withSecretsMasked(log.reply, log.secrets), maxQuotedReply);
}

void recordSessionLine(curl_infotype type, char* data, size_t size, void* userData) {
    auto& log = *static_cast<SessionLog*>(userData);
    std::string_view line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (type == CURLINFO_HEADER_OUT && !log.saidGoodbye) {
        log.lastCommand.assign(line.substr(0, line.find(' ')));
        log.saidGoodbye = log.lastCommand == "QUIT";
    }
    if (type != CURLINFO_HEADER_IN || log.saidGoodbye || line.empty())
        return;
    noteReplyLine(log, line);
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

// libcurl's words for a certificate of another name than the host's: the
// name is given only where the certificate has no alternative names.
void noteNameMismatch(SessionOutcome& outcome, const std::string& detail) {
    constexpr std::string_view named = "certificate subject name '";
    if (detail.find("no alternative certificate subject name matches") != std::string::npos) {
        outcome.certificateNameMismatch = true;
        return;
    }
    const std::size_t start = detail.find(named);
    if (start == std::string::npos ||
        detail.find("does not match target host name") == std::string::npos)
        return;
    outcome.certificateNameMismatch = true;
    const std::size_t nameStart = start + named.size();
    const std::size_t end = detail.find('\'', nameStart);
    if (end != std::string::npos)
        outcome.certificateName = terminalLine(detail.substr(nameStart, end - nameStart));
}

// The reply to the last command refused it (4xx or 5xx).
bool refusedLastCommand(const SessionLog& log, std::initializer_list<std::string_view> verbs) {
    return std::find(verbs.begin(), verbs.end(), log.lastCommand) != verbs.end() &&
           !log.lastReply.empty() && (log.lastReply[0] == '4' || log.lastReply[0] == '5');
}

// A proxy that cannot serve this transfer, refused before a connection.
SessionOutcome proxyRefused(std::string detail, std::string fix = {}) {
    SessionOutcome outcome{Failure::noConnection, std::move(detail)};
    outcome.viaProxy = true;
    outcome.fix = std::move(fix);
    return outcome;
}

// libcurl 7.87 and 7.88 leave an active data connection unencrypted on their
// side after PROT P, so the transfer waits for a time-out; 8.0.0 mended it.
std::string activeTlsFault() {
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    if (version->version_num < 0x075700 || version->version_num >= 0x080000)
        return {};
    return version->version;
}

// What stops the transfer before a connection is made, if anything; else
// the CA file's bytes in `certificates`.
std::optional<SessionOutcome> refusalBeforeConnecting(const FtpDownloadRequest& request,
                                                      std::string& certificates) {
    // The proxy was chosen once for this server; libcurl is told, so it reads
    // no proxy variable itself.
    if (request.proxy && !request.proxy->bypassed) {
        if (!tunnelsFtp(request.proxy->scheme))
            return proxyRefused("only HTTP, HTTPS and SOCKS proxies can tunnel FTP");
        // The server would connect back to the proxy's side of the tunnel.
        if (request.dataMode == DataMode::active)
            return proxyRefused("an active data connection cannot go through a proxy",
                                std::string("set Mode = passive in ") + updateSourceSettingsFile +
                                    ", or name the server in no_proxy");
    }
    if (request.tls == TlsMode::off)
        return std::nullopt;
    if (const std::string faulty = activeTlsFault();
        request.dataMode == DataMode::active && !faulty.empty()) {
        SessionOutcome outcome{Failure::settings, ""};
        outcome.ownReason =
            std::string(updateSourceSettingsFile) + ": Mode = active does not work with Tls = " +
            (request.tls == TlsMode::implicit ? "implicit" : "required") + " on libcurl " + faulty +
            ": its versions 7.87 and 7.88 do not encrypt an active data connection, and the "
            "transfer hangs; set Mode = passive, or run the program with libcurl 8.0.0 or newer";
        return outcome;
    }
    // Read here, without waiting on a FIFO or device, and handed to libcurl
    // whole: the TLS library would open the name itself and block on one.
    if (!request.caFile.empty()) {
        Result<std::string> read = readCertificateFile(request.caFile, request.password.view());
        if (!read) {
            SessionOutcome outcome{read.status().kind(), ""};
            outcome.ownReason = read.status().reason();
            return outcome;
        }
        certificates = std::move(*read);
    }
    return std::nullopt;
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
    const long replyWaitSeconds = static_cast<long>(serverReplyWait.count());

    const bool viaProxy = request.proxy && !request.proxy->bypassed;
    std::string certificates;
    if (std::optional<SessionOutcome> refused = refusalBeforeConnecting(request, certificates))
        return *refused;

    char errorText[CURL_ERROR_SIZE] = {};
    WriteTarget target{sink, request.maxBytes};
    SessionLog log;
    addSecrets(log.secrets, {std::string(request.password.view())});
    if (request.proxy)
        addSecrets(log.secrets, accountPieces(curl, request.proxy->account));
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
    set(CURLOPT_PROTOCOLS_STR, request.tls == TlsMode::implicit ? "ftps" : "ftp");
    set(CURLOPT_USERNAME, request.userName.c_str());
    set(CURLOPT_PASSWORD, request.password.c_str());
    // "" for none; an empty exception list, as the choice already weighed
    // no_proxy. A proxy only ever carries a tunnel: FTP over HTTP would hand
    // it the account and let it answer for the server.
    set(CURLOPT_PROXY, viaProxy ? request.proxy->url.c_str() : "");
    set(CURLOPT_NOPROXY, "");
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
    set(CURLOPT_SERVER_RESPONSE_TIMEOUT, std::min(leftSeconds, replyWaitSeconds));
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
    if (request.dataMode == DataMode::active) {
        // EPRT (or PORT) with the control connection's own address, any port.
        set(CURLOPT_FTPPORT, "-");
        set(CURLOPT_ACCEPTTIMEOUT_MS, std::min(leftMs, replyWaitSeconds * 1000));
    }
    if (request.tls != TlsMode::off) {
        set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        if (!request.caFile.empty()) {
            curl_blob blob{certificates.data(), certificates.size(), CURL_BLOB_COPY};
            set(CURLOPT_CAINFO_BLOB, &blob);
            // Instead of the system's certificates, not beside them.
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
    }
    if (code != CURLE_OK)
        return {Failure::other, curl_easy_strerror(code)};

    code = curl_easy_perform(curl);
    curl_off_t connectedAfter = 0;
    const bool connected =
        curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectedAfter) == CURLE_OK &&
        connectedAfter > 0;
    if (target.tooLarge)
        return {Failure::tooLarge, "more than " + std::to_string(request.maxBytes) + " bytes"};
    if (target.failed)
        return {Failure::localFile, "the local copy took no more"};
    if (code != CURLE_OK && sockets.isCut()) {
        const Failure reason = sockets.cutReason();
        SessionOutcome outcome{reason,
                               reason == Failure::timedOut ? "the request time-out ran out" : ""};
        outcome.noGreeting = reason == Failure::timedOut && connected && !log.sawReply;
        return outcome;
    }
    if (code == CURLE_OK)
        return {};
    if (const int error = sockets.openError(); !openFileLimitText(error).empty()) {
        SessionOutcome outcome{Failure::noConnection,
                               "cannot open a socket: " + std::string(std::strerror(error))};
        outcome.fix = openFileLimitText(error);
        return outcome;
    }
    Failure failure = translate(code);
    std::string detail = errorText[0] ? errorText : curl_easy_strerror(code);
    if (quotesASecret(detail, log.secrets))
        detail = curl_easy_strerror(code);
    long proxyAnswer = 0;
    if (viaProxy && curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &proxyAnswer) == CURLE_OK &&
        proxyAnswer >= 300) {
        failure = Failure::noConnection;
        detail = "the proxy answered the tunnel request with HTTP " + std::to_string(proxyAnswer);
        log.lastReply.clear(); // the proxy's words, not the server's
    }
    // libcurl takes every 421 for a time-out; the server's words say why it
    // ended the session.
    if (code == CURLE_OPERATION_TIMEDOUT && log.lastReply.starts_with("421")) {
        failure = Failure::serverClosed;
        detail.clear();
    }
    if (code == CURLE_SSL_CACERT_BADFILE && !request.caFile.empty()) {
        SessionOutcome outcome{Failure::settings, ""};
        outcome.ownReason = noCertificateReason(request.caFile, request.password.view(), detail);
        return outcome;
    }
    SessionOutcome result{failure, detail};
    if (isTheServersAnswer(failure))
        result.serverReply = log.lastReply;
    result.viaProxy = viaProxy;
    result.certificateNotTrusted = code == CURLE_PEER_FAILED_VERIFICATION &&
                                   (detail.find("self-signed") != std::string::npos ||
                                    detail.find("issuer certificate") != std::string::npos);
    if (code == CURLE_PEER_FAILED_VERIFICATION)
        noteNameMismatch(result, detail);
    result.noGreeting = code == CURLE_OPERATION_TIMEDOUT && connected && !log.sawReply;
    // libcurl tries PASV once EPSV is refused; on IPv6 it has no PASV to try.
    result.passiveRefused =
        (code == CURLE_FTP_WEIRD_PASV_REPLY || code == CURLE_WEIRD_SERVER_REPLY) &&
        refusedLastCommand(log, {"EPSV", "PASV"});
    result.plainTextOnTlsPort = request.tls == TlsMode::implicit &&
                                code == CURLE_SSL_CONNECT_ERROR &&
                                detail.find("wrong version number") != std::string::npos;
    return result;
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
    if (fd < 0) {
        openError_ = errno;
        return fd;
    }
    // Called from libcurl: a socket that cannot be listed is not opened.
    try {
        open_.push_back(fd);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        openError_ = ENOMEM;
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

int SessionSockets::openError() const {
    std::lock_guard lock(mutex_);
    return openError_;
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
