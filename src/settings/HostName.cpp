#include "settings/HostName.h"

#include <arpa/inet.h>
#include <string>

#include "core/TerminalText.h"

namespace {

bool isLabelByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool isDnsName(std::string_view host) {
    if (host.empty() || host.size() > 253)
        return false;
    if (host.back() == '.')
        host.remove_suffix(1); // a fully qualified name may end in a dot
    std::size_t start = 0;
    while (start <= host.size()) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label = host.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            if (!isLabelByte(c))
                return false;
        }
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
    return false;
}

bool isIpv6Literal(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string text(host);
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

} // namespace

bool isBareHost(std::string_view host) {
    // inet_pton reads a C string: a NUL would hide whatever follows it.
    if (!isFreeOfControlBytes(host))
        return false;
    return isDnsName(host) || isIpv6Literal(host);
}
