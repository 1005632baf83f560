#pragma once

#include <functional>
#include <string>
#include <vector>

class FtpServer;

// Whether `lines` holds `line` whole.
bool holds(const std::vector<std::string>& lines, const std::string& line);

// The reply codes among a session's log lines ("REPLY 331": "331"), in order.
std::vector<std::string> repliesIn(const std::vector<std::string>& commands);

// The commands of a user's sessions once `done` holds for them: a client's
// last words reach the server's log a moment after they are sent. As they
// are after 20 s when it never holds, so a test fails rather than hangs.
std::vector<std::string>
commandsOnce(const FtpServer& server, const std::string& user,
             const std::function<bool(const std::vector<std::string>&)>& done);

// The commands of a user's sessions once they hold `line`.
std::vector<std::string> commandsOnceLogged(const FtpServer& server, const std::string& user,
                                            const std::string& line);

// How the log says the user's session ended after QUIT: "QUIT-REPLY-SENT"
// when the client stayed for the reply, "CLOSED-BEFORE-QUIT-REPLY" when not.
std::string sessionEnding(const FtpServer& server, const std::string& user);
