// The verdict of a fetch whose server name goes to a name server of the test's
// making: one that never answers, one that knows no name, one that answers
// (for some cases each query only once). Each case runs fetch_version_once in a network namespace
// of its own whose resolver asks 127.0.0.1 (tests/network/name_server.py) and waits long there; ip
// netns exec puts /etc/netns/NAME/resolv.conf in place.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/Failure.h"
#include "network/NetworkLink.h"
#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"

namespace {

using test_rows::PrintTo;

constexpr int timeoutSeconds = 3;
// Not a speed limit: past the request time-out and the start of the processes
// the verdict is simply missing.
constexpr std::chrono::seconds verdictBound{timeoutSeconds + 10};

const std::string password = "Lookup-secret";

bool rootIsMountPoint() {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (fields >> id >> parent >> device >> root >> mountPoint && mountPoint == "/")
            return true;
    }
    return false;
}

std::string missingNamespacePrerequisite() {
    if (::geteuid() != 0)
        return "needs root to create network namespaces";
    if (findProgram("ip").empty())
        return "needs ip (Debian package iproute2)";
    if (!rootIsMountPoint())
        return "needs / to be a mount point, which ip netns exec remounts (not so in a chroot)";
    return {};
}

std::string freshName() {
    static int counter = 0;
    return "nuvexnet-" + std::to_string(::getpid()) + "-lookup" + std::to_string(++counter);
}

// /etc/netns/NAME/resolv.conf, which ip netns exec mounts over the system's
// for whatever runs in namespace NAME: the resolver asks 127.0.0.1 only and
// gives each of five tries 30 s.
class ResolverConfiguration {
public:
    explicit ResolverConfiguration(const std::string& namespaceName)
        : folder_(std::filesystem::path("/etc/netns") / namespaceName) {
        std::filesystem::create_directories(folder_);
        writeFile(folder_ / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    }
    ~ResolverConfiguration() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        std::filesystem::remove(folder_.parent_path(), ignored); // only when empty
    }
    ResolverConfiguration(const ResolverConfiguration&) = delete;
    ResolverConfiguration& operator=(const ResolverConfiguration&) = delete;

private:
    std::filesystem::path folder_;
};

// A named network namespace, which ip netns exec can put a resolver
// configuration of its own into.
class NamedNamespace {
public:
    NamedNamespace(std::string ip, std::string name)
        : ip_(std::move(ip))
        , name_(std::move(name)) {
        if (Status added = runProgram({ip_, "netns", "add", name_}); !added)
            throw std::runtime_error(added.reason());
    }
    ~NamedNamespace() { (void)runProgram({ip_, "netns", "delete", name_}); }
    NamedNamespace(const NamedNamespace&) = delete;
    NamedNamespace& operator=(const NamedNamespace&) = delete;

    const std::string& name() const { return name_; }

private:
    std::string ip_;
    std::string name_;
};

// A network namespace with loopback only and that resolver configuration.
class ResolverNamespace {
public:
    ResolverNamespace()
        : ip_(findProgram("ip"))
        , network_(ip_, freshName())
        , configuration_(network_.name()) {
        if (Status up = runProgram({ip_, "-n", network_.name(), "link", "set", "lo", "up"}); !up)
            throw std::runtime_error(up.reason());
    }

    // `argv` run inside.
    std::vector<std::string> inside(const std::vector<std::string>& argv) const {
        std::vector<std::string> command{ip_, "netns", "exec", network_.name()};
        command.insert(command.end(), argv.begin(), argv.end());
        return command;
    }

private:
    std::string ip_;
    NamedNamespace network_;
    ResolverConfiguration configuration_;
};

