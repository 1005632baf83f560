// The transfer component against a real FTP server on 127.0.0.1.
#include <algorithm>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "support/FtpServer.h"
#include "support/TemporaryDirectory.h"
#include "transfer/InetTransfer.h"
#include "transfer/ServerVersionRetrieval.h"

namespace {

std::string binaryPayload(std::size_t size) {
    // Every byte value, CR LF pairs included, so a text-mode transfer would show.
    std::mt19937 generator(42);
    std::string bytes = "6.8\r\n\"x\",\n";
    while (bytes.size() < size)
        bytes += static_cast<char>(generator() & 0xFF);
    return bytes;
}

const std::string bigFile = binaryPayload(64 * 1024);

class FtpTransfer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FtpServer::Options options;
        for (const char* user : {"good", "slow1", "stall", "drophalf", "dropcontrol", "lie"})
            options.versionFiles[user] = bigFile;
        options.accountsWithoutFile = {"nofile"};
        plain = new FtpServer(options);
    }
    static void TearDownTestSuite() {
        delete plain;
        delete tls;
        delete silent;
        plain = tls = silent = nullptr;
    }
    static FtpServer& tlsServer() {
        if (!tls) {
            FtpServer::Options options;
            options.versionFiles["good"] = bigFile;
            options.tls = true;
            tls = new FtpServer(options);
        }
        return *tls;
    }
    static FtpServer& silentServer() {
        if (!silent) {
            FtpServer::Options options;
            options.neverGreet = true;
            silent = new FtpServer(options);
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

    Status getAndClose() {
        if (Status status = Inet1.Execute(serverVersionGet); !status)
            return status;
        return closeTransfer(Inet1);
    }

    static inline FtpServer* plain = nullptr;
    static inline FtpServer* tls = nullptr;
    static inline FtpServer* silent = nullptr;

    TemporaryDirectory directory_;
    WorkingDirectory workingDirectory_{directory_.path()};
    InetTransfer Inet1;
};

TEST_F(FtpTransfer, copiesTheFileByteForByteWithFewCommands) {
    point(*plain, "good", plain->password());
    ASSERT_TRUE(Inet1.Execute(serverVersionGet));
    const Status closed = closeTransfer(Inet1);
    ASSERT_TRUE(closed) << closed.reason();

    EXPECT_EQ(readFile("newestversion.ver"), bigFile);
    EXPECT_EQ(listDirectory("."), "newestversion.ver");

    const std::vector<std::string> commands = plain->commandsOf("good");
    const std::vector<std::string> expected = {
        "USER good", "PASS ****", "PWD", "EPSV", "TYPE I", "RETR public_html/version.ver", "QUIT"};
    EXPECT_EQ(commands, expected);
    for (const std::string& line : plain->commandLog())
        EXPECT_EQ(line.find(plain->password()), std::string::npos) << line;
}

TEST_F(FtpTransfer, slowTransferInsideTheTimeOutSucceeds) {
    ASSERT_TRUE(Inet1.setRequestTimeout(10));
    point(*plain, "slow1", plain->password());
    const Status status = getAndClose();
    ASSERT_TRUE(status) << status.reason();
    EXPECT_EQ(readFile("newestversion.ver"), bigFile);
}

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

TEST_F(FtpTransfer, staleCopyNeverSurvivesAFailedTransfer) {
    writeFile("newestversion.ver", "9.9\r\n");
    point(*plain, "good", "wrong");
    EXPECT_FALSE(getAndClose());
    EXPECT_EQ(listDirectory("."), "");
}

TEST_F(FtpTransfer, waitHookKeepsRunningUntilTheTransferEnds) {
    ASSERT_TRUE(Inet1.setRequestTimeout(10));
    int slices = 0;
    Inet1.setWaitHook([&](const InetTransfer::FinishedWithin& finishedWithin) {
        while (!finishedWithin(std::chrono::milliseconds(10)))
            ++slices;
    });
    point(*plain, "slow1", plain->password());
    ASSERT_TRUE(getAndClose());
    // A 1 s transfer waited in 10 ms slices: the hook got the time, not a block.
    EXPECT_GT(slices, 20);
}

struct FaultCase {
    const char* name;
    enum class Server { plain, tls, silent, nothing } server;
    const char* user;
    bool wrongPassword;
    TlsMode tls;
    bool trustCertificate;
    const char* reason;
};

const FaultCase faultCases[] = {
    {"wrongPassword", FaultCase::Server::plain, "good", true, TlsMode::off, false, "login refused"},
    {"missingFile", FaultCase::Server::plain, "nofile", false, TlsMode::off, false,
     "remote file missing"},
    {"nothingListening", FaultCase::Server::nothing, "good", false, TlsMode::off, false,
     "no connection"},
    {"neverGreets", FaultCase::Server::silent, "good", false, TlsMode::off, false, "timed out"},
    {"stallDuringData", FaultCase::Server::plain, "stall", false, TlsMode::off, false, "timed out"},
    {"dropHalfWay", FaultCase::Server::plain, "drophalf", false, TlsMode::off, false,
     "data incomplete"},
    {"controlDroppedBeforeConfirm", FaultCase::Server::plain, "dropcontrol", false, TlsMode::off,
     false, "connection lost"},
    {"tlsRequiredButNotOffered", FaultCase::Server::plain, "good", false, TlsMode::required, false,
     "server offers no TLS"},
    {"untrustedCertificate", FaultCase::Server::tls, "good", false, TlsMode::required, false,
     "TLS failed"},
};

TEST_F(FtpTransfer, failedTransfersFailCloseAndLeaveNothing) {
    for (const FaultCase& row : faultCases) {
        SCOPED_TRACE(row.name);
        InetTransfer component;
        ASSERT_TRUE(component.setRequestTimeout(2));
        FtpServer* server = nullptr;
        int port = 0;
        switch (row.server) {
        case FaultCase::Server::plain: server = plain; break;
        case FaultCase::Server::tls: server = &tlsServer(); break;
        case FaultCase::Server::silent: server = &silentServer(); break;
        case FaultCase::Server::nothing: port = unusedLoopbackPort(); break;
        }
        ASSERT_TRUE(component.setRemotePort(server ? server->port() : port));
        ASSERT_TRUE(component.setURL("127.0.0.1"));
        ASSERT_TRUE(component.setUserName(row.user));
        ASSERT_TRUE(component.setPassword(row.wrongPassword ? "wrong" : "secret"));
        ASSERT_TRUE(component.setTls(row.tls));
        if (row.trustCertificate) {
            ASSERT_TRUE(component.setCaFile(server->certificate().string()));
        }

        ASSERT_TRUE(component.Execute(serverVersionGet));
        const Status closed = closeTransfer(component);
        ASSERT_FALSE(closed);
        EXPECT_NE(closed.reason().find(row.reason), std::string::npos) << closed.reason();
        EXPECT_NE(closed.reason().find("127.0.0.1"), std::string::npos) << closed.reason();
        EXPECT_EQ(closed.reason().find("secret"), std::string::npos) << closed.reason();
        EXPECT_EQ(listDirectory("."), "");
    }
}

TEST_F(FtpTransfer, explicitTlsWithTrustedCertificateCopiesTheFile) {
    FtpServer& server = tlsServer();
    point(server, "good", server.password());
    ASSERT_TRUE(Inet1.setTls(TlsMode::required));
    ASSERT_TRUE(Inet1.setCaFile(server.certificate().string()));
    const Status status = getAndClose();
    ASSERT_TRUE(status) << status.reason();
    EXPECT_EQ(readFile("newestversion.ver"), bigFile);
    const std::vector<std::string> commands = server.commandsOf("good");
    ASSERT_FALSE(commands.empty());
    // The login only travels once the control connection is encrypted.
    const auto auth = std::find_if(commands.begin(), commands.end(),
                                   [](const std::string& c) { return c.starts_with("AUTH "); });
    const auto user = std::find(commands.begin(), commands.end(), "USER good");
    EXPECT_TRUE(auth < user) << "AUTH must come before USER: " << testing::PrintToString(commands);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "PROT P"), commands.end());
}

