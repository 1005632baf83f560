/*
 * Starts the server before writing the bot folder, because the settings file must name the port
 * that server reports. Programs then run with that folder as working directory, whatever the
 * caller's options say.
 */
#include "support/BotWithServer.h"

#include "support/BotFolder.h"

BotWithServer::BotWithServer(const std::string& offered) {
    FtpServer::Options options;
    options.versionFiles["nuvex"] = offered;
    server_ = std::make_unique<FtpServer>(options);
    writeBotFolder(folder_.path(), {.port = server_->port()});
}

std::unique_ptr<ChildProcess> BotWithServer::start(const std::string& program,
                                                   ChildProcess::Options options) const {
    options.workingDirectory = folder_.path();
    return std::make_unique<ChildProcess>(program, std::move(options));
}
