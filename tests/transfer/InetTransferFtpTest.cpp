// The transfer component against a real FTP server on 127.0.0.1.
#include <chrono>
#include <curl/curl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "FtpServerSuite.h"
#include "support/FtpCommandLog.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/TemporaryDirectory.h"
#include "transfer/InetTransfer.h"
#include "transfer/ServerVersionRetrieval.h"

namespace {

using test_rows::PrintTo;

// The commands of a user's sessions once the last one said QUIT: the check
// says goodbye as it gives its verdict, not before.
std::vector<std::string> commandsOnceQuit(const FtpServer& server, const std::string& user) {
    return commandsOnce(server, user, [](const std::vector<std::string>& commands) {
        return !commands.empty() && commands.back() == "QUIT";
    });
}

// libcurl 7.87 and 7.88 hang on an active data connection over TLS.
bool libcurlLeavesActiveTlsUnencrypted() {
    const unsigned version = curl_version_info(CURLVERSION_NOW)->version_num;
    return version >= 0x075700 && version < 0x080000;
}

// EPRT and PORT name a port the client picked, different each time.
std::vector<std::string> withoutDataPorts(std::vector<std::string> commands) {
    for (std::string& command : commands) {
        if (command.starts_with("EPRT |1|127.0.0.1|"))
            command = "EPRT |1|127.0.0.1|port|";
        else if (command.starts_with("PORT 127,0,0,1,"))
            command = "PORT 127,0,0,1,port";
    }
    return commands;
}

std::string binaryPayload(std::size_t size) {
    // Every byte value, CR LF pairs included, so a text-mode transfer would show.
    std::mt19937 generator(42);
    std::string bytes = "6.8\r\n\"x\",\n";
    while (bytes.size() < size)
        bytes += static_cast<char>(generator() & 0xFF);
    return bytes;
}

const std::string bigFile = binaryPayload(64 * 1024);

class FtpTransfer : public FtpServerSuite {
protected:
    static void SetUpTestSuite() {
        FtpServer::Options options;
        for (const char* user : {"good", "slow1", "stall", "drophalf", "dropcontrol", "lie"})
            options.versionFiles[user] = bigFile;
        options.versionFiles["overcap"] = bigFile + "x";
        options.accountsWithoutFile = {"nofile"};
        start(plain, options);
    }
    static FtpServer& tlsServer() {
        if (!tls) {
            FtpServer::Options options;
            options.versionFiles["good"] = bigFile;
            options.tls = true;
            start(tls, options);
        }
        return *tls;
    }
    // Neither EPSV nor PASV: only an active data connection gets the file.
    static FtpServer& activeOnlyServer(bool tls) {
        FtpServer*& server = tls ? activeOnlyTls : activeOnly;
        if (!server) {
            FtpServer::Options options;
            options.versionFiles["good"] = bigFile;
            options.refusePassive = true;
            options.tls = tls;
            start(server, options);
        }
        return *server;
    }
    static FtpServer& silentServer() {
        if (!silent) {
            FtpServer::Options options;
            options.neverGreet = true;
            start(silent, options);
        }
        return *silent;
    }

    void point(const FtpServer& server, const std::string& user, const std::string& password) {
        ASSERT_TRUE(Inet1.setRemotePort(server.port()));
        ASSERT_TRUE(Inet1.setProtocol(icFTP));
        ASSERT_TRUE(Inet1.setURL("127.0.0.1"));
        ASSERT_TRUE(Inet1.setUserName(user));
        ASSERT_TRUE(Inet1.setPassword(password));
    }

    static inline FtpServer* plain = nullptr;
    static inline FtpServer* tls = nullptr;
    static inline FtpServer* silent = nullptr;
    static inline FtpServer* activeOnly = nullptr;
    static inline FtpServer* activeOnlyTls = nullptr;

