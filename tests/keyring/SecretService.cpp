/*
 * Runs a real gnome-keyring-daemon on a private D-Bus session bus for the tests, and talks to it
 * over that bus. The constructor starts the bus, then the daemon, and waits until the daemon holds
 * the secret service's name. Every question after that opens a short-lived connection through
 * `onBus`, which throws if the bus cannot be reached. `sharedSecretService` creates one instance
 * on first use and points this process's environment at it, and `stopSharedSecretService` ends it.
 */
#include "keyring/SecretService.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QString>

namespace {

using Clock = std::chrono::steady_clock;

// Used twice: the daemon gets it on standard input at the start, and `unlockLoginKeyring` sends it
// again later. The two must be the same or the later unlock is refused.
const char* const keyringTestPassword = "keyring-unlock-for-tests";
// The daemons are asked to end before they are killed.
constexpr std::chrono::seconds daemonStopGrace(10);

// Both the start and the stop function reach the one instance through this pointer, so the daemons
// can be stopped at a chosen moment instead of during static destruction.
std::unique_ptr<SecretService>& shared() {
    static std::unique_ptr<SecretService> service;
    return service;
}

std::string parentPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/bin:/bin";
}

// A connection of its own for each question, closed again at once.
template <typename Ask> auto onBus(const std::string& address, Ask ask) {
    // Qt keeps connections by name and hands back the existing one for a name it knows. Counting
    // up ("keyring-test-1", "keyring-test-2") makes each call open a new one.
    static int connections = 0;
    const QString name = QStringLiteral("keyring-test-%1").arg(++connections);
    // Declared before `bus`, so it is destroyed after it: the handle goes first, then the
    // connection is closed by name. This also happens when the connection fails or `ask` throws.
    struct Disconnect {
        QString name;
        ~Disconnect() { QDBusConnection::disconnectFromBus(name); }
    } disconnect{name};
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), name);
    if (!bus.isConnected())
        throw std::runtime_error("cannot reach the test bus at " + address);
    return ask(bus);
}

} // namespace

Environment sessionEnvironment(const std::filesystem::path& root, const std::string& busAddress) {
    Environment environment{
        "PATH=" + parentPath(),
        "HOME=" + (root / "home").string(),
        "XDG_DATA_HOME=" + (root / "data").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "XDG_CACHE_HOME=" + (root / "cache").string(),
        "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "TMPDIR=" + (root / "tmp").string(),
        "LC_ALL=C.UTF-8",
    };
    // The folders are made here, so the environment can be used as soon as it is returned. Calling
    // this again for the same root keeps their contents and sets the permissions once more.
    for (const char* folder : {"home", "data", "config", "cache", "run", "tmp"})
        makePrivateFolder(root / folder);
    if (!busAddress.empty())
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
    return environment;
}

void makePrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // Replacing the permissions makes the result independent of the umask, and also corrects a
    // folder that existed before.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

// The question goes to the bus daemon, not to the holder of the name, so it works even when the
// holder does not answer. An error reply or a timeout after 10 s counts as "no".
bool SessionBus::owns(const std::string& name) const {
    return onBus(address(), [&](QDBusConnection& bus) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        call << QString::fromStdString(name);
        const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
               reply.arguments().first().toBool();
    });
}

