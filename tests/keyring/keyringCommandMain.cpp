#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QDBusConnection>

#include "keyring/PasswordCommands.h"

// The password commands in a process of their own, started the way the
// program's terminal mode starts them (no Qt in this process: they go through
// the session helper), for tests that need another environment, a terminal, or
// a process to interrupt.
//   keyring_command store|forget USER HOST PORT [LIMIT_MS]
//   keyring_command hold-name NAME
// hold-name takes NAME on the session bus and then stops itself, a service
// that never answers, until it is ended.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold-name" && argc == 3) {
        QCoreApplication application(argc, argv);
        QDBusConnection bus = QDBusConnection::connectToBus(
            QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("hold"));
        if (!bus.registerService(QString::fromLocal8Bit(argv[2])))
            return 2;
        std::puts("ready");
        std::fflush(stdout);
        // A process group left without a parent outside it gets SIGHUP and
        // SIGCONT while a member is stopped; only SIGTERM or SIGKILL end this.
        std::signal(SIGHUP, SIG_IGN);
        for (;;)
            std::raise(SIGSTOP);
    }
    if ((mode == "store" || mode == "forget") && (argc == 5 || argc == 6)) {
        const PasswordAccount account{argv[2], argv[3], std::atoi(argv[4])};
        const std::chrono::milliseconds limit =
            argc == 6 ? std::chrono::milliseconds(std::atoi(argv[5])) : requestTimeout;
        return mode == "store" ? runStorePasswordCommand(account, false, limit)
                               : runForgetPasswordCommand(account, limit);
    }
    std::fputs("usage: keyring_command store|forget USER HOST PORT [LIMIT_MS]"
               " | hold-name NAME\n",
               stderr);
    return 2;
}
