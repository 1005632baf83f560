#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/Status.h"

struct HostAddresses {
    Status status = Status::ok();
    std::vector<std::string> addresses; // numeric, in the resolver's order
};

// The addresses of `host`, looked up by `deadline` at the latest. libcurl
// joins its own resolver thread when a transfer ends, so a name server that
// never answers would hold the verdict for as long as the system's resolver
// options say; this lookup is given up instead when the deadline passes or
// `givenUp` says so (asked a few times a second). A lookup the system cannot
// cancel any more runs on, unwaited for, and is freed once it ends.
// An IP address is returned as it is, without a lookup.
HostAddresses lookUpHost(const std::string& host, std::chrono::steady_clock::time_point deadline,
                         const std::function<bool()>& givenUp);

// Whether `host` is an IP address (an IPv6 one bracketed or not), which needs
// no lookup.
bool isAddressLiteral(const std::string& host);
