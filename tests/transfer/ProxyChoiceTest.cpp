// Which proxy the environment names for a server, and when no_proxy keeps
// the server away from it, as the README describes the variables.
#include "transfer/ProxyChoice.h"

#include <string>

#include <gtest/gtest.h>

#include "support/RowName.h"
#include "support/ScopedEnvironment.h"

namespace {

using test_rows::PrintTo;

// One question to noProxyCovers: whether the list keeps this host away from the proxy.
struct NoProxyCase {
    const char* name;
    std::string host; // as the URL holds it: an IPv6 address bracketed
    std::string list;
    bool covered;
};

class NoProxy : public ::testing::TestWithParam<NoProxyCase> {};

TEST_P(NoProxy, coversTheServerOrNot) {
    EXPECT_EQ(noProxyCovers(GetParam().host, GetParam().list), GetParam().covered);
}

INSTANTIATE_TEST_SUITE_P(
    ProxyChoice, NoProxy,
    ::testing::Values(NoProxyCase{"starCoversEveryHost", "ftp.example.org", "*", true},
                      NoProxyCase{"sameName", "ftp.example.org", "ftp.example.org", true},
                      NoProxyCase{"nameInAnyCase", "FTP.Example.org", "ftp.example.ORG", true},
                      NoProxyCase{"subdomain", "ftp.example.org", "example.org", true},
                      NoProxyCase{"leadingDot", "ftp.example.org", ".example.org", true},
                      NoProxyCase{"trailingDotOfTheHost", "ftp.example.org.", "example.org", true},
                      NoProxyCase{"onlyWholeLabels", "ftp.nonexample.org", "example.org", false},
                      NoProxyCase{"longerThanTheHost", "example.org", "ftp.example.org", false},
                      NoProxyCase{"blanksAndCommas", "ftp.example.org",
                                  " other.net ,, example.org ", true},
                      NoProxyCase{"blanksAlone", "ftp.example.org", "other.net example.org", true},
                      NoProxyCase{"sameAddress", "127.0.0.1", "127.0.0.1", true},
                      NoProxyCase{"addressRange", "127.0.0.1", "10.0.0.0/8,127.0.0.0/8", true},
                      NoProxyCase{"outsideTheRange", "127.0.0.1", "10.0.0.0/8", false},
                      NoProxyCase{"addressNeverByItsTail", "127.0.0.1", "0.0.1", false},
                      NoProxyCase{"ipv6Address", "[::1]", "::1", true},
                      NoProxyCase{"ipv6Range", "[2001:db8::7]", "2001:db8::/32", true},
                      NoProxyCase{"ipv6OutsideTheRange", "[2001:db9::7]", "2001:db8::/32", false},
                      NoProxyCase{"otherFamily", "127.0.0.1", "::1", false},
                      NoProxyCase{"nameNeverByARange", "localhost", "127.0.0.0/8", false},
                      NoProxyCase{"emptyList", "ftp.example.org", "", false}),
    RowName());

// Clears the proxy variables for one test and puts the old values back after.
class EnvironmentChoice : public ::testing::Test {
protected:
    // Without this, a proxy set on the machine running the tests would decide their results. Both
    // spellings go, since the code under test reads both.
    EnvironmentChoice() {
        for (const char* name :
             {"ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            environment_.unset(name);
    }

    ScopedEnvironment environment_;
};

TEST_F(EnvironmentChoice, noneWithoutAVariable) {
    // A variable set to nothing counts as unset, so the result is no proxy rather than one with an
    // empty URL.
    environment_.set("ftp_proxy", "");
    EXPECT_FALSE(environmentProxy("ftp.example.org"));
}

TEST_F(EnvironmentChoice, ftpProxyBeforeAllProxyAndTheAccountApart) {
    // Set in lower case on purpose: FTP_PROXY still wins, so the more specific variable goes
    // before the general one whatever the case.
    environment_.set("all_proxy", "socks5h://127.0.0.1:1080");
    environment_.set("FTP_PROXY", "puser:Kq7%2FWx9@proxy.example.org:3128/");
    const std::optional<EnvironmentProxy> proxy = environmentProxy("ftp.example.org");
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->variable, "FTP_PROXY");
    EXPECT_EQ(proxy->url, "puser:Kq7%2FWx9@proxy.example.org:3128/");
    EXPECT_EQ(proxy->scheme, "http");
    EXPECT_EQ(proxy->account, "puser:Kq7%2FWx9");
    EXPECT_EQ(proxy->name, "http://proxy.example.org:3128");
    // The slash in the password is already written as %2F, so the account can stand in a URL as it
    // is.
    EXPECT_FALSE(proxy->accountNeedsEscaping);
    EXPECT_FALSE(proxy->bypassed);
}

// An empty no_proxy is no list: NO_PROXY counts then.
TEST_F(EnvironmentChoice, upperCaseNoProxyWhenTheLowerIsEmpty) {
    environment_.set("ftp_proxy", "http://127.0.0.1:3128");
    environment_.set("no_proxy", "");
    environment_.set("NO_PROXY", "example.org");
    const std::optional<EnvironmentProxy> proxy = environmentProxy("ftp.example.org");
    ASSERT_TRUE(proxy);
    // A bypassed proxy is still returned, marked as such, so a caller can tell it from no proxy at
    // all.
    EXPECT_TRUE(proxy->bypassed);
    // NO_PROXY still covers the host, but a lower-case list with content takes its place, and
    // example.net does not match.
    environment_.set("no_proxy", "example.net");
    EXPECT_FALSE(environmentProxy("ftp.example.org")->bypassed);
}

} // namespace
