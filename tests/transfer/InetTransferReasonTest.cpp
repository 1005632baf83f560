// Why a transfer failed, as the user reads it: the server's own words, the
// file it was asked for, and the setting that cures it; never the password.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "FtpServerSuite.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"
#include "transfer/CurlTransfer.h"
#include "transfer/InetTransfer.h"
#include "transfer/ServerVersionRetrieval.h"

namespace {

using test_rows::PrintTo;

class FailureReason : public FtpServerSuite {
protected:
    static void SetUpTestSuite() {
        FtpServer::Options options;
        options.versionFiles["good"] = "6.8\r\n";
        options.accountsWithoutFile = {"nofile", "echopass"};
        start(plain, options);
        options.tls = true;
        start(tls, options);
        options.tlsOnly = true;
        start(tlsOnly, options);
    }

    static inline FtpServer* plain = nullptr;
    static inline FtpServer* tls = nullptr;
    static inline FtpServer* tlsOnly = nullptr;
};

struct ReasonCase {
    const char* name;
    enum class Server { plain, tls, tlsOnly } server;
    const char* user;
    const char* password; // nullptr: the server's own
    bool requireTls;
    // The certificate to trust: none, or another server's.
    enum class CaFile { none, another } caFile;
    std::vector<std::string> words; // what the reason must say
};

class Reason : public FailureReason, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(Reason, quotesTheServerAndSaysWhatToFix) {
    const ReasonCase& row = GetParam();
    FtpServer& server = row.server == ReasonCase::Server::plain ? *plain
                        : row.server == ReasonCase::Server::tls ? *tls
                                                                : *tlsOnly;
    const std::string password = row.password ? row.password : server.password();
    InetTransfer Inet1;
    ASSERT_TRUE(Inet1.setRequestTimeout(10));
    ASSERT_TRUE(Inet1.setRemotePort(server.port()));
    ASSERT_TRUE(Inet1.setURL("127.0.0.1"));
    ASSERT_TRUE(Inet1.setUserName(row.user));
    ASSERT_TRUE(Inet1.setPassword(password));
    ASSERT_TRUE(Inet1.setTls(row.requireTls ? TlsMode::required : TlsMode::off));
    if (row.caFile == ReasonCase::CaFile::another) {
        ASSERT_TRUE(Inet1.setCaFile(tlsOnly->certificate().string()));
    }

    ASSERT_TRUE(Inet1.Execute(serverVersionGet));
    const Status closed = closeTransfer(Inet1);
    ASSERT_FALSE(closed);
    const std::string& reason = closed.reason();
    for (const std::string& words : row.words)
        EXPECT_NE(reason.find(words), std::string::npos) << "no \"" << words << "\" in: " << reason;
    EXPECT_EQ(reason.find(password), std::string::npos) << reason;
    EXPECT_EQ(reason.find(server.password()), std::string::npos) << reason;
    for (const char c : reason) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7F)
            << "control byte " << int(byte) << " in " << reason;
    }
    // The quote stays a line, however much the server says.
    const std::size_t quote = reason.find("the server said \"");
    if (quote != std::string::npos) {
        const std::size_t start = quote + std::string_view("the server said \"").size();
        const std::size_t end = reason.find('"', start);
        ASSERT_NE(end, std::string::npos) << reason;
        EXPECT_LE(end - start, maxQuotedReply) << reason;
    }
}

using Server = ReasonCase::Server;
using CaFile = ReasonCase::CaFile;

// clang-format off
INSTANTIATE_TEST_SUITE_P(FailureReason, Reason, ::testing::Values(
    ReasonCase{"serverDemandsTls", Server::tlsOnly, "good", nullptr, false, CaFile::none,
               {"login refused at 127.0.0.1", "the server said \"550 SSL/TLS required on the control channel.\"",
                "set Tls = required in nuvex-updater.ini"}},
    ReasonCase{"wrongPassword", Server::plain, "good", "n0t-the-password", false, CaFile::none,
               {"login refused at 127.0.0.1", "the server said \"530 Authentication failed.\"",
                "check UserName and Password in nuvex-updater.ini"}},
    ReasonCase{"missingFile", Server::plain, "nofile", nullptr, false, CaFile::none,
               {"remote file missing: public_html/version.ver at 127.0.0.1", "the server said \"550 ",
                "login folder must hold public_html/version.ver"}},
    ReasonCase{"untrustedCertificate", Server::tls, "good", nullptr, true, CaFile::none,
               {"TLS failed at 127.0.0.1", "self-signed certificate", "set CaFile in nuvex-updater.ini"}},
    ReasonCase{"certificateOutsideCaFile", Server::tls, "good", nullptr, true, CaFile::another,
               {"TLS failed at 127.0.0.1", "CaFile in nuvex-updater.ini does not vouch"}},
    // A hostile server echoes the password, with terminal escapes and a flood.
    ReasonCase{"serverEchoesThePassword", Server::plain, "echopass", nullptr, false, CaFile::none,
               {"login refused at 127.0.0.1", "the server said \"530 Login incorrect for echopass with password **** ?]0;owned?xxx",
                "xxx... [cut]\""}}),
    RowName());
// clang-format on

} // namespace
