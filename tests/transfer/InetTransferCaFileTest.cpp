// The file CaFile names, as the transfer reads it for the TLS library: a
// regular file of certificates only, at most 1 MiB, found from the bot folder,
// never a FIFO the TLS library would wait on; each problem said as such,
// before the server is reached where it can be.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FtpServerSuite.h"
#include "support/FileKinds.h"
#include "support/FtpServer.h"
#include "support/RowName.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"
#include "transfer/CertificateFile.h"
#include "transfer/InetTransfer.h"
#include "transfer/ServerVersionRetrieval.h"

namespace {

using test_rows::PrintTo;

class CaFileSuite : public FtpServerSuite {
protected:
    static void SetUpTestSuite() {
        FtpServer::Options options;
        options.versionFiles["good"] = "6.8\r\n";
        options.tls = true;
        options.tlsOnly = true;
        start(server, options);
    }

    static inline FtpServer* server = nullptr;
};

struct CaFileCase {
    const char* name;
    std::string caFile; // as written in the settings, relative to the bot folder
    // Puts what the row needs in the bot folder, the working directory.
    std::function<void(const FtpServer&)> prepare;
    std::vector<std::string> words; // of the reason; none: the copy arrives
    bool reachesTheServer;
};

class CaFile : public CaFileSuite, public ::testing::WithParamInterface<CaFileCase> {};

TEST_P(CaFile, isReadByTheProgramAndEachProblemSaysSo) {
    const CaFileCase& row = GetParam();
    // Where ~ would lead, were it expanded.
    ScopedEnvironment environment;
    environment.set("HOME", (directory_.path() / "home").string());
    row.prepare(*server);
    const int connectionsBefore = server->connectionCount();

    InetTransfer Inet1;
    ASSERT_TRUE(Inet1.setRequestTimeout(10));
    ASSERT_TRUE(Inet1.setRemotePort(server->port()));
    ASSERT_TRUE(Inet1.setURL("127.0.0.1"));
    ASSERT_TRUE(Inet1.setUserName("good"));
    ASSERT_TRUE(Inet1.setPassword(server->password()));
    ASSERT_TRUE(Inet1.setTls(TlsMode::required));
    ASSERT_TRUE(Inet1.setCaFile(row.caFile));
    ASSERT_TRUE(Inet1.Execute(serverVersionGet));
    const Status closed = closeTransfer(Inet1);

    EXPECT_EQ(server->connectionCount() > connectionsBefore, row.reachesTheServer);
    if (row.words.empty()) {
        ASSERT_TRUE(closed) << closed.reason();
        EXPECT_EQ(readFile("newestversion.ver"), "6.8\r\n");
        return;
    }
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.kind(), Failure::settings) << closed.reason();
    std::string expected = "nuvex-updater.ini: CaFile \"" + row.caFile + "\" ";
    for (std::string words : row.words) {
        if (const std::size_t at = words.find("{folder}"); at != std::string::npos)
            words.replace(at, 8, std::filesystem::current_path().string());
        expected += words;
    }
    EXPECT_EQ(closed.reason(), expected);
    EXPECT_FALSE(std::filesystem::exists("newestversion.ver"));
}

void nothing(const FtpServer&) {}

void copyCertificate(const FtpServer& server) {
    std::filesystem::create_directories("certs");
    writeFile("certs/ca.pem", readFile(server.certificate()));
}

void make(FileKind kind) {
    ASSERT_TRUE(makeFileOfKind(kind, "ca.pem", "", 0644));
}

const std::string writeCertificates =
    "set CaFile to a file of PEM certificates, each from -----BEGIN CERTIFICATE----- to "
    "-----END CERTIFICATE-----";

INSTANTIATE_TEST_SUITE_P(
    CaFileSuite, CaFile,
    ::testing::Values(
        CaFileCase{"relativeToTheBotFolder", "certs/ca.pem", copyCertificate, {}, true},
        CaFileCase{"missing",
                   "certs/ca.pem",
                   nothing,
                   {"does not exist (a relative CaFile starts in the bot folder: it was looked for "
                    "as {folder}/certs/ca.pem); set CaFile to the file of the certificates to "
                    "trust"},
                   false},
        // Only a shell expands ~.
        CaFileCase{"tildeForTheHomeFolder",
                   "~/certs/ca.pem",
                   nothing,
                   {"starts with ~, which is not expanded here; write the full path, as in "
                    "CaFile = {folder}/home/certs/ca.pem"},
                   false},
        // The TLS library would wait for a writer to come, however long.
        CaFileCase{"fifo",
                   "ca.pem",
                   [](const FtpServer&) { make(FileKind::fifo); },
                   {"is a FIFO, not a file of certificates; " + writeCertificates},
                   false},
        CaFileCase{"device",
                   "ca.pem",
                   [](const FtpServer&) { make(FileKind::deviceLink); },
                   {"is a device, not a file of certificates; " + writeCertificates},
                   false},
        CaFileCase{"directory",
                   "ca.pem",
                   [](const FtpServer&) { make(FileKind::directory); },
                   {"is a directory, not a file of certificates; " + writeCertificates},
                   false},
        CaFileCase{
            "tooLarge",
            "ca.pem",
            [](const FtpServer& server) {
                std::string bytes = readFile(server.certificate());
                bytes.resize(maxCertificateFileBytes + 1, '\n');
                writeFile("ca.pem", bytes);
            },
            {"is larger than 1024 KiB, far more than certificates take; " + writeCertificates},
            false},
        CaFileCase{"largestThatIsRead",
                   "ca.pem",
                   [](const FtpServer& server) {
                       std::string bytes = readFile(server.certificate());
                       bytes.resize(maxCertificateFileBytes, '\n');
                       writeFile("ca.pem", bytes);
                   },
                   {},
                   true},
        // Only the TLS library can tell, once the server has offered TLS.
        CaFileCase{"noCertificate",
                   "ca.pem",
                   [](const FtpServer&) { writeFile("ca.pem", "the server's fingerprint\n"); },
                   {"holds no certificate the TLS library could read (error importing CA "
                    "certificate blob); " +
                    writeCertificates},
                   true}),
    RowName());

} // namespace
