/*
 * Reads a test FTP server's log for one user and waits for lines that have yet to arrive.
 * commandsOnce does the polling; commandsOnceLogged and sessionEnding give it a condition to wait
 * for, and sessionEnding then searches the lines it gets back. The other two functions work on
 * lines already fetched.
 */
#include "support/FtpCommandLog.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/FtpServer.h"

bool holds(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> repliesIn(const std::vector<std::string>& commands) {
    std::vector<std::string> replies;
    for (const std::string& line : commands) {
        if (line.starts_with("REPLY "))
            replies.push_back(line.substr(6));
    }
    return replies;
}

std::vector<std::string>
commandsOnce(const FtpServer& server, const std::string& user,
             const std::function<bool(const std::vector<std::string>&)>& done) {
    // A steady clock, so that a change of the system time neither shortens nor stretches the wait.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> commands = server.commandsOf(user);
    // The newest lines are tested before the clock is, so a match fetched just past the deadline
    // still ends the loop as a match.
    while (!done(commands) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        commands = server.commandsOf(user);
    }
    return commands;
}

std::vector<std::string> commandsOnceLogged(const FtpServer& server, const std::string& user,
                                            const std::string& line) {
    return commandsOnce(server, user, [&](const std::vector<std::string>& commands) {
        return holds(commands, line);
    });
}

std::string sessionEnding(const FtpServer& server, const std::string& user) {
    const std::vector<std::string> commands =
        commandsOnce(server, user, [](const std::vector<std::string>& lines) {
            return holds(lines, "QUIT-REPLY-SENT") || holds(lines, "CLOSED-BEFORE-QUIT-REPLY");
        });
    // After a timeout neither line is there and the loop falls through to the text below.
    for (const std::string& line : commands) {
        if (line == "QUIT-REPLY-SENT" || line == "CLOSED-BEFORE-QUIT-REPLY")
            return line;
    }
    return "no ending logged";
}
