#pragma once

#include <optional>
#include <string>
#include <string_view>

// The proxy that the environment names for FTP: the first of ftp_proxy,
// FTP_PROXY, all_proxy, ALL_PROXY that is set and not empty. The transfer
// hands libcurl this choice, so a reason names the proxy it went through.
struct EnvironmentProxy {
    std::string variable;
    std::string url;     // as the variable holds it, its account included: for libcurl alone
    std::string scheme;  // lower case; http when the URL names none
    std::string account; // user[:password] as written, or ""
    std::string name;    // scheme, host and port only, for failure reasons
    // A /, ?, # or @ in the account, where libcurl reads URL syntax: it would
    // take part of the password for the proxy's name.
    bool accountNeedsEscaping = false;
    // no_proxy (or NO_PROXY) covers the server: the transfer goes direct.
    bool bypassed = false;
};

// The environment's proxy for `host` (a bare name, an IPv4 address or a
// bracketed IPv6 one), or none.
std::optional<EnvironmentProxy> environmentProxy(std::string_view host);

// Whether a no_proxy list keeps `host` away from the proxy: "*" covers every
// host; otherwise the list holds names, each also covering its subdomains (a
// leading dot allowed), IP addresses and ranges such as 10.0.0.0/8, separated
// by commas or blanks.
bool noProxyCovers(std::string_view host, std::string_view list);

// Only these kinds of proxy can carry FTP as a tunnel.
bool tunnelsFtp(std::string_view scheme);