    InetTransfer Inet1;
};

// How a row's client asks for TLS.
enum class Tls {
    off,
    required,          // trusting only the system's authorities
    requiredAndTrusted // and the test server's own certificate
};

struct OutcomeCase {
    const char* name;
    enum class Server { plain, tls, silent, nothing, activeOnly, activeOnlyTls } server;
    const char* user;
    const char* password;
    Tls tls;
    const char* failure;               // words of the reason; nullptr: the copy arrives
    std::string copy;                  // on success: the local file, byte for byte
    std::vector<std::string> commands; // on success: what the server received
    DataMode mode = DataMode::passive;
};

class Outcome : public FtpTransfer, public ::testing::WithParamInterface<OutcomeCase> {};

// Whatever the server does, a GET and its Close either put the whole copy in
// place or leave nothing, neither the copy of an earlier check nor a temporary
// file, and the password appears in no reason and no server log.
TEST_P(Outcome, copiesTheFileOrFailsAndLeavesNothing) {
    const OutcomeCase& row = GetParam();
    if (row.mode == DataMode::active && row.tls != Tls::off && libcurlLeavesActiveTlsUnencrypted())
        GTEST_SKIP() << "libcurl " << curl_version_info(CURLVERSION_NOW)->version
                     << " cannot encrypt an active data connection";
    FtpServer* server = nullptr;
    int port = 0;
    switch (row.server) {
    case OutcomeCase::Server::plain: server = plain; break;
    case OutcomeCase::Server::tls: server = &tlsServer(); break;
    case OutcomeCase::Server::silent: server = &silentServer(); break;
    case OutcomeCase::Server::nothing: port = unusedLoopbackPort(); break;
    case OutcomeCase::Server::activeOnly: server = &activeOnlyServer(false); break;
    case OutcomeCase::Server::activeOnlyTls: server = &activeOnlyServer(true); break;
    }
    if (server)
        port = server->port();
    const std::size_t commandsBefore = server ? server->commandsOf(row.user).size() : 0;
    writeFile("newestversion.ver", "9.9\r\n"); // left by an earlier check

    // Short for the rows that wait it out, ample for a server that takes 1 s.
    const bool waitsItOut = row.failure && std::string_view(row.failure) == "timed out";
    ASSERT_TRUE(Inet1.setRequestTimeout(waitsItOut ? 2 : 10));
    ASSERT_TRUE(Inet1.setRemotePort(port));
    ASSERT_TRUE(Inet1.setProtocol(icFTP));
    ASSERT_TRUE(Inet1.setURL("127.0.0.1"));
    ASSERT_TRUE(Inet1.setUserName(row.user));
    ASSERT_TRUE(Inet1.setPassword(row.password));
    ASSERT_TRUE(Inet1.setTls(row.tls == Tls::off ? TlsMode::off : TlsMode::required));
    ASSERT_TRUE(Inet1.setDataMode(row.mode));
    if (row.tls == Tls::requiredAndTrusted) {
        ASSERT_TRUE(Inet1.setCaFile(server->certificate().string()));
    }

    ASSERT_TRUE(Inet1.Execute(serverVersionGet));
    const Status closed = closeTransfer(Inet1);
    if (row.failure) {
        ASSERT_FALSE(closed);
        EXPECT_NE(closed.reason().find(row.failure), std::string::npos) << closed.reason();
        EXPECT_NE(closed.reason().find("127.0.0.1"), std::string::npos) << closed.reason();
        EXPECT_EQ(closed.reason().find(row.password), std::string::npos) << closed.reason();
        EXPECT_EQ(closed.reason().find("secret"), std::string::npos) << closed.reason();
        EXPECT_EQ(listDirectory("."), "");
    } else {
        ASSERT_TRUE(closed) << closed.reason();
        EXPECT_EQ(readFile("newestversion.ver"), row.copy);
        EXPECT_EQ(listDirectory("."), "newestversion.ver");
        std::vector<std::string> commands = commandsOnceQuit(*server, row.user);
        ASSERT_GE(commands.size(), commandsBefore);
        commands.erase(commands.begin(),
                       commands.begin() + static_cast<std::ptrdiff_t>(commandsBefore));
        EXPECT_EQ(withoutDataPorts(commands), row.commands);
    }
    if (server) {
        for (const std::string& line : server->commandLog()) {
            EXPECT_EQ(line.find(row.password), std::string::npos) << line;
            EXPECT_EQ(line.find(server->password()), std::string::npos) << line;
        }
    }
}

using Server = OutcomeCase::Server;

std::vector<std::string> plainSession(const std::string& user) {
    return {"USER " + user, "PASS ****", "PWD", "EPSV", "TYPE I", "RETR public_html/version.ver",
            "QUIT"};
}

std::vector<std::string> activeSession(const std::string& user) {
    return {"USER " + user, "PASS ****",
            "PWD",          "EPRT |1|127.0.0.1|port|",
            "TYPE I",       "RETR public_html/version.ver",
            "QUIT"};
}

const std::vector<std::string> noCommands;

// clang-format off
INSTANTIATE_TEST_SUITE_P(FtpTransfer, Outcome, ::testing::Values(
    OutcomeCase{"copiesByteForByteWithFewCommands", Server::plain, "good", "secret", Tls::off, nullptr, bigFile, plainSession("good")},
    OutcomeCase{"slowTransferInsideTheTimeOut", Server::plain, "slow1", "secret", Tls::off, nullptr, bigFile, plainSession("slow1")},
    // The login only travels once the control connection is encrypted.
    OutcomeCase{"explicitTlsWithTrustedCertificate", Server::tls, "good", "secret", Tls::requiredAndTrusted, nullptr, bigFile,
                {"AUTH SSL", "USER good", "PASS ****", "PBSZ 0", "PROT P", "PWD", "EPSV", "TYPE I", "RETR public_html/version.ver", "QUIT"}},
    // A server that confirms half a file as complete cannot be told from an
    // honest one without asking for the size; this pins down what the client
    // then does.
    OutcomeCase{"serverThatConfirmsHalfAFileIsBelieved", Server::plain, "lie", "secret", Tls::off, nullptr,
                bigFile.substr(0, bigFile.size() / 2), plainSession("lie")},
    // The server connects back: through the control connection's address, at
    // a port of the client's.
    OutcomeCase{"activeDataConnection", Server::plain, "good", "secret", Tls::off, nullptr, bigFile,
                activeSession("good"), DataMode::active},
    OutcomeCase{"activeDataConnectionWhereNoPassiveIs", Server::activeOnly, "good", "secret", Tls::off, nullptr, bigFile,
                activeSession("good"), DataMode::active},
    OutcomeCase{"activeDataConnectionOverTls", Server::activeOnlyTls, "good", "secret", Tls::requiredAndTrusted, nullptr, bigFile,
                {"AUTH SSL", "USER good", "PASS ****", "PBSZ 0", "PROT P", "PWD", "EPRT |1|127.0.0.1|port|", "TYPE I",
                 "RETR public_html/version.ver", "QUIT"}, DataMode::active},
    OutcomeCase{"wrongPassword",               Server::plain,   "good",        "n0t-the-password", Tls::off,      "login refused",        "", noCommands},
    OutcomeCase{"missingFile",                 Server::plain,   "nofile",      "secret",           Tls::off,      "remote file missing",  "", noCommands},
    OutcomeCase{"nothingListening",            Server::nothing, "good",        "secret",           Tls::off,      "no connection",        "", noCommands},
    OutcomeCase{"neverGreets",                 Server::silent,  "good",        "secret",           Tls::off,      "timed out",            "", noCommands},
    OutcomeCase{"stallDuringData",             Server::plain,   "stall",       "secret",           Tls::off,      "timed out",            "", noCommands},
    OutcomeCase{"dropHalfWay",                 Server::plain,   "drophalf",    "secret",           Tls::off,      "data incomplete",      "", noCommands},
    OutcomeCase{"controlDroppedBeforeConfirm", Server::plain,   "dropcontrol", "secret",           Tls::off,      "connection lost",      "", noCommands},
    OutcomeCase{"tlsRequiredButNotOffered",    Server::plain,   "good",        "secret",           Tls::required, "server offers no TLS", "", noCommands},
    OutcomeCase{"untrustedCertificate",        Server::tls,     "good",        "secret",           Tls::required, "TLS failed",           "", noCommands}),
    RowName());
// clang-format on

struct InMemoryCase {
    const char* name;
    const char* user;
    const char* failure; // words of the reason; nullptr: the copy arrives
    std::string copy;    // on success: the memory copy, byte for byte
};

class InMemory : public FtpTransfer, public ::testing::WithParamInterface<InMemoryCase> {};

// With a memory copy the GET's local file is neither made nor touched, and
// the copy gets the whole file at a Close that succeeds, nothing otherwise.
TEST_P(InMemory, deliversTheFileAtCloseAndMakesNoFile) {
    const InMemoryCase& row = GetParam();
    writeFile("newestversion.ver", "9.9\r\n"); // the window's, say
    std::string copy = "untouched";
    ASSERT_TRUE(Inet1.setRequestTimeout(10));
    ASSERT_TRUE(Inet1.setMemoryCopy(&copy));
    point(*plain, row.user, plain->password());

    ASSERT_TRUE(Inet1.Execute(serverVersionGet));
    EXPECT_EQ(copy, "untouched") << "written before Close";
    const Status closed = closeTransfer(Inet1);
    if (row.failure) {
        ASSERT_FALSE(closed);
        EXPECT_NE(closed.reason().find(row.failure), std::string::npos) << closed.reason();
        EXPECT_EQ(copy, "untouched");
    } else {
        ASSERT_TRUE(closed) << closed.reason();
        EXPECT_EQ(copy, row.copy);
    }
    EXPECT_EQ(listDirectory("."), "newestversion.ver");
    EXPECT_EQ(readFile("newestversion.ver"), "9.9\r\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(FtpTransfer, InMemory, ::testing::Values(
    InMemoryCase{"wholeFileAtTheCap", "good", nullptr, bigFile},
    InMemoryCase{"slowTransfer", "slow1", nullptr, bigFile},
    InMemoryCase{"oneByteOverTheCap", "overcap", "server file too large: public_html/version.ver", ""},
    InMemoryCase{"dropHalfWay", "drophalf", "data incomplete", ""},
    InMemoryCase{"missingFile", "nofile", "remote file missing", ""}),
    RowName());
// clang-format on

TEST_F(FtpTransfer, secondGetWhileBusyIsRefused) {
    ASSERT_TRUE(Inet1.setRequestTimeout(10));
    point(*plain, "slow1", plain->password());
    ASSERT_TRUE(Inet1.Execute(serverVersionGet));
    EXPECT_TRUE(Inet1.isBusy());
    const Status second = Inet1.Execute(serverVersionGet);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.kind(), Failure::busy) << second.reason();
    // The refused GET leaves the running one alone.
    const Status closed = closeTransfer(Inet1);
    ASSERT_TRUE(closed) << closed.reason();
    EXPECT_EQ(readFile("newestversion.ver"), bigFile);
}

