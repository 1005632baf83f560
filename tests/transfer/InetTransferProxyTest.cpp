// The transfer component with a proxy named in the environment, against a fake
// HTTP proxy and a real FTP server on 127.0.0.1: the proxy may carry a tunnel,
// but the FTP dialogue, and TLS when required, run end to end with the server.
#include <algorithm>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "FtpServerSuite.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "transfer/InetTransfer.h"
#include "transfer/ServerVersionRetrieval.h"

namespace {

using test_rows::PrintTo;

const std::string versionFile = "6.8\r\n";

std::string base64(std::string_view bytes) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned value = 0;
        for (std::size_t k = 0; k < 3; ++k)
            value = value << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? digits[(value >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// Clears the proxy variables for one test and puts the old values back after.
class ProxyEnvironment : public ScopedEnvironment {
public:
    ProxyEnvironment() {
        for (const char* name :
             {"ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unset(name);
    }
};

// tests/transfer/http_proxy.py: records every byte it receives.
class HttpProxy {
public:
    explicit HttpProxy(const char* mode)
        : server_({NUVEX_PYTHON, NUVEX_HTTP_PROXY, "--mode", mode, "--log-dir",
                   directory_.path().string()}) {}

    int port() const { return server_.port(); }
    // The request heads, CONNECT lines and headers.
    std::string requests() const { return readFile(directory_.path() / "requests.log"); }
    // Everything, tunnelled bytes included.
    std::string received() const { return readFile(directory_.path() / "received.log"); }

private:
    TemporaryDirectory directory_;
    ScriptServer server_;
};

struct ProxyCase {
    const char* name;
    const char* variable;
    const char* mode;        // what the proxy does with CONNECT
    const char* credentials; // the proxy's own account in its URL, or ""
    bool tls;
    const char* noProxy; // or nullptr
    const char* noProxyVariable;
    enum class Expect { tunnel, direct, refused } expect;
};

class EnvironmentProxy : public FtpServerSuite, public ::testing::WithParamInterface<ProxyCase> {
protected:
    static void SetUpTestSuite() {
        FtpServer::Options options;
        options.versionFiles["good"] = versionFile;
        start(plain, options);
        options.tls = true;
        options.tlsOnly = true;
        start(tls, options);
    }

    static inline FtpServer* plain = nullptr;
    static inline FtpServer* tls = nullptr;

    ProxyEnvironment environment_;
};

TEST_P(EnvironmentProxy, carriesOnlyATunnelAndNeverTheAccount) {
    const ProxyCase& row = GetParam();
    HttpProxy proxy(row.mode);
    const std::string proxyName = "http://127.0.0.1:" + std::to_string(proxy.port());
    environment_.set(row.variable, "http://" + std::string(row.credentials) +
                                       "127.0.0.1:" + std::to_string(proxy.port()));
    if (row.noProxy)
        environment_.set(row.noProxyVariable, row.noProxy);
    FtpServer& server = row.tls ? *tls : *plain;
    const int connectionsBefore = server.connectionCount();

    InetTransfer Inet1;
    ASSERT_TRUE(Inet1.setRequestTimeout(10));
    ASSERT_TRUE(Inet1.setRemotePort(server.port()));
    ASSERT_TRUE(Inet1.setURL("127.0.0.1"));
    ASSERT_TRUE(Inet1.setUserName("good"));
    ASSERT_TRUE(Inet1.setPassword(server.password()));
    if (row.tls) {
        ASSERT_TRUE(Inet1.setTls(TlsMode::required));
        ASSERT_TRUE(Inet1.setCaFile(server.certificate().string()));
    }
    ASSERT_TRUE(Inet1.Execute(serverVersionGet));
    const Status closed = closeTransfer(Inet1);

    // Never FTP over HTTP: no URL, no account, in any request to the proxy.
    const std::string requests = proxy.requests();
    const std::string account = "good:" + server.password();
    EXPECT_EQ(requests.find("ftp://"), std::string::npos) << requests;
    EXPECT_EQ(requests.find(server.password()), std::string::npos) << requests;
    EXPECT_EQ(requests.find(base64(account)), std::string::npos) << requests;
    for (std::size_t head = 0; head < requests.size();) {
        EXPECT_EQ(requests.compare(head, 8, "CONNECT "), 0) << requests.substr(head);
        const std::size_t end = requests.find("\r\n\r\n", head);
        head = end == std::string::npos ? requests.size() : end + 4;
    }
    // Through an encrypted tunnel the proxy sees no password at all.
    if (row.tls) {
        EXPECT_EQ(proxy.received().find(server.password()), std::string::npos);
        EXPECT_EQ(proxy.received().find(base64(account)), std::string::npos);
    }

    switch (row.expect) {
    case ProxyCase::Expect::tunnel:
        ASSERT_TRUE(closed) << closed.reason();
        EXPECT_EQ(readFile("newestversion.ver"), versionFile);
        EXPECT_EQ(requests.rfind("CONNECT 127.0.0.1:" + std::to_string(server.port()) + " ", 0), 0u)
            << requests;
        EXPECT_GT(server.connectionCount(), connectionsBefore);
        break;
    case ProxyCase::Expect::direct:
        ASSERT_TRUE(closed) << closed.reason();
        EXPECT_EQ(readFile("newestversion.ver"), versionFile);
        EXPECT_EQ(proxy.received(), "");
        break;
    case ProxyCase::Expect::refused:
        ASSERT_FALSE(closed);
        EXPECT_NE(closed.reason().find("no connection to the server at 127.0.0.1 via proxy " +
                                       proxyName + " from " + row.variable +
                                       " (the proxy answered the tunnel request "
                                       "with HTTP 403)"),
                  std::string::npos)
            << closed.reason();
        EXPECT_EQ(closed.reason().find("puser"), std::string::npos) << closed.reason();
        EXPECT_EQ(closed.reason().find("ppass"), std::string::npos) << closed.reason();
        EXPECT_EQ(closed.reason().find(server.password()), std::string::npos) << closed.reason();
        EXPECT_EQ(server.connectionCount(), connectionsBefore);
        EXPECT_EQ(listDirectory("."), "");
        break;
    }
}

using Expect = ProxyCase::Expect;

INSTANTIATE_TEST_SUITE_P(
    EnvironmentProxy, EnvironmentProxy,
    ::testing::Values(ProxyCase{"ftpProxyTunnels", "ftp_proxy", "tunnel", "", false, nullptr,
                                nullptr, Expect::tunnel},
                      ProxyCase{"upperCaseFtpProxyTunnels", "FTP_PROXY", "tunnel", "", false,
                                nullptr, nullptr, Expect::tunnel},
                      ProxyCase{"allProxyTunnelsTls", "all_proxy", "tunnel", "", true, nullptr,
                                nullptr, Expect::tunnel},
                      ProxyCase{"proxyWithItsOwnAccountTunnelsTls", "ALL_PROXY", "tunnel",
                                "puser:ppass@", true, nullptr, nullptr, Expect::tunnel},
                      // Written as the refusal of an unparsable account asks.
                      ProxyCase{"percentEncodedAccountTunnels", "ftp_proxy", "tunnel",
                                "puser:Kq7%2FWx9%40@", false, nullptr, nullptr, Expect::tunnel},
                      ProxyCase{"refusedTunnelFails", "ftp_proxy", "refuse", "", false, nullptr,
                                nullptr, Expect::refused},
                      ProxyCase{"refusedTunnelFailsTls", "all_proxy", "refuse", "", true, nullptr,
                                nullptr, Expect::refused},
                      ProxyCase{"proxyAccountStaysOutOfTheReason", "ftp_proxy", "refuse",
                                "puser:ppass@", false, nullptr, nullptr, Expect::refused},
                      ProxyCase{"noProxyNamesTheServer", "ftp_proxy", "tunnel", "", false,
                                "localhost, 127.0.0.1", "no_proxy", Expect::direct},
                      ProxyCase{"noProxyRangeHoldsTheServer", "ftp_proxy", "tunnel", "", true,
                                "10.0.0.0/8,127.0.0.0/8", "no_proxy", Expect::direct},
                      ProxyCase{"noProxyStar", "all_proxy", "tunnel", "", false, "*", "no_proxy",
                                Expect::direct},
                      ProxyCase{"upperCaseNoProxy", "ftp_proxy", "tunnel", "", false, "127.0.0.1",
                                "NO_PROXY", Expect::direct},
                      ProxyCase{"noProxyNamingOthersTunnels", "ftp_proxy", "tunnel", "", false,
                                "example.org, 10.0.0.0/8, ::1", "no_proxy", Expect::tunnel}),
    RowName());

} // namespace

namespace {

// A check that must fail at the proxy, before any server is reached: nothing
// listens where it would go.
class UnusableProxy : public ::testing::Test {
protected:
    // The proxy is read from the environment at the GET, so a test names it
    // after this.
    void SetUp() override {
        ASSERT_TRUE(Inet1.setRequestTimeout(10));
        ASSERT_TRUE(Inet1.setRemotePort(unusedLoopbackPort()));
        ASSERT_TRUE(Inet1.setURL("127.0.0.1"));
        ASSERT_TRUE(Inet1.setUserName("good"));
        ASSERT_TRUE(Inet1.setPassword("secret"));
    }

    // The GET and its Close, as one outcome.
    Status check() {
        Status status = Inet1.Execute(serverVersionGet);
        if (status)
            status = closeTransfer(Inet1);
        return status;
    }

    ProxyEnvironment environment_;
    TemporaryDirectory directory_;
    WorkingDirectory workingDirectory_{directory_.path()};
    InetTransfer Inet1;
};

class EnvironmentProxyGateway : public UnusableProxy {};

// An FTP gateway would log in to the server itself, with the account.
TEST_F(EnvironmentProxyGateway, aProxyThatCannotTunnelFailsTheCheck) {
    const int gatewayPort = unusedLoopbackPort();
    environment_.set("ftp_proxy", "ftp://puser:ppass@127.0.0.1:" + std::to_string(gatewayPort));
    const Status status = check();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.kind(), Failure::noConnection) << status.reason();
    EXPECT_NE(status.reason().find("via proxy ftp://127.0.0.1:" + std::to_string(gatewayPort) +
                                   " from ftp_proxy (only HTTP, HTTPS and SOCKS proxies can "
                                   "tunnel FTP)"),
              std::string::npos)
        << status.reason();
    EXPECT_EQ(status.reason().find("puser"), std::string::npos) << status.reason();
    EXPECT_EQ(status.reason().find("ppass"), std::string::npos) << status.reason();
    EXPECT_EQ(listDirectory("."), "");
    EXPECT_TRUE(closeTransfer(Inet1));
}

// The server would connect back to the proxy's end of the tunnel.
TEST_F(EnvironmentProxyGateway, anActiveDataConnectionCannotGoThroughAProxy) {
    HttpProxy proxy("tunnel");
    const std::string proxyName = "http://127.0.0.1:" + std::to_string(proxy.port());
    environment_.set("ftp_proxy", proxyName);
    ASSERT_TRUE(Inet1.setDataMode(DataMode::active));
    const Status status = check();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.kind(), Failure::noConnection) << status.reason();
    EXPECT_NE(status.reason().find("via proxy " + proxyName +
                                   " from ftp_proxy (an active data connection cannot go through "
                                   "a proxy): set Mode = passive in nuvex-updater.ini, or name "
                                   "the server in no_proxy"),
              std::string::npos)
        << status.reason();
    EXPECT_EQ(proxy.received(), "");
    EXPECT_EQ(listDirectory("."), "");
}

} // namespace

namespace {

struct ProxyAccountCase {
    const char* name;
    const char* account; // as written in the proxy URL
    bool cureNamed;      // the refusal says how to write the account
};

class UnparsableProxyAccount : public UnusableProxy,
                               public ::testing::WithParamInterface<ProxyAccountCase> {};

// A password with URL syntax in it leaves libcurl unable to find the proxy in
// the URL; the reason then names the proxy, and the cure where it knows it,
// and no piece of the account, not even where libcurl quotes the URL.
TEST_P(UnparsableProxyAccount, isNeverPrinted) {
    HttpProxy proxy("tunnel");
    const std::string proxyName = "http://127.0.0.1:" + std::to_string(proxy.port());
    environment_.set("ftp_proxy", "http://" + std::string(GetParam().account) +
                                      "@127.0.0.1:" + std::to_string(proxy.port()));
    const Status status = check();
    ASSERT_FALSE(status);
    const std::string& reason = status.reason();
    if (GetParam().cureNamed) {
        EXPECT_NE(reason.find("the proxy " + proxyName +
                              " from ftp_proxy: write a /, ?, # or @ "
                              "in its user name or password as %2F, %3F, %23 or %40"),
                  std::string::npos)
            << reason;
    } else {
        EXPECT_NE(reason.find("via proxy " + proxyName + " from ftp_proxy ("), std::string::npos)
            << reason;
    }
    for (const char* piece : {"puser", "Kq7", "Wx9"})
        EXPECT_EQ(reason.find(piece), std::string::npos) << reason;
    EXPECT_EQ(proxy.received(), "");
    EXPECT_EQ(listDirectory("."), "");
    EXPECT_TRUE(closeTransfer(Inet1));
}

INSTANTIATE_TEST_SUITE_P(
    EnvironmentProxy, UnparsableProxyAccount,
    ::testing::Values(ProxyAccountCase{"slashInPassword", "puser:Kq7/Wx9", true},
                      ProxyAccountCase{"hashInPassword", "puser:Kq7#Wx9", true},
                      ProxyAccountCase{"questionMarkInPassword", "puser:Kq7?Wx9", true},
                      ProxyAccountCase{"atInPassword", "puser:Kq7@Wx9", true},
                      ProxyAccountCase{"blankInPassword", "puser:Kq7 Wx9", false}),
    RowName());

} // namespace
