/*
 * Starts real FTP daemons on the loopback address and returns only once a port accepts
 * connections. Both constructors first put what the daemon will read into their own temporary
 * directory, then give startListeningServer a callback that turns a port into command-line
 * arguments. The retry loop lives in that function, so a callback may run up to three times, with
 * a newly picked port each time. A daemon that does not come up is an exception from Vsftpd, but a
 * port of 0 with a stored reason from PureFtpdDemandingTls.
 */
#include "support/PackagedFtpServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "support/FtpServer.h"

namespace {

// Probes with a full TCP connect that is closed at once, so the daemon sees one short connection
// without a command. A socket that cannot be made counts as not listening, and the caller simply
// tries again.
bool acceptsConnections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A fresh self-signed certificate for localhost and 127.0.0.1 in `directory`.
void makeCertificate(const std::filesystem::path& directory) {
    const std::string command =
        std::string("sh ") + NUVEX_CERT_SCRIPT + " " + directory.string() + " >/dev/null 2>&1";
    // The script's output is discarded, so its exit status is the only sign of failure here.
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("cannot make a test certificate");
}

} // namespace

std::unique_ptr<ChildProcess>
startListeningServer(const std::string& program,
                     const std::function<std::vector<std::string>(int port)>& argumentsFor,
                     int& port, std::string& why) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = unusedLoopbackPort();
        ChildProcess::Options options;
        options.arguments = argumentsFor(port);
        options.stopGrace = std::chrono::seconds(2);
        auto process = std::make_unique<ChildProcess>(program, options);
        // Each attempt has its own ten seconds, so three that time out take at least 30 seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            // Asked before the connect: if another process took the port, a connect would reach
            // that one, and a daemon that has already ended must not pass for a running one.
            if (process->waitForExit(std::chrono::milliseconds(0)))
                break; // most often the port was taken meanwhile
            if (acceptsConnections(port))
                return process;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Overwritten by each failed attempt and not cleared by a later success, so callers judge
        // by the returned pointer or the port, not by this text.
        why = program + " did not listen on 127.0.0.1:" + std::to_string(port) + ": " +
              process->standardError() + process->standardOutput();
    }
    // Takes back the last port tried, so a failed start reads as 0.
    port = 0;
    return nullptr;
}

std::string Vsftpd::missing() {
    if (::access(program, X_OK) != 0)
        return std::string(program) + " is not installed (Debian package vsftpd)";
    return {};
}

Vsftpd::Vsftpd(Options options) {
    const std::filesystem::path root = directory_.path() / "root";
    std::filesystem::create_directories(root / "public_html");
    writeFile(root / "public_html" / "version.ver", options.versionFile);
    if (options.tls != Tls::off)
        makeCertificate(directory_.path());
    const std::filesystem::path configuration = directory_.path() / "vsftpd.conf";
    // The port stands in the configuration file, not in the arguments, so each attempt writes the
    // file anew. The stream closes when the callback returns, before the process is created.
    const auto write = [&](int port) {
        std::ofstream out(configuration);
        // In the foreground as the user who starts it, one anonymous
        // account, read-only, logging nothing.
        out << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
            << "\nbackground=NO\nrun_as_launching_user=YES\nseccomp_sandbox=NO\n"
               "anonymous_enable=YES\nanon_root="
            << root.string()
            << "\nlocal_enable=NO\nwrite_enable=NO\nxferlog_enable=NO\n"
               "pasv_enable="
            << (options.passive ? "YES" : "NO") << "\n";
        // With TLS off none of these keys is written. Session reuse is not required, so a client
        // may open its data connection with a new TLS session.
        if (options.tls != Tls::off)
            out << "ssl_enable=YES\nimplicit_ssl="
                << (options.tls == Tls::implicitTls ? "YES" : "NO")
                << "\nrsa_cert_file=" << certificate().string()
                << "\nrsa_private_key_file=" << (directory_.path() / "key.pem").string()
                << "\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
                   "require_ssl_reuse=NO\n";
        return std::vector<std::string>{configuration.string()};
    };
    std::string why;
    process_ = startListeningServer(program, write, port_, why);
    if (!process_)
        throw std::runtime_error(why);
}

// Members are destroyed in reverse order of declaration: process_ goes before directory_, which
// holds the daemon's files.
Vsftpd::~Vsftpd() = default;

std::filesystem::path PureFtpdDemandingTls::unpack(const std::filesystem::path& directory,
                                                   std::string& why) {
    const std::filesystem::path program = directory / "root/usr/sbin/pure-ftpd";
    ChildProcess::Options download;
    download.arguments = {"download", "pure-ftpd"};
    download.workingDirectory = directory;
    const FinishedProcess downloaded = runToEnd("apt-get", download, std::chrono::seconds(120));
    if (downloaded.status != 0) {
        why = "apt-get download pure-ftpd failed: " + downloaded.errors;
        return {};
    }
    // The package's file name is not known beforehand, so it is found by its extension; every .deb
    // in the directory is unpacked into the same root.
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() != ".deb")
            continue;
        ChildProcess::Options extract;
        extract.arguments = {"-x", entry.path().string(), (directory / "root").string()};
        const FinishedProcess extracted = runToEnd("dpkg-deb", extract, std::chrono::seconds(60));
        if (extracted.status != 0) {
            why = "dpkg-deb -x of pure-ftpd's package failed: " + extracted.errors;
            return {};
        }
    }
    // Also catches a directory without any .deb, where the loop above unpacked nothing.
    if (::access(program.c_str(), X_OK) != 0) {
        why = "pure-ftpd's package holds no usr/sbin/pure-ftpd";
        return {};
    }
    return program;
}

// A daemon that does not start leaves process_ null and port_ 0 without an exception; a failure to
// make the certificate files still throws.
PureFtpdDemandingTls::PureFtpdDemandingTls(const std::filesystem::path& program) {
    makeCertificate(directory_.path());
    // pure-ftpd takes the key and the certificate from one file.
    const std::filesystem::path both = directory_.path() / "both.pem";
    writeFile(both,
              readFile(directory_.path() / "key.pem") + readFile(directory_.path() / "cert.pem"));
    // In the foreground, no anonymous login, no name lookups, TLS demanded.
    process_ = startListeningServer(
        program.string(),
        [&](int port) {
            return std::vector<std::string>{
                "-S", "127.0.0.1," + std::to_string(port), "-Y", "2", "-2", both.string(), "-H",
                "-E"};
        },
        port_, startError_);
}

PureFtpdDemandingTls::~PureFtpdDemandingTls() = default;
