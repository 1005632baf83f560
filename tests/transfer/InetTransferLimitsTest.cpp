// What bounds one check against a real FTP server on 127.0.0.1: the size of
// the server's file.
#include <gtest/gtest.h>

#include "support/FtpServer.h"
#include "support/TemporaryDirectory.h"
#include "transfer/InetTransfer.h"
#include "transfer/ServerVersionRetrieval.h"

namespace {

// The documented limit for the server's version file.
constexpr std::size_t sizeCap = 64 * 1024;

std::string versionFileOf(std::size_t size) {
    std::string bytes = "6.8\r\n";
    while (bytes.size() < size)
        bytes += static_cast<char>('a' + bytes.size() % 26);
    return bytes.substr(0, size);
}

class TransferLimits : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FtpServer::Options options;
        options.versionFiles = {
            {"small", versionFileOf(5)},
            {"cap", versionFileOf(sizeCap)},
            {"overcap", versionFileOf(sizeCap + 1)},
            {"endless", versionFileOf(5)},
        };
        server = new FtpServer(options);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    static void point(InetTransfer& component, const std::string& user) {
        ASSERT_TRUE(component.setRemotePort(server->port()));
        ASSERT_TRUE(component.setURL("127.0.0.1"));
        ASSERT_TRUE(component.setUserName(user));
        ASSERT_TRUE(component.setPassword(server->password()));
    }

    static inline FtpServer* server = nullptr;

    TemporaryDirectory directory_;
    WorkingDirectory workingDirectory_{directory_.path()};
};

struct SizeCase {
    const char* name;
    const char* user;
    std::size_t served; // bytes of the server's file; endless sends more forever
    bool fits;
};

void PrintTo(const SizeCase& row, std::ostream* out) {
    *out << row.name;
}

class SizeCap : public TransferLimits, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SizeCap, aFileBeyondTheCapFailsAndLeavesNothing) {
    const SizeCase& row = GetParam();
    InetTransfer Inet1;
    // Far longer than the transfers take: a failure has to come from the cap.
    ASSERT_TRUE(Inet1.setRequestTimeout(5));
    point(Inet1, row.user);
    ASSERT_TRUE(Inet1.Execute(serverVersionGet));
    const Status closed = closeTransfer(Inet1);
    if (row.fits) {
        ASSERT_TRUE(closed) << closed.reason();
        EXPECT_EQ(readFile("newestversion.ver"), versionFileOf(row.served));
        return;
    }
    ASSERT_FALSE(closed);
    EXPECT_NE(closed.reason().find("too large at 127.0.0.1"), std::string::npos) << closed.reason();
    EXPECT_NE(closed.reason().find("65536 bytes"), std::string::npos) << closed.reason();
    EXPECT_EQ(listDirectory("."), "");
}

INSTANTIATE_TEST_SUITE_P(TransferLimits, SizeCap,
                         ::testing::Values(SizeCase{"wellBelowTheCap", "small", 5, true},
                                           SizeCase{"exactlyTheCap", "cap", sizeCap, true},
                                           SizeCase{"oneByteOverTheCap", "overcap", sizeCap + 1,
                                                    false},
                                           SizeCase{"endlessData", "endless", 5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
