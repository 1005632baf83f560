#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "notify/DesktopNotifier.h"

// org.freedesktop.Notifications on the session bus, through the session
// helper: `limit` in all, which the helper keeps itself, and after which (with
// a short grace) its process group is ended, so a bus that never answers
// holds up the check no longer. `helper` replaces the installed helper, for
// tests.
class SessionDesktopNotifier final : public DesktopNotifier {
public:
    explicit SessionDesktopNotifier(std::chrono::milliseconds limit = std::chrono::seconds(5),
                                    std::filesystem::path helper = {});

    Status notify(const DesktopMessage& message) override;

private:
    std::chrono::milliseconds limit_;
    std::filesystem::path helper_;
};
