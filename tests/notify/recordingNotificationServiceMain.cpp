// A notification service for tests: owns org.freedesktop.Notifications on the
// bus DBUS_SESSION_BUS_ADDRESS names, appends each Notify call to the log file
// given as its first argument (one line of tab-separated fields: app name,
// icon, summary, body), answers it, and prints "READY" once it owns the name.
// GetCapabilities lists the further arguments. It ends when its standard input
// closes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QStringList>

namespace {

class RecordingService final : public QDBusVirtualObject {
public:
    RecordingService(std::string logFile, QStringList capabilities)
        : logFile_(std::move(logFile))
        , capabilities_(std::move(capabilities)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QStringLiteral("GetCapabilities")) {
            connection.send(message.createReply(QVariant(capabilities_)));
            return true;
        }
        if (message.member() != QStringLiteral("Notify"))
            return false;
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() != 8) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs,
                                                     QStringLiteral("Notify takes 8 arguments")));
            return true;
        }
        std::ofstream log(logFile_, std::ios::app);
        for (int index : {0, 2, 3, 4})
            log << arguments.at(index).toString().toStdString() << (index == 4 ? '\n' : '\t');
        log.flush();
        connection.send(message.createReply(QVariant::fromValue(++lastId_)));
        return true;
    }

private:
    std::string logFile_;
    QStringList capabilities_;
    uint lastId_ = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: recording_notification_service LOG_FILE [CAPABILITY...]\n";
        return 2;
    }
    QStringList capabilities;
    for (int index = 2; index < argc; ++index)
        capabilities << QString::fromLocal8Bit(argv[index]);
    QDBusConnection bus = QDBusConnection::sessionBus();
    RecordingService service(argv[1], capabilities);
    if (!bus.isConnected() ||
        !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &service) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::cerr << "cannot serve notifications: " << bus.lastError().message().toStdString()
                  << '\n';
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char byte = 0;
        if (::read(STDIN_FILENO, &byte, 1) <= 0)
            QCoreApplication::quit();
    });
    std::cout << "READY" << std::endl;
    return QCoreApplication::exec();
}
