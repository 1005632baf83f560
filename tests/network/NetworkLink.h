#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/Status.h"
#include "support/ChildProcess.h"
#include "support/TemporaryDirectory.h"

// Two network namespaces joined by a virtual wire that delays and drops
// packets: the server side is 10.77.0.1/24, the client side 10.77.0.2/24.
// Each side has a VDE switch with a tap device; a wirefilter between the two
// switches shapes the traffic. Nothing changes in the namespace the test
// process started in. Needs root, /dev/net/tun, iproute2, vde2 and nftables.

inline constexpr const char* linkServerAddress = "10.77.0.1";
inline constexpr const char* linkClientAddress = "10.77.0.2";

// The full path of a program on the PATH or in the system folders; empty
// when there is none.
std::string findProgram(const std::string& name);

// Why this machine cannot build a link; empty when it can.
std::string missingLinkPrerequisite();

// Polls `condition` until it holds or `limit` has passed.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// A named network namespace, deleted again with everything in it.
class NetworkNamespace {
public:
    explicit NetworkNamespace(std::string name);
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// Moves the calling thread into a namespace and back again. Threads it starts
// meanwhile, such as a transfer's worker, open their sockets there too.
class EnteredNamespace {
public:
    explicit EnteredNamespace(const NetworkNamespace& target);
    ~EnteredNamespace();
    EnteredNamespace(const EnteredNamespace&) = delete;
    EnteredNamespace& operator=(const EnteredNamespace&) = delete;

private:
    int previous_ = -1;
};

struct LinkShape {
    int delayMs = 0;          // added in each direction
    double lossPercent = 0.0; // of the packets in each direction
};

class NetworkLink {
public:
    // Throws std::runtime_error when a step fails.
    explicit NetworkLink(LinkShape shape);
    ~NetworkLink() = default;
    NetworkLink(const NetworkLink&) = delete;
    NetworkLink& operator=(const NetworkLink&) = delete;

    const NetworkNamespace& serverSide() const { return *server_; }
    const NetworkNamespace& clientSide() const { return *client_; }

    // Drops every packet on the server side's wire from now on, both ways.
    Status partition();

private:
    void build(LinkShape shape);
    std::string helperLogs() const;

    // Torn down in reverse: the wire, the switches, then the namespaces.
    std::optional<NetworkNamespace> server_;
    std::optional<NetworkNamespace> client_;
    TemporaryDirectory sockets_;
    std::optional<ChildProcess> serverSwitch_;
    std::optional<ChildProcess> clientSwitch_;
    std::optional<ChildProcess> wire_;
};

// tests/ftp/ftp_server.py in the link's server namespace, listening on
// linkServerAddress. The accounts behave as in the loopback tests.
class LinkFtpServer {
public:
    LinkFtpServer(const NetworkLink& link, const std::map<std::string, std::string>& versionFiles);
    ~LinkFtpServer() = default;
    LinkFtpServer(const LinkFtpServer&) = delete;
    LinkFtpServer& operator=(const LinkFtpServer&) = delete;

    int port() const { return port_; }
    const std::string& password() const { return password_; }

private:
    TemporaryDirectory directory_;
    std::string password_ = "secret";
    std::optional<ChildProcess> process_;
    int port_ = 0;
};

// Runs a program to its end; fails with its exit status.
Status runProgram(const std::vector<std::string>& argv);
