#pragma once

#include <chrono>

#include "notify/DesktopNotifier.h"

// org.freedesktop.Notifications on the session bus, through QtDBus; needs a
// QCoreApplication. The whole call, connecting included, runs on a thread of
// its own and is given up after `limit`: a bus that never answers must not
// hold up the check.
class DBusDesktopNotifier final : public DesktopNotifier {
public:
    explicit DBusDesktopNotifier(std::chrono::milliseconds limit = std::chrono::seconds(5))
        : limit_(limit) {}

    Status notify(const NewRelease& release) override;

    // True once a call was given up while still inside QtDBus: the process
    // must then end by _Exit, since Qt's teardown would wait for that bus.
    bool abandonedCall() const { return abandoned_; }

private:
    std::chrono::milliseconds limit_;
    bool abandoned_ = false;
};

// The notification's body: the new version, the installed one and the folder.
std::string notificationBody(const NewRelease& release);
