#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/ScopedEnvironment.h"
#include "support/TemporaryDirectory.h"

class XvfbServer;

// What a screen reader needs, private to one test program: Xvfb, a session
// bus of its own and the accessibility bus on it. Where the machine lacks a
// piece, nothing is started and skipReason() says what is missing.
class AccessibilityBus : public ::testing::Environment {
public:
    AccessibilityBus();
    ~AccessibilityBus() override;

    void SetUp() override;
    void TearDown() override;

    // Empty when the bus is up.
    const std::string& skipReason() const { return skipReason_; }

private:
    std::string missingPiece() const;

    std::string skipReason_;
    // Points this process's session at the private folders and bus while they last.
    std::unique_ptr<ScopedEnvironment> environment_;
    std::unique_ptr<TemporaryDirectory> root_;
    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<PrivateSessionBus> sessionBus_;
    std::unique_ptr<ChildProcess> launcher_;
};

// The AT-SPI client's answer to one command, split into lines.
struct AtspiAnswer {
    bool succeeded = false;
    std::vector<std::string> lines;
    std::string errors;
};
AtspiAnswer askAtspi(const std::vector<std::string>& command);
