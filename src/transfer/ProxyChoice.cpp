/*
 * Reads the proxy variables of the environment and works out which proxy a server gets and whether
 * no_proxy keeps the server off it. environmentProxy takes the URL apart by hand, then gives the
 * host and the exception list to noProxyCovers. That decides once whether the host is an address,
 * and so whether the list's tokens are tested as address ranges or as name endings. Nothing is
 * cached: each call reads the environment anew through getenv, so no other thread may change it
 * meanwhile.
 */
#include "transfer/ProxyChoice.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <netinet/in.h>

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values, which a plain char can hold, hence the cast.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lowered(a) == lowered(b);
}

// A variable's value; none when unset or empty, as libcurl reads it.
std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

// An address of either family, as bytes in network order.
struct Address {
    int family = 0;
    // An IPv4 address fills the first four bytes only; the rest stay zero.
    std::array<unsigned char, 16> bytes{};
};

std::optional<Address> parsedAddress(std::string_view text, int family) {
    // inet_pton needs a terminated string, which a token cut from the list is not.
    const std::string copy(text);
    Address address;
    address.family = family;
    if (inet_pton(family, copy.c_str(), address.bytes.data()) != 1)
        return std::nullopt;
    return address;
}

// `host` within `network`/`bits`; no bits: the one address.
bool withinRange(const Address& host, std::string_view range) {
    const std::size_t slash = range.find('/');
    const int width = host.family == AF_INET ? 32 : 128;
    int bits = width;
    if (slash != std::string_view::npos) {
        const std::string_view digits = range.substr(slash + 1);
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), bits);
        // The whole suffix must be a number that fits the family: "/8x", "/" and, for IPv4, "/33"
        // cover nothing.
        if (error != std::errc{} || end != digits.data() + digits.size() || bits < 0 ||
            bits > width)
            return false;
        range = range.substr(0, slash);
    }
    // Parsed in the host's own family, so an IPv4 host never matches an IPv6 range, and a name in
    // the list matches no address.
    const std::optional<Address> network = parsedAddress(range, host.family);
    if (!network)
        return false;
    for (int bit = 0; bit < bits; ++bit) {
        const unsigned mask = 0x80u >> (bit % 8);
        if ((host.bytes[bit / 8] & mask) != (network->bytes[bit / 8] & mask))
            return false;
    }
    return true;
}

bool coversName(std::string_view name, std::string_view token) {
    if (token.ends_with('.'))
        token.remove_suffix(1);
    if (token.starts_with('.'))
        token.remove_prefix(1);
    if (token.empty())
        return false;
    if (name.size() == token.size())
        return sameLetters(name, token);
    // The dot before the ending keeps whole labels together: "example.org" covers
    // "ftp.example.org" but not "myexample.org".
    return name.size() > token.size() && name[name.size() - token.size() - 1] == '.' &&
           sameLetters(name.substr(name.size() - token.size()), token);
}

} // namespace

bool tunnelsFtp(std::string_view scheme) {
    static constexpr std::string_view tunnelling[] = {"http",    "https",  "socks4",
                                                      "socks4a", "socks5", "socks5h"};
    // Compares exactly, so the scheme must come in lower case, as environmentProxy leaves it.
    return std::find(std::begin(tunnelling), std::end(tunnelling), scheme) != std::end(tunnelling);
}

bool noProxyCovers(std::string_view host, std::string_view list) {
    // Only a list that is "*" and nothing else; a star among other tokens is compared as a plain
    // name.
    if (list == "*")
        return true;
    std::optional<Address> address;
    if (host.starts_with('[') && host.ends_with(']'))
        address = parsedAddress(host.substr(1, host.size() - 2), AF_INET6);
    else
        address = parsedAddress(host, AF_INET);
    if (!address && host.ends_with('.'))
        host.remove_suffix(1);

    constexpr std::string_view separators = ", \t";
    for (std::size_t start = list.find_first_not_of(separators); start != std::string_view::npos;
         start = list.find_first_not_of(separators, start)) {
        // The last token has no separator after it: npos becomes the list's size, and the next
        // search then ends the loop.
        const std::size_t end = std::min(list.find_first_of(separators, start), list.size());
        const std::string_view token = list.substr(start, end - start);
        start = end;
        if (address ? withinRange(*address, token) : coversName(host, token))
            return true;
    }
    return false;
}

std::optional<EnvironmentProxy> environmentProxy(std::string_view host) {
    // The first variable with a value settles it: later ones are not tried, even when no_proxy
    // covers the host.
    for (const char* variable : {"ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        const std::optional<std::string> url = environmentValue(variable);
        if (!url)
            continue;
        EnvironmentProxy proxy;
        proxy.variable = variable;
        proxy.url = *url;
        std::string_view rest = *url;
        const std::size_t schemeEnd = rest.find("://");
        proxy.scheme =
            schemeEnd == std::string_view::npos ? "http" : lowered(rest.substr(0, schemeEnd));
        if (schemeEnd != std::string_view::npos)
            rest.remove_prefix(schemeEnd + 3);
        // All before the last @ is the account, whatever it holds: a /, ? or #
        // in a password must not make the rest of it pass for the proxy's name.
        if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
            proxy.account = std::string(rest.substr(0, at));
            rest.remove_prefix(at + 1);
        }
        proxy.name = proxy.scheme + "://" + std::string(rest.substr(0, rest.find_first_of("/?#")));
        proxy.accountNeedsEscaping = proxy.account.find_first_of("/?#@") != std::string::npos;
        std::optional<std::string> noProxy = environmentValue("no_proxy");
        if (!noProxy)
            noProxy = environmentValue("NO_PROXY");
        proxy.bypassed = noProxy && noProxyCovers(host, *noProxy);
        return proxy;
    }
    return std::nullopt;
}
