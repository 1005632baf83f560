#pragma once

#include <chrono>
#include <filesystem>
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
// switches shapes the traffic. The namespaces belong to this process alone:
// they are neither named nor mounted, so nothing is left behind however the
// test ends, and nothing changes in the namespace the test process started
// in. Needs CAP_SYS_ADMIN and CAP_NET_ADMIN, /dev/net/tun, iproute2 and vde2.

inline constexpr const char* linkServerAddress = "10.77.0.1";
inline constexpr const char* linkClientAddress = "10.77.0.2";

// The full path of a program on the PATH or in the system folders; empty
// when there is none.
std::string findProgram(const std::string& name);

// Why this machine cannot build a link; empty when it can. Found out once per
// test program, by trying.
const std::string& missingLinkPrerequisite();

// A new network namespace, held by a descriptor: it goes away when that is
// closed and the last process in it has ended.
class NetworkNamespace {
public:
    // Throws std::runtime_error when the namespace cannot be made.
    NetworkNamespace();
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    int descriptor() const { return descriptor_; }

private:
    int descriptor_ = -1;
};

// Moves the calling thread into a namespace and back again. Threads and
// programs it starts meanwhile, such as a transfer's worker or a helper
// daemon, open their sockets there too.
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

// The two sides and their switches, made once per test program; each test
// lays a wire of its own shape between them.
class NetworkLink {
public:
    // Throws std::runtime_error when a step fails.
    NetworkLink();
    ~NetworkLink() = default;
    NetworkLink(const NetworkLink&) = delete;
    NetworkLink& operator=(const NetworkLink&) = delete;

    // The link of this test program, made at the first call; throws when it
    // cannot be made (see missingLinkPrerequisite). Torn down at the end of
    // the test program.
    static NetworkLink& shared();

    const NetworkNamespace& serverSide() const { return server_; }
    const NetworkNamespace& clientSide() const { return client_; }

    // Replaces the wire by one of this shape and waits until packets pass.
    // Throws std::runtime_error when they do not.
    void connect(LinkShape shape);
    // Drops every packet between the sides from now on, both ways: the wire
    // is taken away.
    Status partition();
    void disconnect();

private:
    std::string helperLogs() const;

    // Torn down in reverse: the wire, the switches, then the namespaces.
    NetworkNamespace server_;
    NetworkNamespace client_;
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
