// Which proxy from the environment an FTP transfer takes, and which hosts
// no_proxy keeps away from it.
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "transfer/CurlTransfer.h"

namespace {

// A row holds the text of no_proxy, the host asked about and the expected answer. The name becomes
// part of the gtest name, so it must be unique in its table and hold nothing but letters, digits
// and underscores.
struct NoProxyCase {
    const char* name;
    const char* list;
    const char* host;
    bool covered;
};

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it gtest would print the raw bytes of the struct, pointers included, which can
// differ from run to run.
void PrintTo(const NoProxyCase& row, std::ostream* out) {
    *out << row.name;
}

class NoProxy : public ::testing::TestWithParam<NoProxyCase> {};

TEST_P(NoProxy, coversTheHostsItNames) {
    const NoProxyCase& row = GetParam();
    EXPECT_EQ(noProxyCovers(row.list, row.host), row.covered) << row.list << " / " << row.host;
}

INSTANTIATE_TEST_SUITE_P(
    EnvironmentProxy, NoProxy,
    ::testing::Values(
        NoProxyCase{"emptyListCoversNothing", "", "ftp.example.org", false},
        NoProxyCase{"starCoversEverything", "*", "ftp.example.org", true},
        NoProxyCase{"starWithBlanks", " * ", "10.1.2.3", true},
        NoProxyCase{"starAmongNamesIsNoWildcard", "a.example,*", "ftp.example.org", false},
        NoProxyCase{"sameName", "ftp.example.org", "ftp.example.org", true},
        NoProxyCase{"nameIgnoresCase", "FTP.Example.ORG", "ftp.example.org", true},
        NoProxyCase{"domainCoversSubdomain", "example.org", "ftp.example.org", true},
        NoProxyCase{"leadingDotCoversSubdomain", ".example.org", "ftp.example.org", true},
        NoProxyCase{"leadingDotCoversTheDomain", ".example.org", "example.org", true},
        NoProxyCase{"suffixIsNoSubdomain", "example.org", "badexample.org", false},
        NoProxyCase{"subdomainDoesNotCoverParent", "ftp.example.org", "example.org", false},
        NoProxyCase{"trailingDotOfHost", "example.org", "ftp.example.org.", true},
        NoProxyCase{"secondOfSeveral", "localhost, example.org ,intranet", "ftp.example.org", true},
        NoProxyCase{"blankSeparated", "localhost example.org", "ftp.example.org", true},
        NoProxyCase{"noneOfSeveral", "localhost,intranet", "ftp.example.org", false},
        NoProxyCase{"sameAddress", "127.0.0.1", "127.0.0.1", true},
        NoProxyCase{"otherAddress", "127.0.0.1", "127.0.0.2", false},
        NoProxyCase{"addressInRange", "10.0.0.0/8", "10.200.3.4", true},
        NoProxyCase{"addressOutOfRange", "10.0.0.0/8", "11.0.0.1", false},
        NoProxyCase{"oddPrefixInRange", "192.168.0.0/23", "192.168.1.9", true},
        NoProxyCase{"oddPrefixOutOfRange", "192.168.0.0/23", "192.168.2.9", false},
        NoProxyCase{"addressEntryIsNoDomain", "0.1", "10.0.0.1", false},
        NoProxyCase{"ipv6Address", "::1", "::1", true},
        NoProxyCase{"ipv6InBrackets", "[::1]", "::1", true},
        NoProxyCase{"ipv6InRange", "fd00::/8", "fd12:3456::1", true},
        NoProxyCase{"ipv6OutOfRange", "fd00::/8", "fe80::1", false},
        NoProxyCase{"rangeOfTheOtherFamily", "0.0.0.0/0", "::1", false},
        NoProxyCase{"badPrefixLength", "10.0.0.0/33", "10.0.0.1", false},
        NoProxyCase{"nameEntryForAnAddress", "localhost", "127.0.0.1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// What the fixture clears and restores. A variable that a row sets must be listed here, or it
// would leak into later rows, and a proxy configured on the machine running the tests could decide
// the results.
const char* const proxyVariables[] = {"ftp_proxy", "FTP_PROXY", "all_proxy", "http_proxy",
                                      "ALL_PROXY", "no_proxy",  "NO_PROXY"};

struct ChoiceCase {
    const char* name;
    // Set in the order given, which is not the order of precedence: one row puts all_proxy ahead
    // of ftp_proxy and still expects ftp_proxy to win.
    std::vector<std::pair<const char*, const char*>> environment;
    const char* variable; // nullptr: no proxy
    // Scheme in lower case, host and port, without account or trailing slash. An @ inside the
    // password must not end the account early: the host starts after the last one.
    const char* proxyName;
    // False for the ftp scheme, true in the rows with http, https and socks5h. Rows without a
    // proxy return before it is compared.
    bool tunnels;
};

void PrintTo(const ChoiceCase& row, std::ostream* out) {
    *out << row.name;
}

class ProxyChoice : public ::testing::TestWithParam<ChoiceCase> {
protected:
    // Runs before the body of each row, so a row starts with none of the listed variables set.
    ProxyChoice() {
        for (const char* name : proxyVariables) {
            const char* value = std::getenv(name);
            // The value is copied before unsetenv, since the pointer from getenv need not survive
            // a change to the environment. nullopt marks a variable that was not set, as opposed
            // to one set to an empty text.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    // Runs after a failed assertion too, so later tests get their environment back. A variable
    // that was absent is removed again rather than set to empty.
    ~ProxyChoice() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_P(ProxyChoice, takesTheFirstProxyVariableThatApplies) {
    const ChoiceCase& row = GetParam();
    for (const auto& [name, value] : row.environment)
        ::setenv(name, value, 1);
    const std::optional<EnvironmentProxy> proxy = environmentProxyFor("ftp.example.org");
    if (!row.variable) {
        // The streamed part is evaluated when the expectation fails, which means a proxy is there,
        // so the dereference does not meet an empty optional.
        EXPECT_FALSE(proxy) << proxy->variable;
        return;
    }
    // Has to be fatal, because the lines below dereference the optional.
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->variable, row.variable);
    EXPECT_EQ(proxy->name, row.proxyName);
    EXPECT_EQ(proxy->tunnels, row.tunnels);
    // The url is the value of the variable untouched, account included. For p:3128 it stays
    // p:3128, while the name gains the http scheme.
    EXPECT_EQ(proxy->url, std::getenv(row.variable));
}

// A blank ftp_proxy counts as unset, so the search goes on to ALL_PROXY. In the last row no_proxy
// holds just intranet, which does not cover the server; NO_PROXY would cover it, but the
// lower-case list wins.
INSTANTIATE_TEST_SUITE_P(
    EnvironmentProxy, ProxyChoice,
    ::testing::Values(
        ChoiceCase{"nothingSet", {}, nullptr, "", false},
        ChoiceCase{"httpProxyIsNotForFtp", {{"http_proxy", "http://p:3128"}}, nullptr, "", false},
        ChoiceCase{
            "ftpProxy", {{"ftp_proxy", "http://p:3128"}}, "ftp_proxy", "http://p:3128", true},
        ChoiceCase{"ftpProxyBeforeAllProxy",
                   {{"all_proxy", "http://a:1"}, {"ftp_proxy", "http://f:2"}},
                   "ftp_proxy",
                   "http://f:2",
                   true},
        ChoiceCase{"lowerCaseBeforeUpperCase",
                   {{"FTP_PROXY", "http://upper:1"}, {"ftp_proxy", "http://lower:2"}},
                   "ftp_proxy",
                   "http://lower:2",
                   true},
        ChoiceCase{"emptyFtpProxyFallsThrough",
                   {{"ftp_proxy", " "}, {"ALL_PROXY", "socks5h://s:1080"}},
                   "ALL_PROXY",
                   "socks5h://s:1080",
                   true},
        ChoiceCase{
            "noSchemeMeansHttp", {{"all_proxy", "p:3128"}}, "all_proxy", "http://p:3128", true},
        ChoiceCase{"accountLeftOutOfTheName",
                   {{"ftp_proxy", "HTTP://me:s3cr@t@p:3128/"}},
                   "ftp_proxy",
                   "http://p:3128",
                   true},
        ChoiceCase{"ipv6Proxy",
                   {{"ftp_proxy", "https://[::1]:8443"}},
                   "ftp_proxy",
                   "https://[::1]:8443",
                   true},
        ChoiceCase{"ftpGatewayDoesNotTunnel",
                   {{"ftp_proxy", "ftp://gw:21"}},
                   "ftp_proxy",
                   "ftp://gw:21",
                   false},
        ChoiceCase{"noProxyCoversTheServer",
                   {{"ftp_proxy", "http://p:3128"}, {"no_proxy", ".example.org"}},
                   nullptr,
                   "",
                   false},
        ChoiceCase{"upperCaseNoProxy",
                   {{"ftp_proxy", "http://p:3128"}, {"NO_PROXY", "example.org"}},
                   nullptr,
                   "",
                   false},
        ChoiceCase{
            "lowerCaseNoProxyWins",
            {{"ftp_proxy", "http://p:3128"}, {"no_proxy", "intranet"}, {"NO_PROXY", "example.org"}},
            "ftp_proxy",
            "http://p:3128",
            true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