TEST_F(FtpTransfer, closeWithoutTransferSucceedsQuietly) {
    EXPECT_TRUE(closeTransfer(Inet1));
}

// Close hands its wait to the hook, slice by slice, so the window keeps
// painting: the hook sees the transfer unfinished, with no copy in place yet,
// before Close reports the copy.
TEST_F(FtpTransfer, waitHookIsDrivenWhileTheTransferRuns) {
    ASSERT_TRUE(Inet1.setRequestTimeout(10));
    // Driven while the copy is still on its way, not only after it arrived.
    bool sawItRunning = false;
    Inet1.setWaitHook([&](const InetTransfer::FinishedWithin& finishedWithin) {
        while (!finishedWithin(std::chrono::milliseconds(10)))
            sawItRunning |= !std::filesystem::exists("newestversion.ver");
    });
    // The server holds back its confirmation for 1 s.
    point(*plain, "slow1", plain->password());
    ASSERT_TRUE(Inet1.Execute(serverVersionGet));
    const Status closed = closeTransfer(Inet1);
    ASSERT_TRUE(closed) << closed.reason();
    EXPECT_TRUE(sawItRunning) << "Close waited for the transfer without the hook";
    EXPECT_EQ(readFile("newestversion.ver"), bigFile);
}

struct RefusedValueCase {
    const char* name;
    Status (*set)(InetTransfer&);
};