// A server that confirms half a file as complete cannot be told from an honest
// one without asking for the size; this pins down what the client then does.
TEST_F(FtpTransfer, serverThatConfirmsHalfAFileIsBelieved) {
    point(*plain, "lie", plain->password());
    ASSERT_TRUE(getAndClose());
    EXPECT_EQ(readFile("newestversion.ver"), bigFile.substr(0, bigFile.size() / 2));
}

struct RefusedValueCase {
    const char* name;
    Status (*set)(InetTransfer&);
};

const RefusedValueCase refusedValues[] = {
    {"protocolHttp", [](InetTransfer& c) { return c.setProtocol(4); }},
    {"urlWithAccount", [](InetTransfer& c) { return c.setURL("ftp://me@127.0.0.1"); }},
    {"urlWithPath", [](InetTransfer& c) { return c.setURL("127.0.0.1/etc"); }},
    {"urlWithPort", [](InetTransfer& c) { return c.setURL("127.0.0.1:2121"); }},
    {"urlOtherScheme", [](InetTransfer& c) { return c.setURL("file:///etc/passwd"); }},
    {"urlWithNul",
     [](InetTransfer& c) { return c.setURL(std::string_view("ftp://::1\0@evil/", 17)); }},
    {"userNameWithCrLf", [](InetTransfer& c) { return c.setUserName("good\r\nDELE x"); }},
    {"userNameWithLf", [](InetTransfer& c) { return c.setUserName("good\nDELE x"); }},
    {"passwordWithCr", [](InetTransfer& c) { return c.setPassword("secret\rDELE x"); }},
    {"passwordWithNul", [](InetTransfer& c) { return c.setPassword(std::string("se\0cret", 7)); }},
    {"portZero", [](InetTransfer& c) { return c.setRemotePort(0); }},
    {"timeOutZero", [](InetTransfer& c) { return c.setRequestTimeout(0); }},
};

TEST_F(FtpTransfer, refusedValuesNeverReachTheServer) {
    const int connectionsBefore = plain->connectionCount();
    for (const RefusedValueCase& row : refusedValues) {
        SCOPED_TRACE(row.name);
        InetTransfer component;
        ASSERT_TRUE(component.setRemotePort(plain->port()));
        EXPECT_FALSE(row.set(component));
    }
    // A GET without a user name or password is refused before connecting.
    InetTransfer component;
    ASSERT_TRUE(component.setRemotePort(plain->port()));
    ASSERT_TRUE(component.setURL("127.0.0.1"));
    EXPECT_FALSE(component.Execute(serverVersionGet));
    ASSERT_TRUE(component.setUserName("good"));
    EXPECT_FALSE(component.Execute(serverVersionGet));
    EXPECT_FALSE(component.Execute("GET public_html/version.ver  newestversion.ver"));
    EXPECT_EQ(plain->connectionCount(), connectionsBefore);
    EXPECT_EQ(listDirectory("."), "");
}

} // namespace
