#pragma once

#include <string>

#include "core/Status.h"

// One desktop notification, plain text: its summary (the title) and body.
struct DesktopMessage {
    std::string summary;
    std::string body;
};

// The desktop's notification service, behind an interface so the terminal
// run needs no Qt and tests can record what it was asked to show.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;

    // Shows `message` once; returns within a few seconds, with the reason
    // when there was no one to show it.
    virtual Status notify(const DesktopMessage& message) = 0;
};