class RefusedValue : public FtpTransfer, public ::testing::WithParamInterface<RefusedValueCase> {};

TEST_P(RefusedValue, neverReachesTheServer) {
    const int connectionsBefore = plain->connectionCount();
    ASSERT_TRUE(Inet1.setRemotePort(plain->port()));
    EXPECT_FALSE(GetParam().set(Inet1));
    EXPECT_EQ(plain->connectionCount(), connectionsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    FtpTransfer, RefusedValue,
    ::testing::Values(
        RefusedValueCase{"protocolHttp", [](InetTransfer& c) { return c.setProtocol(4); }},
        RefusedValueCase{"urlWithAccount",
                         [](InetTransfer& c) { return c.setURL("ftp://me@127.0.0.1"); }},
        RefusedValueCase{"urlWithPath", [](InetTransfer& c) { return c.setURL("127.0.0.1/etc"); }},
        RefusedValueCase{"urlWithPort", [](InetTransfer& c) { return c.setURL("127.0.0.1:2121"); }},
        RefusedValueCase{"urlOtherScheme",
                         [](InetTransfer& c) { return c.setURL("file:///etc/passwd"); }},
        RefusedValueCase{
            "urlWithNul",
            [](InetTransfer& c) { return c.setURL(std::string_view("ftp://::1\0@evil/", 17)); }},
        RefusedValueCase{"userNameWithCrLf",
                         [](InetTransfer& c) { return c.setUserName("good\r\nDELE x"); }},
        RefusedValueCase{"userNameWithLf",
                         [](InetTransfer& c) { return c.setUserName("good\nDELE x"); }},
        RefusedValueCase{"passwordWithCr",
                         [](InetTransfer& c) { return c.setPassword("secret\rDELE x"); }},
        RefusedValueCase{"passwordWithNul",
                         [](InetTransfer& c) { return c.setPassword(std::string("se\0cret", 7)); }},
        RefusedValueCase{"portZero", [](InetTransfer& c) { return c.setRemotePort(0); }},
        RefusedValueCase{"timeOutZero", [](InetTransfer& c) { return c.setRequestTimeout(0); }}),
    RowName());

// A GET without a user name or password, or a malformed one, is refused
// before connecting.
TEST_F(FtpTransfer, incompleteGetNeverReachesTheServer) {
    const int connectionsBefore = plain->connectionCount();
    ASSERT_TRUE(Inet1.setRemotePort(plain->port()));
    ASSERT_TRUE(Inet1.setURL("127.0.0.1"));
    EXPECT_FALSE(Inet1.Execute(serverVersionGet));
    ASSERT_TRUE(Inet1.setUserName("good"));
    EXPECT_FALSE(Inet1.Execute(serverVersionGet));
    EXPECT_FALSE(Inet1.Execute("GET public_html/version.ver  newestversion.ver"));
    EXPECT_EQ(plain->connectionCount(), connectionsBefore);
    EXPECT_EQ(listDirectory("."), "");
}

} // namespace
