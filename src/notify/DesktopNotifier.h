#pragma once

#include "core/Status.h"
#include "notify/NewRelease.h"

// The desktop's notification service, behind an interface so the terminal
// run needs no Qt and tests can record what it was asked to show.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;

    // Shows one notification of `release`; returns within a few seconds, with
    // the reason when there was no one to show it.
    virtual Status notify(const NewRelease& release) = 0;
};
