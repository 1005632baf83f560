// The transfer component against FTP servers that hosters run, from Debian's
// packages, on 127.0.0.1: vsftpd with implicit FTPS and with passive mode
// turned off, and pure-ftpd demanding TLS. Where the machine lacks a server,
// its tests skip and say why.
#include <curl/curl.h>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/PackagedFtpServer.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"
#include "transfer/InetTransfer.h"
#include "transfer/ServerVersionRetrieval.h"

namespace {

using test_rows::PrintTo;

// libcurl 7.87 and 7.88 hang on an active data connection over TLS; the
// transfer refuses it there.
std::string faultyActiveTls() {
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    // version_num packs major, minor and patch into one byte each, so 7.87.0 is 0x075700 and 8.0.0
    // is 0x080000. The lower bound is inclusive and the upper exclusive: 7.88.1, 0x075801, is
    // caught and 8.0.0 is not.
    if (version->version_num >= 0x075700 && version->version_num < 0x080000)
        return version->version;
    return {};
}

enum class Server {
    implicitTls, // TLS from the first byte
    noPassive,   // pasv_enable=NO
    noPassiveExplicitTls
};

struct HosterCase {
    const char* name;
    Server server;
    TlsMode tls;
    DataMode mode;
    std::vector<std::string> words; // of the reason; none: the copy arrives
    // Rows that expect a time-out set 3 here, since they wait the whole limit out; 10 leaves the
    // others room.
    int timeoutSeconds = 10;
};

// Starts the three servers once for the table and shares them through static members, while each
// row gets its own temporary folder. A failed start is kept as text in unavailable, which every
// row turns into a skip.
class VsftpdTransfer : public ::testing::TestWithParam<HosterCase> {
protected:
    static void SetUpTestSuite() {
        unavailable = Vsftpd::missing();
        if (!unavailable.empty())
            return;
        // An exception from any of the three starts would otherwise escape the suite's set-up; its
        // text becomes the reason to skip. Servers built before it stay in their pointers until
        // the tear-down.
        try {
            implicitTls =
                std::make_unique<Vsftpd>(Vsftpd::Options{.tls = Vsftpd::Tls::implicitTls});
            noPassive = std::make_unique<Vsftpd>(Vsftpd::Options{.passive = false});
            noPassiveTls = std::make_unique<Vsftpd>(
                Vsftpd::Options{.tls = Vsftpd::Tls::explicitTls, .passive = false});
        } catch (const std::exception& error) {
            unavailable = error.what();
        }
    }
    static void TearDownTestSuite() {
        implicitTls.reset();
        noPassive.reset();
        noPassiveTls.reset();
    }

    // Dereferences without a check, so the caller must first have found unavailable empty.
    static Vsftpd& server(Server which) {
        switch (which) {
        case Server::implicitTls: return *implicitTls;
        case Server::noPassive: return *noPassive;
        case Server::noPassiveExplicitTls: return *noPassiveTls;
        }
        return *noPassive;
    }

    static inline std::unique_ptr<Vsftpd> implicitTls, noPassive, noPassiveTls;
    static inline std::string unavailable; // why vsftpd cannot serve here, or ""

