/*
 * Checks which strings isBareHost accepts as a server's name or IP address with nothing around it.
 * One table pairs each string with the expected answer, and a single parameterised test runs over
 * its rows.
 */
#include "settings/HostName.h"

#include <string>

#include <gtest/gtest.h>

#include "support/RowName.h"

namespace {

using test_rows::PrintTo;

struct HostCase {
    const char* name;
    std::string host;
    bool bare;
};

// Strings with a NUL inside state their length, because a plain literal would be cut at the NUL
// and the rest would go untested: 17 counts 11 bytes of name, the NUL and 5 more. The label of 64
// letters is one longer than DNS allows.
const HostCase hostCases[] = {
    {"dnsName", "ftp.nuvex.example", true},
    {"singleLabel", "localhost", true},
    {"trailingDot", "ftp.nuvex.example.", true},
    {"hyphenInside", "up-date.example", true},
    {"ipv4", "127.0.0.1", true},
    {"ipv6", "::1", true},
    {"bracketedIpv6", "[::1]", true},
    {"empty", "", false},
    {"scheme", "ftp://ftp.example", false},
    {"port", "ftp.example:21", false},
    {"path", "ftp.example/x", false},
    {"account", "me@ftp.example", false},
    {"blank", "ftp example", false},
    {"emptyLabel", "ftp..example", false},
    {"leadingHyphen", "-ftp.example", false},
    {"trailingHyphen", "ftp-.example", false},
    {"labelTooLong", std::string(64, 'a') + ".example", false},
    {"underscore", "ftp_1.example", false},
    {"percent", "ftp%2eexample", false},
    {"crLf", "ftp.example\r\nUSER x", false},
    {"nulAfterName", std::string("ftp.example\0@evil", 17), false},
    // inet_pton stops at a NUL; what follows must not slip through.
    {"nulAfterIpv6", std::string("::1\0/x@evil:21", 14), false},
    {"nulInsideBrackets", std::string("[::1\0]", 6), false},
    {"badIpv6", "::g", false},
    {"halfBracketed", "[::1", false},
};

class IsBareHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(IsBareHost, acceptsOnlyANameOrAnAddress) {
    const HostCase& row = GetParam();
    EXPECT_EQ(isBareHost(row.host), row.bare);
}

INSTANTIATE_TEST_SUITE_P(rows, IsBareHost, ::testing::ValuesIn(hostCases), RowName());

} // namespace
