// Why a transfer failed, as the user reads it: the server's own words, the
// file it was asked for, and the setting that cures it; never the password.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "FtpServerSuite.h"
#include "settings/TlsMode.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"
#include "transfer/InetTransfer.h"
#include "transfer/ServerVersionRetrieval.h"
#include "transfer/SessionOutcome.h"

namespace {

using test_rows::PrintTo;

// How the row's server is set up; each is started when a row first needs it.
enum class Server {
    // Offers no TLS, and is the server on which the rows with the special accounts run.
    plain,
    tls,
    // Refuses a login made without TLS. Its certificate also serves as the one that does not vouch
    // for the tls server.
    tlsOnly,
    silent,         // accepts the connection, never says a word
    activeOnly,     // refuses EPSV and PASV
    otherName,      // its certificate is for ftp.example.org, in its alternative names
    otherCommonName // the same as its common name, with no alternative names
};

// Holds the servers the rows share. They live in static storage because googletest builds a new
// fixture object for each row, and starting a server again for each would be slow.
class FailureReason : public FtpServerSuite {
protected:
    // The slot is taken by reference so that start() can fill it: the first row to ask for a kind
    // pays for its start, and later rows get the same server back. The options therefore depend on
    // the kind alone, not on the row that happens to come first.
    static FtpServer& server(Server which) {
        FtpServer*& running = servers[static_cast<std::size_t>(which)];
        if (!running) {
            FtpServer::Options options;
            options.versionFiles["good"] = "6.8\r\n";
            // The accounts are the same on each kind of server, but the rows that log in as one of
            // these four all use Server::plain. Logging in as nofile gets as far as the GET and
            // fails there; the other three are answered with a refusal or a 421.
            options.accountsWithoutFile = {"nofile", "echopass", "cleartext", "busy"};
            // On for five of the seven kinds, the silent one included, where the client waits for
            // a greeting before TLS could matter.
            options.tls = which != Server::plain && which != Server::activeOnly;
            options.tlsOnly = which == Server::tlsOnly;
            options.neverGreet = which == Server::silent;
            options.refusePassive = which == Server::activeOnly;
            if (which == Server::otherName || which == Server::otherCommonName)
                options.certificateName = "ftp.example.org";
            // Both kinds carry the same name and differ only in where the certificate holds it.
            // That decides whether the reason can suggest the exact Host to set or just where to
            // find it.
            options.certificateNameAsSubjectOnly = which == Server::otherCommonName;
            start(running, options);
        }
        return *running;
    }

