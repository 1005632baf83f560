#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "support/FtpServer.h"

// Starting an FTP server takes a while, so a fixture's tests share one, made
// from `serverOptions()` before the first test and stopped after the last.
// Fixtures of one `serverOptions` share the `server` member too, each
// starting and stopping its own. A parameterized fixture adds
// ::testing::WithParamInterface beside this base.
template <FtpServer::Options (*serverOptions)()> class SharedFtpServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<FtpServer>(serverOptions()); }
    static void TearDownTestSuite() { server.reset(); }

    static inline std::unique_ptr<FtpServer> server;
};
