#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/ChildProcess.h"
#include "support/FtpServer.h"
#include "support/TemporaryDirectory.h"

// What the tests that drive the built program start from: a bot folder with
// 6.7 installed, naming a loopback update server that offers `offered`.
class BotWithServer {
public:
    explicit BotWithServer(const std::string& offered = "6.8\r\n");

    const std::filesystem::path& folder() const { return folder_.path(); }

    // `program` started in the bot folder, with `options` otherwise.
    std::unique_ptr<ChildProcess> start(const std::string& program,
                                        ChildProcess::Options options = {}) const;

private:
    TemporaryDirectory folder_;
    std::unique_ptr<FtpServer> server_;
};
