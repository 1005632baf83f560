#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TemporaryDirectory.h"

// A test server script run by NUVEX_PYTHON on 127.0.0.1: it prints "PORT n"
// once it listens and ends when its standard input closes, so it never
// outlives the test process.
class ScriptServer {
public:
    explicit ScriptServer(std::vector<std::string> arguments);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    int port() const { return port_; }

private:
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

// A real FTP server on 127.0.0.1 (pyftpdlib), started for a table of cases.
// Each account is a user name whose home holds public_html/version.ver; how the
// server misbehaves for an account follows from the user name's prefix
// (slow, stall, drophalf, dropcontrol, lie, endless, quitlate, echopass, hostile,
// cleartext, busy), see tests/ftp/README.md.
class FtpServer {
public:
    struct Options {
        std::map<std::string, std::string> versionFiles; // user name -> file bytes
        std::vector<std::string> accountsWithoutFile;
        std::string password = "secret";
        bool neverGreet = false;
        bool tls = false;     // offer explicit FTPS with a fresh self-signed certificate
        bool tlsOnly = false; // and require it
        // The certificate's one name instead of localhost and 127.0.0.1, in
        // its alternative names or, with certificateNameAsSubjectOnly, only
        // as its common name.
        std::string certificateName;
        bool certificateNameAsSubjectOnly = false;
        bool refusePassive = false; // EPSV and PASV refused: active mode only
        // Every reply on a control connection this late, and logged as
        // "REPLY <code>" when it goes (see tests/ftp/README.md); 0: at once.
        double replyDelaySeconds = 0;
    };

    explicit FtpServer(Options options);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    int port() const { return process_->port(); }
    const std::string& password() const { return password_; }
    // The certificate a client must trust when the server offers TLS.
    std::filesystem::path certificate() const { return directory_.path() / "cert.pem"; }

    // The command log: "<session> <COMMAND> [argument]" lines, PASS masked.
    std::vector<std::string> commandLog() const;
    // Where the server appends it, a line at a time: a line that a test or a
    // program appends there too (O_APPEND) shows where it came in the order.
    std::filesystem::path commandLogPath() const { return directory_.path() / "commands.log"; }
    // Commands the server received for one user's sessions, in order.
    std::vector<std::string> commandsOf(const std::string& userName) const;
    int connectionCount() const;

private:
    TemporaryDirectory directory_;
    std::string password_;
    std::unique_ptr<ScriptServer> process_;
};

// A port on 127.0.0.1 with nothing listening on it.
int unusedLoopbackPort();
