// nuvex-updater-session: the program's one contact with the desktop session
// (the secret store, the notification service), in a process of its own so
// that a bus or a store that never answers costs the program no more than its
// deadline, after which the program ends this process's group. The exchange
// is in SessionProtocol.h.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <optional>
#include <string.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QStringConverter>

#include "session-helper/DesktopNotification.h"
#include "session-helper/KeychainJobs.h"
#include "session-helper/SessionBus.h"
#include "session-helper/StoreProbe.h"
#include "session/SessionProtocol.h"

namespace {

std::size_t fieldCount(std::string_view operation) {
    if (operation == "available" || operation == "lookup" || operation == "forget")
        return 1;
    if (operation == "store")
        return 2;
    if (operation == "notify")
        return 3;
    return 0;
}

// The program's process id as it passes it, a plain positive number.
std::optional<pid_t> processId(std::string_view text) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc{} || end != text.data() + text.size() || pid <= 1)
        return std::nullopt;
    return pid;
}

// The whole of standard input, or none when it holds more than the protocol
// ever sends.
std::optional<std::string> readInput() {
    std::string input;
    char buffer[4096];
    std::optional<std::string> whole;
    while (input.size() <= session::maximumInput) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0) {
            whole = input;
            break;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        input.append(buffer, static_cast<std::size_t>(n));
    }
    // It may hold the password.
    ::explicit_bzero(buffer, sizeof buffer);
    std::fill(input.begin(), input.end(), '\0');
    return whole;
}

void writeAll(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void tell(SessionAnswer& answer) {
    std::string text;
    if (answer.isOk()) {
        text = std::string(session::okLine) + answer.password;
    } else {
        std::replace(answer.reason.begin(), answer.reason.end(), '\n', ' ');
        text = std::string(session::failPrefix) + std::string(session::failureName(answer.kind)) +
               "\n" + answer.reason;
    }
    writeAll(text);
    std::fill(text.begin(), text.end(), '\0');
    std::fill(answer.password.begin(), answer.password.end(), '\0');
}

std::optional<QDBusConnection> storeBus(SessionAnswer& failure) {
    QString error;
    std::optional<QDBusConnection> bus = connectSessionBus(error);
    if (!bus)
        failure = SessionAnswer::failed(Failure::noSecretStore,
                                        "the session bus does not answer (" + oneLine(error) + ")");
    return bus;
}

// A job that failed for no reason QtKeychain names may have met a store that
// was locked meanwhile: the store itself is asked, not the job's words.
SessionAnswer lockedMeanwhile(const QDBusConnection& bus, const std::string& key, StoreUse use,
                              SessionAnswer failed) {
    if (failed.kind != Failure::passwordStore)
        return failed;
    SessionAnswer now = probeSecretStore(bus, key, use);
    return now.kind == Failure::storeLocked ? now : failed;
}

SessionAnswer store(const std::string& key, const std::string& password) {
    if (password.empty())
        return SessionAnswer::failed(Failure::passwordStore, "an empty password is not stored");
    // Stored as text, so that the desktop's own tools show it as it is; bytes
    // that are no UTF-8 would come back changed.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text =
        decoder.decode(QByteArrayView(password.data(), static_cast<qsizetype>(password.size())));
    if (decoder.hasError())
        return SessionAnswer::failed(Failure::passwordStore,
                                     "the password is not valid UTF-8 text");
    SessionAnswer failure;
    const std::optional<QDBusConnection> bus = storeBus(failure);
    if (!bus)
        return failure;
    if (SessionAnswer available = probeSecretStore(*bus, key, StoreUse::write); !available.isOk())
        return available;
    SessionAnswer written = writeEntry(key, text);
    text.fill(QChar(u'\0'));
    return lockedMeanwhile(*bus, key, StoreUse::write, std::move(written));
}

SessionAnswer forget(const QDBusConnection& bus, const std::string& key) {
    if (SessionAnswer available = probeSecretStore(bus, key, StoreUse::readEntry);
        !available.isOk())
        return available;
    // QtKeychain reports a deletion of nothing as success; reading first tells
    // "forgotten" from "was never there".
    SessionAnswer found = readEntry(key);
    std::fill(found.password.begin(), found.password.end(), '\0');
    if (!found.isOk())
        return lockedMeanwhile(bus, key, StoreUse::readEntry, std::move(found));
    return lockedMeanwhile(bus, key, StoreUse::readEntry, deleteEntry(key));
}

SessionAnswer run(std::string_view operation, const std::vector<std::string>& fields) {
    const std::string& key = fields[0];
    if (operation == "store")
        return store(key, fields[1]);
    if (operation == "notify") {
        QString error;
        const std::optional<QDBusConnection> bus = connectSessionBus(error);
        if (!bus)
            return SessionAnswer::failed(Failure::noConnection,
                                         "no session bus: " + oneLine(error));
        return showNotification(*bus, QString::fromStdString(fields[0]),
                                QString::fromStdString(fields[1]),
                                QString::fromStdString(fields[2]));
    }
    SessionAnswer failure;
    const std::optional<QDBusConnection> bus = storeBus(failure);
    if (!bus)
        return failure;
    if (operation == "available")
        return probeSecretStore(*bus, key, StoreUse::write);
    if (operation == "forget")
        return forget(*bus, key);
    if (SessionAnswer available = probeSecretStore(*bus, key, StoreUse::readEntry);
        !available.isOk())
        return available;
    return lockedMeanwhile(*bus, key, StoreUse::readEntry, readEntry(key));
}

} // namespace

int main(int argc, char* argv[]) {
    // Its memory holds the password: no core file, and no other process of
    // the user may read it.
    ::prctl(PR_SET_DUMPABLE, 0);
    const std::string_view operation = argc == 3 ? argv[1] : "";
    const std::optional<pid_t> program = argc == 3 ? processId(argv[2]) : std::nullopt;
    const std::size_t count = fieldCount(operation);
    if (count == 0 || !program)
        return 2;
    // Killed outright, the program leaves no helper behind that holds the
    // password or stores it after the user gave up. A program that died
    // before this line sends no signal: its helper has another parent by now.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != *program)
        ::raise(SIGKILL);
    std::optional<std::string> input = readInput();
    std::optional<std::vector<std::string>> fields;
    if (input)
        fields = session::splitFields(*input, count);
    if (input)
        std::fill(input->begin(), input->end(), '\0');
    if (!fields) {
        SessionAnswer refused = SessionAnswer::failed(
            Failure::other, "the session helper was given input it does not understand");
        tell(refused);
        return 0;
    }
    QCoreApplication application(argc, argv);
    SessionAnswer answer = run(operation, *fields);
    for (std::string& field : *fields)
        std::fill(field.begin(), field.end(), '\0');
    tell(answer);
    return 0;
}