SecretService::SecretService() {
    bus_ = std::make_unique<SessionBus>(root() / "bus");
    ChildProcess::Options options;
    // In the foreground the daemon stays our direct child, so `waitForExit` and the stop on
    // destruction act on the right process. `--unlock` makes it read the password from standard
    // input.
    options.arguments = {"--foreground", "--unlock", "--components=secrets"};
    options.environment = environment();
    options.standardInput = keyringTestPassword;
    options.stopGrace = daemonStopGrace;
    keyring_ = std::make_unique<ChildProcess>("gnome-keyring-daemon", options);
    // It takes the name once its keyrings are loaded and unlocked.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!bus_->owns("org.freedesktop.secrets")) {
        // Checked on each round so that a daemon that died is reported at once, with its own error
        // text, instead of after the full 30 s.
        if (keyring_->waitForExit(std::chrono::milliseconds(0)))
            throw std::runtime_error("gnome-keyring-daemon ended before serving the bus: " +
                                     keyring_->standardError());
        if (Clock::now() > deadline)
            throw std::runtime_error("gnome-keyring-daemon did not serve the bus in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

SecretService::~SecretService() {
    // The daemon stops while its bus is still running; the other way round it would lose its
    // connection first.
    keyring_.reset();
    bus_.reset();
}

int SecretService::countItems(const std::string& service, const std::string& key) const {
    // Qt can put the map into a message only once its type is registered, so this has to come
    // before the call is sent.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    return onBus(busAddress(), [&](QDBusConnection& bus) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
        QMap<QString, QString> attributes;
        attributes.insert(QStringLiteral("server"), QString::fromStdString(service));
        attributes.insert(QStringLiteral("user"), QString::fromStdString(key));
        call << QVariant::fromValue(attributes);
        const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
        // The reply holds two lists, the unlocked and the locked items. Both are added up, so an
        // entry still counts while its keyring is locked.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
            throw std::runtime_error("SearchItems failed: " + reply.errorMessage().toStdString());
        int count = 0;
        for (const QVariant& paths : reply.arguments())
            count += static_cast<int>(
                qdbus_cast<QList<QDBusObjectPath>>(paths.value<QDBusArgument>()).size());
        return count;
    });
}

namespace {

const char* const loginCollection = "/org/freedesktop/secrets/collection/login";

QDBusMessage secretServiceCall(const char* interface, const char* member) {
    return QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QString::fromLatin1(interface), QString::fromLatin1(member));
}

// Errors carry the name of the method called, as in "Lock failed: ...", so callers need no check
// of their own for a failed call.
QDBusMessage callOrThrow(QDBusConnection& bus, const QDBusMessage& call) {
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw std::runtime_error(call.member().toStdString() +
                                 " failed: " + reply.errorMessage().toStdString());
    return reply;
}

} // namespace

void SecretService::lockLoginKeyring() const {
    onBus(busAddress(), [&](QDBusConnection& bus) {
        QDBusMessage call = secretServiceCall("org.freedesktop.Secret.Service", "Lock");
        call << QVariant::fromValue(
            QList<QDBusObjectPath>{QDBusObjectPath(QString::fromLatin1(loginCollection))});
        const QDBusMessage reply = callOrThrow(bus, call);
        // The second value is the path of a prompt, and "/" stands for none. Any other path means
        // the keyring has not been locked yet and waits for a user, whom a test does not have.
        if (reply.arguments().size() != 2 ||
            reply.arguments()[1].value<QDBusObjectPath>().path() != QStringLiteral("/"))
            throw std::runtime_error("locking the login keyring wants a prompt");
        return 0;
    });
}

void SecretService::unlockLoginKeyring() const {
    onBus(busAddress(), [&](QDBusConnection& bus) {
        // gnome-keyring's own way to unlock without a prompt takes the
        // password as a secret of a plain session.
        QDBusMessage open = secretServiceCall("org.freedesktop.Secret.Service", "OpenSession");
        open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
        const QDBusMessage opened = callOrThrow(bus, open);
        // The session belongs to the connection that opened it, so both calls have to be made
        // inside this one `onBus`.
        const QDBusObjectPath session = opened.arguments().value(1).value<QDBusObjectPath>();

        QDBusArgument secret;
        secret.beginStructure();
        // The order is the wire format of a secret: session, parameters, value, content type. The
        // parameters are empty because a plain session does not encrypt.
        secret << session << QByteArray() << QByteArray(keyringTestPassword)
               << QStringLiteral("text/plain");
        secret.endStructure();
        QDBusMessage unlock =
            secretServiceCall("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                              "UnlockWithMasterPassword");
        unlock << QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(loginCollection)))
               << QVariant::fromValue(secret);
        callOrThrow(bus, unlock);
        return 0;
    });
}

SecretService& sharedSecretService() {
    std::unique_ptr<SecretService>& service = shared();
    if (!service) {
        service = std::make_unique<SecretService>();
        for (const std::string& entry : service->environment()) {
            // Split at the first equals sign, since values may hold more:
            // "DBUS_SESSION_BUS_ADDRESS=unix:path=/x" gives the value "unix:path=/x".
            const std::size_t equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
    }
    return *service;
}

void stopSharedSecretService() {
    // References handed out earlier are no longer valid after this. A later
    // `sharedSecretService()` would start a new service with an empty keyring.
    shared().reset();
}