// Its name server, FTP server and proxy run inside it, as the fetch does.
class InResolverNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = missingNamespacePrerequisite(); !missing.empty())
            GTEST_SKIP() << missing;
        try {
            namespace_.emplace();
        } catch (const std::exception& error) {
            GTEST_SKIP() << "cannot make a network namespace: " << error.what();
        }
        std::filesystem::create_directories(work());
    }

    void startNameServer(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{NUVEX_PYTHON, NUVEX_NAME_SERVER};
        command.insert(command.end(), arguments.begin(), arguments.end());
        names_.emplace(namespace_->inside(command));
    }

    // Account "good" holds version 6.8.
    int startFtpServer() {
        const std::filesystem::path root = directory_.path() / "root";
        std::filesystem::create_directories(root / "good" / "public_html");
        writeFile(root / "good" / "public_html" / "version.ver", "6.8\r\n");
        ftp_.emplace(namespace_->inside(
            {NUVEX_PYTHON, NUVEX_FTP_SERVER, "--root", root.string(), "--password", password}));
        return ftp_->port();
    }

    // A proxy for `scheme`, http (tests/transfer/http_proxy.py, tunnelling) or
    // socks5 (tests/network/socks5_proxy.py, also for socks5h); what it was
    // asked for goes to proxyLog().
    int startProxy(const std::string& scheme) {
        std::filesystem::create_directories(proxyLogs());
        if (scheme == "http") {
            proxyLog_ = proxyLogs() / "requests.log";
            proxy_.emplace(namespace_->inside({NUVEX_PYTHON, NUVEX_HTTP_PROXY, "--mode", "tunnel",
                                               "--log-dir", proxyLogs().string()}));
        } else {
            proxyLog_ = proxyLogs() / "socks.log";
            proxy_.emplace(namespace_->inside(
                {NUVEX_PYTHON, NUVEX_SOCKS5_PROXY, "--log", proxyLog_.string()}));
        }
        return proxy_->port();
    }
    std::string proxyLog() const { return readFile(proxyLog_); }

    // fetch_version_once inside, in work(); `arguments` follow the host.
    FinishedProcess fetch(const std::vector<std::string>& arguments, ChildProcess::Options options,
                          std::chrono::seconds bound) const {
        std::vector<std::string> driver{NUVEX_FETCH_ONCE};
        driver.insert(driver.end(), arguments.begin(), arguments.end());
        const std::vector<std::string> command = namespace_->inside(driver);
        options.arguments.assign(command.begin() + 1, command.end());
        options.workingDirectory = work();
        return runToEnd(command.front(), options, bound);
    }

    std::filesystem::path work() const { return directory_.path() / "bot"; }

private:
    std::filesystem::path proxyLogs() const { return directory_.path() / "proxy"; }

    std::optional<ResolverNamespace> namespace_;
    TemporaryDirectory directory_;
    std::optional<ScriptServer> names_;
    std::optional<ScriptServer> ftp_;
    std::optional<ScriptServer> proxy_;
    std::filesystem::path proxyLog_;
};

struct LookupCase {
    const char* name;
    std::vector<std::string> nameServer; // name_server.py's arguments
    std::string host;
    std::string proxyScheme; // empty: no proxy
    std::string proxyHost;
    Failure kind;
    std::string reasonHolds;
    std::string proxyWasAsked{}; // in its log
};

class NameLookup : public InResolverNamespace, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(NameLookup, verdictComesWithinTheRequestTimeout) {
    const LookupCase& row = GetParam();
    startNameServer(row.nameServer);
    const int port = startFtpServer();
    ChildProcess::Options options;
    if (!row.proxyScheme.empty()) {
        const int proxyPort = startProxy(row.proxyScheme == "http" ? "http" : "socks5");
        options.unsetEnvironment = {"no_proxy", "NO_PROXY"};
        options.setEnvironment = {{"ftp_proxy", row.proxyScheme + "://" + row.proxyHost + ":" +
                                                    std::to_string(proxyPort)}};
    }
    const FinishedProcess finished =
        fetch({row.host, std::to_string(port), "good", password, std::to_string(timeoutSeconds)},
              options, verdictBound);

