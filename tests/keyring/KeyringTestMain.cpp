#include <csignal>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "keyring/SecretService.h"
#include "support/ScopedEnvironment.h"

namespace {

class SecretServiceEnvironment final : public ::testing::Environment {
public:
    void TearDown() override { stopSharedSecretService(); }
};

} // namespace

// The tests look into the keyring over QtDBus themselves, so they run inside a
// QCoreApplication: no display, no platform plugin. The store does not need
// it; its session helper has its own.
int main(int argc, char** argv) {
    // Whatever desktop runs the tests, QtKeychain must pick the secret service
    // the tests start, and nothing of the person's own session.
    ScopedEnvironment environment;
    for (const char* name :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_SESSION_VERSION", "KDE_FULL_SESSION",
          "GNOME_DESKTOP_SESSION_ID", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.unset(name);
    // A child that closes its input early must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new SecretServiceEnvironment);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
