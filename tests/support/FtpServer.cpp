/*
 * Runs a server script as a child process over a temporary folder of accounts, and answers
 * questions about its sessions from the command log it writes. ScriptServer starts the script and
 * takes its port from the first line of output; FtpServer first lays out the folders, the
 * certificate and the arguments, then hands them to a ScriptServer. The log is read afresh on each
 * call, so a later call can return more lines.
 */
#include "support/FtpServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

// The first argument is the program and the others are passed to it, so the list must not be
// empty.
ScriptServer::ScriptServer(std::vector<std::string> arguments) {
    ChildProcess::Options options;
    options.arguments.assign(arguments.begin() + 1, arguments.end());
    // The server ends when its input closes, so also when the test dies.
    options.holdInputOpen = true;
    options.stopGrace = std::chrono::seconds(5);
    process_ = std::make_unique<ChildProcess>(arguments.front(), options);
    const std::optional<std::string> line = process_->readLine(std::chrono::seconds(20));
    // No line means that the script ended or 20 s went by, and the message then shows its standard
    // error; a line of another form is shown itself.
    if (!line || line->rfind("PORT ", 0) != 0)
        throw std::runtime_error("test server did not report its port: " +
                                 line.value_or(process_->standardError()));
    // "PORT 2121" gives 2121.
    port_ = std::stoi(line->substr(5));
}

ScriptServer::~ScriptServer() = default;

FtpServer::FtpServer(Options options)
    : password_(options.password) {
    const std::filesystem::path root = directory_.path() / "root";
    for (const auto& [user, bytes] : options.versionFiles) {
        std::filesystem::create_directories(root / user / "public_html");
        writeFile(root / user / "public_html" / "version.ver", bytes);
    }
    for (const std::string& user : options.accountsWithoutFile)
        std::filesystem::create_directories(root / user / "public_html");
    // Made here as well, so that the root exists when no accounts are given.
    std::filesystem::create_directories(root);

    std::vector<std::string> arguments{
        NUVEX_PYTHON, NUVEX_FTP_SERVER, "--root", root.string(),
        "--password", options.password, "--log",  commandLogPath().string()};
    if (options.neverGreet)
        arguments.push_back("--never-greet");
    if (options.refusePassive)
        arguments.push_back("--refuse-passive");
    if (options.replyDelaySeconds > 0)
        arguments.insert(arguments.end(),
                         {"--reply-delay", std::to_string(options.replyDelaySeconds)});
    // tlsOnly alone is enough to get a certificate and both TLS arguments.
    if (options.tls || options.tlsOnly) {
        std::string command =
            std::string("sh ") + NUVEX_CERT_SCRIPT + " " + directory_.path().string();
        if (!options.certificateName.empty())
            command += " " + options.certificateName +
                       (options.certificateNameAsSubjectOnly ? " --no-alt-names" : "");
        command += " >/dev/null 2>&1";
        // Stops before the server starts if the shell reports anything but success.
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("cannot make a test certificate");
        arguments.insert(arguments.end(), {"--tls-cert", certificate().string(), "--tls-key",
                                           (directory_.path() / "key.pem").string()});
        if (options.tlsOnly)
            arguments.push_back("--tls-only");
    }

    // Comes back only once the script has reported its port.
    process_ = std::make_unique<ScriptServer>(std::move(arguments));
}

FtpServer::~FtpServer() = default;

std::vector<std::string> FtpServer::commandLog() const {
    std::ifstream in(commandLogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Goes through the log twice: first to collect the sessions that sent USER with this name, then to
// gather their lines. That way commands a session sent before its USER are included too.
std::vector<std::string> FtpServer::commandsOf(const std::string& userName) const {
    const std::vector<std::string> lines = commandLog();
    std::set<std::string> sessions;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string session, command, argument;
        words >> session >> command >> argument;
        if (command == "USER" && argument == userName)
            sessions.insert(session);
    }
    std::vector<std::string> commands;
    for (const std::string& line : lines) {
        // The session comes before the first space: "3 USER nuvex" belongs to session 3 and yields
        // "USER nuvex", while "3 CONNECT" is left out.
        const std::size_t space = line.find(' ');
        if (space != std::string::npos && sessions.count(line.substr(0, space)) &&
            line.substr(space + 1) != "CONNECT")
            commands.push_back(line.substr(space + 1));
    }
    return commands;
}

int FtpServer::connectionCount() const {
    int count = 0;
    for (const std::string& line : commandLog()) {
        // " CONNECT" is 8 characters long with its space, and the size check asks for a session
        // name before it. Sessions of all users count, also those that never logged in.
        if (line.size() > 8 && line.compare(line.size() - 8, 8, " CONNECT") == 0)
            ++count;
    }
    return count;
}

int unusedLoopbackPort() {
    // Bind, learn the port, close: nothing listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then writes into address in
    // network byte order.
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}