    TemporaryDirectory directory_;
    // Needs directory_ declared before it: members are built in this order and destroyed in
    // reverse, so the path exists when it is used here and this object goes before the folder.
    WorkingDirectory workingDirectory_{directory_.path()};
};

TEST_P(VsftpdTransfer, fetchesTheFileOrSaysWhatToSet) {
    // Has to precede server(), whose pointers may be null when a server did not start.
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const HosterCase& row = GetParam();
    Vsftpd& vsftpd = server(row.server);
    InetTransfer Inet1;
    ASSERT_TRUE(Inet1.setRequestTimeout(row.timeoutSeconds));
    ASSERT_TRUE(Inet1.setRemotePort(vsftpd.port()));
    ASSERT_TRUE(Inet1.setURL("127.0.0.1"));
    ASSERT_TRUE(Inet1.setUserName(Vsftpd::userName));
    ASSERT_TRUE(Inet1.setPassword(Vsftpd::password));
    ASSERT_TRUE(Inet1.setTls(row.tls));
    ASSERT_TRUE(Inet1.setDataMode(row.mode));
    // The server's own certificate is named as the CA file, as the TLS rows have to trust it; rows
    // in clear leave CaFile unset.
    if (row.tls != TlsMode::off) {
        ASSERT_TRUE(Inet1.setCaFile(vsftpd.certificate().string()));
    }
    ASSERT_TRUE(Inet1.Execute(serverVersionGet));
    const Status closed = closeTransfer(Inet1);

    // A copy, because the installed libcurl can change what the row expects. With 7.88.1,
    // implicitTlsActive, whose own list is empty, must fail with "Mode = active does not work with
    // Tls = implicit on libcurl 7.88.1: " and the advice to set passive mode.
    std::vector<std::string> words = row.words;
    const std::string faulty = faultyActiveTls();
    if (row.mode == DataMode::active && row.tls != TlsMode::off && !faulty.empty())
        words = {"nuvex-updater.ini: Mode = active does not work with Tls = " +
                     std::string(row.tls == TlsMode::implicit ? "implicit" : "required") +
                     " on libcurl " + faulty + ": ",
                 "set Mode = passive"};
    if (words.empty()) {
        ASSERT_TRUE(closed) << closed.reason();
        EXPECT_EQ(readFile("newestversion.ver"), "6.8\r\n");
        return;
    }
    ASSERT_FALSE(closed);
    // Each piece is looked for on its own, so the text between pieces and their order are not
    // checked.
    for (const std::string& expected : words)
        EXPECT_NE(closed.reason().find(expected), std::string::npos)
            << "no \"" << expected << "\" in: " << closed.reason();
    EXPECT_EQ(closed.reason().find(Vsftpd::password), std::string::npos) << closed.reason();
    // A failed transfer must leave the working folder empty, with no partial copy.
    EXPECT_EQ(listDirectory("."), "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(VsftpdTransfer, VsftpdTransfer, ::testing::Values(
    HosterCase{"implicitTls", Server::implicitTls, TlsMode::implicit, DataMode::passive, {}},
    HosterCase{"implicitTlsActive", Server::implicitTls, TlsMode::implicit, DataMode::active, {}},
    // The client waits for the greeting, the server for the TLS hello.
    HosterCase{"implicitTlsServerAskedInClear", Server::implicitTls, TlsMode::off, DataMode::passive,
               {"timed out at 127.0.0.1", "the server sent no greeting: if it expects TLS from the first byte "
                "(implicit FTPS, usually on port 990), set Tls = implicit in nuvex-updater.ini"}, 3},
    HosterCase{"implicitTlsServerAskedForExplicitTls", Server::implicitTls, TlsMode::required, DataMode::passive,
               {"timed out at 127.0.0.1", "set Tls = implicit in nuvex-updater.ini"}, 3},
    HosterCase{"passiveTurnedOff", Server::noPassive, TlsMode::off, DataMode::passive,
               {"unexpected server reply at 127.0.0.1", "the server said \"550 Permission denied.\"",
                "the server refuses passive mode: set Mode = active in nuvex-updater.ini"}},
    HosterCase{"activeWherePassiveIsTurnedOff", Server::noPassive, TlsMode::off, DataMode::active, {}},
    HosterCase{"passiveTurnedOffOverTls", Server::noPassiveExplicitTls, TlsMode::required, DataMode::passive,
               {"the server said \"550 Permission denied.\"", "set Mode = active in nuvex-updater.ini"}},
    HosterCase{"activeOverTlsWherePassiveIsTurnedOff", Server::noPassiveExplicitTls, TlsMode::required,
               DataMode::active, {}}),
    RowName());
// clang-format on

// pure-ftpd -Y 2 refuses a session in clear with a 421, which libcurl alone
// would report as a time-out.
TEST(PureFtpdTransfer, demandsTlsInItsOwnWords) {
    if (!NUVEX_FETCH_TEST_SERVERS)
        GTEST_SKIP() << "this build fetches no FTP server (NUVEX_FETCH_TEST_SERVERS=OFF)";
    TemporaryDirectory package;
    std::string why;
    const std::filesystem::path program = PureFtpdDemandingTls::unpack(package.path(), why);
    if (program.empty())
        GTEST_SKIP() << why;
    PureFtpdDemandingTls pureFtpd(program);
    // Port 0 stands for a server that did not start, which skips the test rather than failing it.
    if (pureFtpd.port() == 0)
        GTEST_SKIP() << pureFtpd.startError();
    // A folder apart from the unpacked package, so that the listing at the end shows only what the
    // transfer left.
    TemporaryDirectory folder;
    WorkingDirectory workingDirectory(folder.path());

    InetTransfer Inet1;
    ASSERT_TRUE(Inet1.setRequestTimeout(10));
    ASSERT_TRUE(Inet1.setRemotePort(pureFtpd.port()));
    ASSERT_TRUE(Inet1.setURL("127.0.0.1"));
    ASSERT_TRUE(Inet1.setUserName("nuvex"));
    ASSERT_TRUE(Inet1.setPassword("secret"));
    // setTls was not called, so the session starts with the component's default, which the
    // expected 421 shows to be in clear.
    ASSERT_TRUE(Inet1.Execute(serverVersionGet));
    const Status closed = closeTransfer(Inet1);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.kind(), Failure::serverClosed) << closed.reason();
    EXPECT_NE(closed.reason().find("server closed the session at 127.0.0.1 (the server said \"421 "
                                   "Sorry, cleartext sessions and weak ciphers are not accepted "
                                   "on this server."),
              std::string::npos)
        << closed.reason();
    EXPECT_NE(closed.reason().find("the server wants TLS: set Tls = required in nuvex-updater.ini"),
              std::string::npos)
        << closed.reason();
    // This is libcurl's own text for a time-out; finding it would mean the 421 was lost on the way
    // to the reason.
    EXPECT_EQ(closed.reason().find("Timeout was reached"), std::string::npos) << closed.reason();
    EXPECT_EQ(listDirectory("."), "");
}

} // namespace
