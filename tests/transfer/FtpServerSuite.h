#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/FtpServer.h"
#include "support/TemporaryDirectory.h"

// Starting an FTP server takes a while, so the rows of a table share the
// servers its fixture starts; they stop when the table ends. Each test runs
// in its own empty folder, where the transfer puts its copy.
class FtpServerSuite : public ::testing::Test {
protected:
    // Points `server` at a new server until the table ends.
    static void start(FtpServer*& server, FtpServer::Options options) {
        started_.push_back({&server, std::make_unique<FtpServer>(std::move(options))});
        server = started_.back().second.get();
    }

    static void TearDownTestSuite() {
        // A server started lazily is started anew by the next table.
        for (auto& [pointer, server] : started_)
            *pointer = nullptr;
        started_.clear();
    }

    TemporaryDirectory directory_;
    WorkingDirectory workingDirectory_{directory_.path()};

private:
    static inline std::vector<std::pair<FtpServer**, std::unique_ptr<FtpServer>>> started_;
};