    // One slot for each enumerator of Server, indexed by its value from 0 for plain to 6 for
    // otherCommonName. A new enumerator needs a larger array, or server() would index past its
    // end. Null means not started yet.
    static inline FtpServer* servers[7] = {};
};

// A row may stop after words and take the defaults for the rest. One that changes only the
// time-out must still write {} for notWords first, as noGreeting does, because the members are
// filled in order.
struct ReasonCase {
    const char* name;
    Server server;
    const char* user;
    const char* password; // nullptr: the server's own
    TlsMode tls;
    // The certificate to trust: none, the server's own, or another server's.
    enum class CaFile { none, own, another } caFile;
    // Each piece is looked for on its own, so the address, the server's quote and the advice may
    // stand anywhere in the reason.
    std::vector<std::string> words; // what the reason must say
    // Guards against wrong advice: cleartext and busy both get a 421, but only the first may be
    // told to set Tls, so serverTooBusy lists "set Tls" here.
    std::vector<std::string> notWords{};
    int timeoutSeconds = 10;
};

// Takes WithParamInterface rather than TestWithParam because FailureReason already brings in
// testing::Test, and a second copy of that base would make its members ambiguous.
class Reason : public FailureReason, public ::testing::WithParamInterface<ReasonCase> {};

// Runs one whole transfer for each row: the properties, the GET, then closeTransfer, whose status
// carries the reason. The checks that follow the row's own words hold for all rows alike: no
// password, no control bytes, a bounded quote.
TEST_P(Reason, quotesTheServerAndSaysWhatToFix) {
    const ReasonCase& row = GetParam();
    // The qualification is needed: the local variable is already in scope in its own initializer
    // and hides the function of the same name.
    FtpServer& server = FailureReason::server(row.server);
    // Only wrongPassword brings its own, so there the password sent and the server's differ, and
    // both are searched for in the reason below.
    const std::string password = row.password ? row.password : server.password();
    InetTransfer Inet1;
    // The rows on the silent server sit out the full time-out, which is why they ask for 3 seconds
    // instead of 10.
    ASSERT_TRUE(Inet1.setRequestTimeout(row.timeoutSeconds));
    ASSERT_TRUE(Inet1.setRemotePort(server.port()));
    ASSERT_TRUE(Inet1.setURL("127.0.0.1"));
    ASSERT_TRUE(Inet1.setUserName(row.user));
    ASSERT_TRUE(Inet1.setPassword(password));
    ASSERT_TRUE(Inet1.setTls(row.tls));
    if (row.caFile == ReasonCase::CaFile::own) {
        ASSERT_TRUE(Inet1.setCaFile(server.certificate().string()));
    }
    if (row.caFile == ReasonCase::CaFile::another) {
        // Starts the tlsOnly server if no earlier row did, just to borrow its certificate: a
        // readable file that does not vouch for the server under test.
        ASSERT_TRUE(Inet1.setCaFile(FailureReason::server(Server::tlsOnly).certificate().string()));
    }

    // Has to succeed even though each row expects a failure, because the transfer's own failure
    // comes out at closeTransfer. A refusal here would mean the row was set up wrongly.
    ASSERT_TRUE(Inet1.Execute(serverVersionGet));
    const Status closed = closeTransfer(Inet1);
    ASSERT_FALSE(closed);
    const std::string& reason = closed.reason();
    for (const std::string& words : row.words)
        EXPECT_NE(reason.find(words), std::string::npos) << "no \"" << words << "\" in: " << reason;
    for (const std::string& words : row.notWords)
        EXPECT_EQ(reason.find(words), std::string::npos) << "\"" << words << "\" in: " << reason;
    EXPECT_EQ(reason.find(password), std::string::npos) << reason;
    EXPECT_EQ(reason.find(server.password()), std::string::npos) << reason;
    for (const char c : reason) {
        // Where char is signed, a byte such as 0xC3 would be negative and fail the comparison with
        // 0x20. As unsigned it is 195 and passes, while an escape (0x1B) or a line feed (0x0A) is
        // still caught.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7F)
            << "control byte " << int(byte) << " in " << reason;
    }
    // The quote stays a line, however much the server says.
    const std::size_t quote = reason.find("the server said \"");
    // Reasons without a quote, such as a time-out, skip the length check.
    if (quote != std::string::npos) {
        // Moves past the opening quote, so the search below finds the closing one. With the
        // phrase, 17 characters, at offset 40 and the reply "530 Authentication failed.", start is
        // 57, end is 83 and the length checked is 26. The mark "... [cut]" stands inside the
        // quotes and counts too.
        const std::size_t start = quote + std::string_view("the server said \"").size();
        const std::size_t end = reason.find('"', start);
        // A missing closing quote must stop the test here, as npos - start would be a huge,
        // meaningless length.
        ASSERT_NE(end, std::string::npos) << reason;
        EXPECT_LE(end - start, maxQuotedReply) << reason;
    }
}

using CaFile = ReasonCase::CaFile;

// clang-format off
INSTANTIATE_TEST_SUITE_P(FailureReason, Reason, ::testing::Values(
    ReasonCase{"serverDemandsTls", Server::tlsOnly, "good", nullptr, TlsMode::off, CaFile::none,
               {"login refused at 127.0.0.1", "the server said \"550 SSL/TLS required on the control channel.\"",
                "set Tls = required in nuvex-updater.ini"}},
    ReasonCase{"wrongPassword", Server::plain, "good", "n0t-the-password", TlsMode::off, CaFile::none,
               {"login refused at 127.0.0.1", "the server said \"530 Authentication failed.\"",
                "check UserName and Password in nuvex-updater.ini"}},
    ReasonCase{"missingFile", Server::plain, "nofile", nullptr, TlsMode::off, CaFile::none,
               {"remote file missing: public_html/version.ver at 127.0.0.1", "the server said \"550 ",
                "login folder must hold public_html/version.ver"}},
    ReasonCase{"untrustedCertificate", Server::tls, "good", nullptr, TlsMode::required, CaFile::none,
               {"TLS failed at 127.0.0.1", "self-signed certificate", "set CaFile in nuvex-updater.ini"}},
    ReasonCase{"certificateOutsideCaFile", Server::tls, "good", nullptr, TlsMode::required, CaFile::another,
               {"TLS failed at 127.0.0.1", "CaFile in nuvex-updater.ini does not vouch"}},
    // A hostile server echoes the password, with terminal escapes and a flood.
    ReasonCase{"serverEchoesThePassword", Server::plain, "echopass", nullptr, TlsMode::off, CaFile::none,
               {"login refused at 127.0.0.1", "the server said \"530 Login incorrect for echopass with password **** ?]0;owned?xxx",
                "xxx... [cut]\""}},
    // libcurl takes every 421 for a time-out; pure-ftpd's words under -Y 2,
    // its two lines as one.
    ReasonCase{"serverEndsACleartextSession", Server::plain, "cleartext", nullptr, TlsMode::off, CaFile::none,
               {"server closed the session at 127.0.0.1 (the server said \"421 Sorry, cleartext sessions and weak "
                "ciphers are not accepted on this server. Please reconnect using TLS security mechanisms.\"): "
                "the server wants TLS: set Tls = required in nuvex-updater.ini"},
               {"timed out", "Timeout was reached"}},
    ReasonCase{"serverTooBusy", Server::plain, "busy", nullptr, TlsMode::off, CaFile::none,
               {"server closed the session at 127.0.0.1 (the server said \"421 Too many connections (8) from this IP\")"},
               {"timed out", "Timeout was reached", "set Tls"}},
    // Implicit FTPS waits for the client's TLS hello, a plain client for the
    // server's 220.
    ReasonCase{"noGreeting", Server::silent, "good", nullptr, TlsMode::off, CaFile::none,
               {"timed out at 127.0.0.1", "the server sent no greeting: if it expects TLS from the first byte "
                "(implicit FTPS, usually on port 990), set Tls = implicit in nuvex-updater.ini"}, {}, 3},
    ReasonCase{"noGreetingToExplicitTls", Server::silent, "good", nullptr, TlsMode::required, CaFile::none,
               {"timed out at 127.0.0.1", "set Tls = implicit in nuvex-updater.ini"}, {}, 3},
    ReasonCase{"implicitTlsAgainstAPlainServer", Server::plain, "good", nullptr, TlsMode::implicit, CaFile::none,
               {"TLS failed at 127.0.0.1", "wrong version number",
                "the server does not start with TLS on this port: if it greets in plain text, set Tls = required "
                "in nuvex-updater.ini"}, {"Tls = implicit"}},
    ReasonCase{"tlsNotOffered", Server::plain, "good", nullptr, TlsMode::required, CaFile::none,
               {"server offers no TLS at 127.0.0.1", "the server said \"500 ",
                "if the server expects TLS from the first byte instead (implicit FTPS, usually on port 990), "
                "set Tls = implicit in nuvex-updater.ini"}},
    ReasonCase{"passiveModeRefused", Server::activeOnly, "good", nullptr, TlsMode::off, CaFile::none,
               {"unexpected server reply at 127.0.0.1", "the server said \"502 Command not implemented.\"",
                "the server refuses passive mode: set Mode = active in nuvex-updater.ini"}},
    // libcurl names the certificate's name only when it has no alternative names.
    ReasonCase{"certificateForAnotherName", Server::otherName, "good", nullptr, TlsMode::required, CaFile::own,
               {"TLS failed at 127.0.0.1", "no alternative certificate subject name matches target host name '127.0.0.1'",
                "set Host in nuvex-updater.ini to the name on the server's certificate"}},
    ReasonCase{"certificateNamedForAnotherName", Server::otherCommonName, "good", nullptr, TlsMode::required, CaFile::own,
               {"TLS failed at 127.0.0.1", "'ftp.example.org' does not match target host name '127.0.0.1'",
                "the server's certificate is for ftp.example.org: set Host = ftp.example.org in nuvex-updater.ini"}}),
    RowName());
// clang-format on

} // namespace
