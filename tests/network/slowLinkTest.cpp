// The FTP check over a real slow and lossy link between two network
// namespaces, and over one that breaks in the middle of the download.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/Failure.h"
#include "network/NetworkLink.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"
#include "support/WaitFor.h"
#include "transfer/InetTransfer.h"
#include "transfer/ServerVersionRetrieval.h"

namespace {

using test_rows::PrintTo;

// Below the download cap, and many TCP segments so that losses hit it.
std::string versionFileBytes() {
    std::mt19937 generator(7);
    std::string bytes = "6.8\r\n\"x\",\n";
    constexpr std::size_t size = std::size_t{60} * 1024;
    while (bytes.size() < size)
        bytes += static_cast<char>(generator() & 0xFF);
    return bytes;
}

const std::string served = versionFileBytes();

// Account "slow3" sends the file over 3 s: long enough to cut the link in
// the middle, well inside this time-out when nothing goes wrong.
constexpr const char* slowAccount = "slow3";
constexpr int slowTimeoutSeconds = 8;

class OverALink : public ::testing::Test {
protected:
    // The namespaces are made once for the test program; the wire of each
    // test is its own.
    void start(LinkShape shape) {
        if (const std::string& missing = missingLinkPrerequisite(); !missing.empty())
            GTEST_SKIP() << missing;
        try {
            link_ = &NetworkLink::shared();
            link_->connect(shape);
            server_ = std::make_unique<LinkFtpServer>(
                *link_,
                std::map<std::string, std::string>{{"good", served}, {slowAccount, served}});
            inClient_.emplace(link_->clientSide());
        } catch (const std::exception& error) {
            FAIL() << "cannot set up the link: " << error.what();
        }
        workingDirectory_.emplace(directory_.path());
        Inet1 = std::make_unique<InetTransfer>();
    }

    void TearDown() override {
        Inet1.reset(); // its worker ends before the link goes
        workingDirectory_.reset();
        inClient_.reset();
        server_.reset();
        if (link_)
            link_->disconnect();
    }

    UpdateSourceSettings settingsFor(const std::string& user) const {
        UpdateSourceSettings settings;
        settings.host = linkServerAddress;
        settings.userName = user;
        settings.password = server_->password();
        settings.port = server_->port();
        return settings;
    }

    // Size of the temporary copy the running download writes into.
    static std::optional<std::uintmax_t> partialCopySize() {
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            if (entry.path().filename().string().rfind(".newestversion.ver.part", 0) == 0)
                return entry.file_size();
        }
        return std::nullopt;
    }

    TemporaryDirectory directory_;
    NetworkLink* link_ = nullptr;
    std::unique_ptr<LinkFtpServer> server_;
    std::optional<EnteredNamespace> inClient_;
    std::optional<WorkingDirectory> workingDirectory_;
    std::unique_ptr<InetTransfer> Inet1;
};

struct LinkCase {
    const char* name;
    LinkShape shape;
    const char* user;
    int timeoutSeconds;
};

class CheckOverLink : public OverALink, public ::testing::WithParamInterface<LinkCase> {
protected:
    void SetUp() override { start(GetParam().shape); }
};

TEST_P(CheckOverLink, downloadsTheWholeFile) {
    const LinkCase& row = GetParam();
    ASSERT_TRUE(Inet1->setRequestTimeout(row.timeoutSeconds));
    const Status fetched = fetchServerVersionFile(*Inet1, settingsFor(row.user));
    ASSERT_TRUE(fetched) << fetched.reason();
    const Status closed = closeTransfer(*Inet1);
    ASSERT_TRUE(closed) << closed.reason();
    EXPECT_EQ(readFile("newestversion.ver"), served);
    EXPECT_EQ(listDirectory("."), "newestversion.ver");
}

INSTANTIATE_TEST_SUITE_P(
    SlowLink, CheckOverLink,
    ::testing::Values(
        LinkCase{"roundTrip100ms", {50, 0.0}, "good", 30},
        LinkCase{"loss5percent", {0, 5.0}, "good", 30},
        LinkCase{"roundTrip100msAndLoss5percent", {50, 5.0}, "good", 30},
        // the partition case below, without the partition
        LinkCase{"slowServerOverRoundTrip100ms", {50, 0.0}, slowAccount, slowTimeoutSeconds}),
    RowName());

class PartitionedLink : public OverALink {
protected:
    void SetUp() override { start({50, 0.0}); }
};

TEST_F(PartitionedLink, midTransferFailsWithinTheTimeOutAndLeavesNothing) {
    ASSERT_TRUE(Inet1->setRequestTimeout(slowTimeoutSeconds));
    const Status fetched = fetchServerVersionFile(*Inet1, settingsFor(slowAccount));
    ASSERT_TRUE(fetched) << fetched.reason();

    std::uintmax_t arrived = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            arrived = partialCopySize().value_or(0);
            return arrived > 0;
        },
        std::chrono::seconds(slowTimeoutSeconds)))
        << "no data arrived";
    const Status cut = link_->partition();
    ASSERT_TRUE(cut) << cut.reason();
    ASSERT_LT(arrived, served.size()) << "the whole file was there before the link broke";

    const Status closed = closeTransfer(*Inet1);
    ASSERT_FALSE(closed);
    // libcurl's own limit ended it, not Close giving up after its grace.
    EXPECT_TRUE(closed.reason().starts_with(describe(Failure::timedOut))) << closed.reason();
    EXPECT_EQ(listDirectory("."), "");
}

} // namespace