    ASSERT_TRUE(finished.status) << "no verdict within " << verdictBound.count()
                                 << " s for a request time-out of " << timeoutSeconds << " s";
    // 1 for a verdict of failure; anything else is a crash or a sanitizer's report.
    EXPECT_EQ(*finished.status, row.kind == Failure::none ? 0 : 1) << finished.errors;
    std::istringstream output(finished.output);
    std::string kind, reason;
    std::getline(output, kind);
    std::getline(output, reason);
    ASSERT_EQ(kind, std::to_string(static_cast<int>(row.kind))) << reason << "\n"
                                                                << finished.errors;
    EXPECT_NE(reason.find(row.reasonHolds), std::string::npos) << reason;
    if (row.kind == Failure::none) {
        EXPECT_EQ(readFile(work() / "newestversion.ver"), "6.8\r\n");
    }
    if (!row.proxyWasAsked.empty()) {
        EXPECT_NE(proxyLog().find(row.proxyWasAsked), std::string::npos) << proxyLog();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NameLookup,
    ::testing::Values(
        LookupCase{"nameServerNeverAnswers",
                   {"silent"},
                   "ftp.example.org",
                   "",
                   "",
                   Failure::timedOut,
                   "at ftp.example.org (Resolving timed out"},
        LookupCase{"nameIsUnknown",
                   {"unknown"},
                   "no-such-host.example.org",
                   "",
                   "",
                   Failure::noConnection,
                   "Could not resolve host: no-such-host.example.org"},
        // The name is looked up once: asking again would get no answer.
        LookupCase{
            "nameAnsweredOnce", {"once", "127.0.0.1"}, "ftp.nuvex.test", "", "", Failure::none, ""},
        // Through a tunnel the server's name is the proxy's to look up.
        LookupCase{"nameGoesToTheHttpProxy",
                   {"silent"},
                   "ftp.example.org",
                   "http",
                   "127.0.0.1",
                   Failure::none,
                   "",
                   "CONNECT ftp.example.org:"},
        LookupCase{"nameGoesToTheSocks5hProxy",
                   {"silent"},
                   "ftp.example.org",
                   "socks5h",
                   "127.0.0.1",
                   Failure::none,
                   "",
                   "name ftp.example.org:"},
        // libcurl looks the name up again for each data connection, at
        // another port: this name server answers every time.
        LookupCase{"socks5ProxyGetsTheAddressLookedUp",
                   {"answer", "127.0.0.1"},
                   "ftp.nuvex.test",
                   "socks5",
                   "127.0.0.1",
                   Failure::none,
                   "",
                   "address 127.0.0.1:"},
        LookupCase{"proxyNameAnsweredOnce",
                   {"once", "127.0.0.1"},
                   "ftp.example.org",
                   "http",
                   "proxy.nuvex.test",
                   Failure::none,
                   "",
                   "CONNECT ftp.example.org:"},
        LookupCase{"proxyNameNeverAnswered",
                   {"silent"},
                   "ftp.example.org",
                   "http",
                   "proxy.nuvex.test",
                   Failure::timedOut,
                   "via proxy http://proxy.nuvex.test"}),
    RowName());

// A window closed in the middle of a check drops its transfer: the lookup that
// never ends is left behind, and the process ends long before the time-out.
TEST_F(InResolverNamespace, droppedTransferEndsWithoutWaitingForTheLookup) {
    startNameServer({"silent"});
    constexpr int longTimeoutSeconds = 60;
    constexpr std::chrono::seconds bound{10};
    const FinishedProcess finished =
        fetch({"ftp.example.org", "21", "good", password, std::to_string(longTimeoutSeconds), "1"},
              {}, bound);
    ASSERT_TRUE(finished.status) << "the dropped transfer held the process past " << bound.count()
                                 << " s";
    EXPECT_EQ(*finished.status, 1) << finished.errors;
}

} // namespace
