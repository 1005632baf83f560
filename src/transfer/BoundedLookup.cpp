#include "transfer/BoundedLookup.h"

#include <algorithm>
#include <arpa/inet.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// How often a wait looks whether the lookup was given up.
constexpr std::chrono::milliseconds waitSlice{100};

// One getaddrinfo_a request; glibc writes into it until the lookup ends.
struct Lookup {
    std::string name;
    addrinfo hints{};
    gaicb request{};

    explicit Lookup(std::string host)
        : name(std::move(host)) {
        // As libcurl asks: every family, stream sockets, no AI_ADDRCONFIG (it
        // drops the loopback addresses of a host with no other address).
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        request.ar_name = name.c_str();
        request.ar_request = &hints;
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;
    ~Lookup() {
        if (request.ar_result)
            ::freeaddrinfo(request.ar_result);
    }
};

// Lookups given up while glibc still ran them. They stay reachable here (never
// destroyed, not even at exit, where a running lookup may still write into
// one) and are freed by a later lookup once they have ended.
class AbandonedLookups {
public:
    void keep(std::unique_ptr<Lookup> lookup) {
        std::lock_guard lock(mutex_);
        lookups_.push_back(std::move(lookup));
    }
    void freeEnded() {
        std::lock_guard lock(mutex_);
        std::erase_if(lookups_, [](const std::unique_ptr<Lookup>& lookup) {
            return ::gai_error(&lookup->request) != EAI_INPROGRESS;
        });
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Lookup>> lookups_;
};

AbandonedLookups& abandoned() {
    static auto* lookups = new AbandonedLookups;
    return *lookups;
}

std::string numeric(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = nullptr;
    if (address->sa_family == AF_INET)
        bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    else if (address->sa_family == AF_INET6)
        bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (!bytes || !::inet_ntop(address->sa_family, bytes, text, sizeof text))
        return {};
    return text;
}

std::vector<std::string> addressesOf(const addrinfo* list) {
    std::vector<std::string> addresses;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        std::string text = entry->ai_addr ? numeric(entry->ai_addr) : std::string();
        if (!text.empty() && std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.push_back(std::move(text));
    }
    return addresses;
}

std::string unbracketed(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

} // namespace

bool isAddressLiteral(const std::string& host) {
    const std::string bare = unbracketed(host);
    unsigned char bytes[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, bare.c_str(), bytes) == 1 ||
           ::inet_pton(AF_INET6, bare.c_str(), bytes) == 1;
}

HostAddresses lookUpHost(const std::string& host, std::chrono::steady_clock::time_point deadline,
                         const std::function<bool()>& givenUp) {
    if (isAddressLiteral(host))
        return {Status::ok(), {unbracketed(host)}};

    abandoned().freeEnded();
    auto lookup = std::make_unique<Lookup>(host);
    gaicb* requests[] = {&lookup->request};
    if (const int error = ::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr); error != 0)
        return {Status::failed(Failure::noConnection,
                               "cannot look up the name " + host + ": " + ::gai_strerror(error)),
                {}};

    const gaicb* waited[] = {&lookup->request};
    int outcome = EAI_INPROGRESS;
    while ((outcome = ::gai_error(&lookup->request)) == EAI_INPROGRESS) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || givenUp())
            break;
        const auto slice = std::min<std::chrono::nanoseconds>(deadline - now, waitSlice);
        const timespec timeout{0, static_cast<long>(slice.count())};
        (void)::gai_suspend(waited, 1, &timeout); // ends early, or with a signal: asked again
    }

    if (outcome == EAI_INPROGRESS) {
        const bool byDeadline = std::chrono::steady_clock::now() >= deadline;
        // A lookup already running cannot be cancelled; nothing waits for it.
        if (::gai_cancel(&lookup->request) == EAI_NOTCANCELED)
            abandoned().keep(std::move(lookup));
        if (byDeadline)
            return {Status::failed(Failure::timedOut,
                                   "the name lookup of " + host +
                                       " did not finish within the request time-out"),
                    {}};
        return {Status::failed(Failure::aborted, "the name lookup of " + host + " was given up"),
                {}};
    }
    if (outcome != 0)
        return {Status::failed(Failure::noConnection,
                               "cannot look up the name " + host + ": " + ::gai_strerror(outcome)),
                {}};
    std::vector<std::string> addresses = addressesOf(lookup->request.ar_result);
    if (addresses.empty())
        return {Status::failed(Failure::noConnection, "the name " + host + " has no IP address"),
                {}};
    return {Status::ok(), std::move(addresses)};
}
