#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TemporaryDirectory.h"

// FTP servers that hosters run, from Debian's packages, on 127.0.0.1: vsftpd
// as installed, pure-ftpd unpacked from its package into the server's own
// folder (Debian's FTP servers conflict as packages). Each listens on a port
// picked free for it and is stopped with the test. Where the machine cannot
// run one, its missing() says why, for the test to skip with.

// vsftpd, serving one anonymous account whose login folder holds
// public_html/version.ver. It runs as whoever starts it.
class Vsftpd {
public:
    enum class Tls {
        off,
        explicitTls, // AUTH TLS required before the login
        implicitTls  // TLS from the first byte
    };
    struct Options {
        Tls tls = Tls::off;
        bool passive = true; // pasv_enable: EPSV and PASV are refused without
        std::string versionFile = "6.8\r\n";
    };

    static constexpr const char* program = "/usr/sbin/vsftpd";
    static constexpr const char* userName = "anonymous";
    static constexpr const char* password = "nuvex@example.org"; // any will do

    // Why vsftpd cannot be started here, or "".
    static std::string missing();

    explicit Vsftpd(Options options);
    ~Vsftpd();
    Vsftpd(const Vsftpd&) = delete;
    Vsftpd& operator=(const Vsftpd&) = delete;

    int port() const { return port_; }
    // The self-signed certificate a client must trust for TLS.
    std::filesystem::path certificate() const { return directory_.path() / "cert.pem"; }

private:
    TemporaryDirectory directory_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

// pure-ftpd from Debian's package, run with -Y 2: it takes no session in
// clear and answers a USER before AUTH TLS with a 421. It has no account.
class PureFtpdDemandingTls {
public:
    // The package unpacked into `directory` (apt-get download, dpkg-deb -x);
    // the program, or "" with `why` it could not be had.
    static std::filesystem::path unpack(const std::filesystem::path& directory, std::string& why);

    explicit PureFtpdDemandingTls(const std::filesystem::path& program);
    ~PureFtpdDemandingTls();
    PureFtpdDemandingTls(const PureFtpdDemandingTls&) = delete;
    PureFtpdDemandingTls& operator=(const PureFtpdDemandingTls&) = delete;

    // 0 when it did not start; then startError() says why.
    int port() const { return port_; }
    const std::string& startError() const { return startError_; }

private:
    TemporaryDirectory directory_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    std::string startError_;
};

// Starts `program` with the arguments `argumentsFor` gives for a free
// loopback port, until one takes (another process may take a port between
// its pick and the bind), and waits until it accepts connections. Sets
// `port`; none, with `why`, when it did not come up.
std::unique_ptr<ChildProcess>
startListeningServer(const std::string& program,
                     const std::function<std::vector<std::string>(int port)>& argumentsFor,
                     int& port, std::string& why);
