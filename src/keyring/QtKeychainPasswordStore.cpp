/*
 * Reads, writes and deletes passwords in the desktop's secret store through QtKeychain, making its
 * asynchronous jobs behave as blocking calls with a time limit. Looking up, storing and forgetting
 * each take one deadline, probe the store on a worker thread and go on to QtKeychain only if the
 * probe succeeds. The job then runs while an event loop is turned in slices, until it finishes or
 * the deadline passes. Its error is finally translated into a Status, with a time-out reported
 * separately.
 */
#include "keyring/QtKeychainPasswordStore.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringConverter>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Keeps an error text from breaking a one-line message. Each CR and LF becomes its own space, so
// "a\r\nb" comes out with two spaces between the letters.
std::string oneLine(QString text) {
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.trimmed().toStdString();
}

// Whole seconds are shown as such: 5000 gives "5 s", while 1500 stays "1500 ms".
std::string describe(milliseconds limit) {
    if (limit.count() % 1000 == 0)
        return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

// Never negative, so the result can be used as a timer interval. The cast truncates, so a
// remainder under one millisecond already counts as nothing left.
milliseconds left(Clock::time_point deadline) {
    return std::max(milliseconds(0),
                    std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

// The end of an asynchronous step, seen from the wait's slices: a slice runs
// the event loop until the step is over or the slice has passed.
class Completion {
public:
    // May come while no slice is running, for instance before the first one; then the flag alone
    // records it and the next slice returns at once.
    void finish() {
        done_ = true;
        if (loop_ != nullptr)
            loop_->quit();
    }
    bool done() const { return done_; }

    bool runFor(milliseconds slice) {
        if (done_)
            return true;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(slice);
        loop_ = &loop;
        loop.exec();
        // The loop is a local of this call, so the pointer must be cleared before a later finish()
        // could reach it.
        loop_ = nullptr;
        return done_;
    }

private:
    bool done_ = false;
    QEventLoop* loop_ = nullptr;
};

// False when the deadline passed first.
bool waitFor(const WaitHook& wait, Completion& completion, Clock::time_point deadline) {
    // The wait below ends with true for two reasons, completion and time-out; this flag tells them
    // apart.
    bool timedOut = false;
    waitUntilFinished(wait, [&](milliseconds slice) {
        // Checked before the deadline, so a job that finished during the last slice still counts
        // even if the time has run out since.
        if (completion.done())
            return true;
        const milliseconds remaining = left(deadline);
        if (remaining.count() == 0) {
            timedOut = true;
            return true;
        }
        // The slice is cut to what remains: with 30 ms left, a slice of 50 ms runs for 30.
        return completion.runFor(std::min(slice, remaining));
    });
    return !timedOut;
}

struct JobOutcome {
    // Starts as an error, so an outcome that was never filled in cannot pass for success.
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QString text;
};

// Runs one QtKeychain job. It deletes itself once finished; on a time-out it is
// left running, since QtKeychain cannot cancel it.
std::optional<JobOutcome> runJob(const WaitHook& wait, QKeychain::Job* job,
                                 Clock::time_point deadline) {
    Completion completion;
    JobOutcome outcome;
    QObject receiver; // ends the connection when this returns, also on a time-out
    // The lambda writes to locals of this function. The receiver is declared after them and so
    // destroyed first, which cuts the connection while they still exist.
    QObject::connect(job, &QKeychain::Job::finished, &receiver, [&](QKeychain::Job* finished) {
        outcome.error = finished->error();
        outcome.errorString = finished->errorString();
        // Only a read job carries text; for writing and deleting the text stays empty.
        if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
            outcome.text = reader->textData();
        completion.finish();
    });
    job->setAutoDelete(true);
    // Without a usable secret store the job must fail, rather than let QtKeychain keep the
    // password in plain settings.
    job->setInsecureFallback(false);
    job->start();
    if (!waitFor(wait, completion, deadline))
        return std::nullopt;
    return outcome;
}

// The entry name serves the messages only; the kind of failure comes from the error code and, for
// the general errors, from the error text.
Status resultOf(const JobOutcome& outcome, const std::string& entry) {
    switch (outcome.error) {
    case QKeychain::NoError: return Status::ok();
    case QKeychain::EntryNotFound:
        return Status::failed(Failure::noStoredEntry,
                              "no password of " + entry + " in the secret store");
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return Status::failed(Failure::noSecretStore,
                              "no secret store library to reach the desktop's "
                              "secret store (" +
                                  oneLine(outcome.errorString) + ")");
    case QKeychain::AccessDeniedByUser:
        return Status::failed(Failure::passwordStore, "access to the secret store was refused");
    case QKeychain::AccessDenied:
        return Status::failed(Failure::passwordStore, "the secret store denied access to " + entry +
                                                          ": " + oneLine(outcome.errorString));
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError: break;
    }
    // The probe finds a locked store before; this is one locked in between.
    if (outcome.errorString.contains(QStringLiteral("locked"), Qt::CaseInsensitive))
        return Status::failed(Failure::storeLocked,
                              "the desktop's secret store is locked (" +
                                  oneLine(outcome.errorString) +
                                  "): unlock its login keyring (log in to the desktop "
                                  "again, or in the desktop's keyring tool) and try again");
    return Status::failed(Failure::passwordStore, "the secret store failed for " + entry + ": " +
                                                      oneLine(outcome.errorString));
}

QString serviceName() {
    return QString::fromLatin1(passwordServiceName);
}

Status timedOut(milliseconds limit) {
    return Status::failed(Failure::passwordStore,
                          "the secret store did not answer within " + describe(limit));
}

} // namespace

// The order matters: brackets come off first so that the host is compared bare, and go back on
// last. Host "[2001:DB8::1]" with user "nuvex" and port 21 gives "nuvex@[2001:db8::1]:21", the
// same as without brackets.
std::string passwordEntryName(const PasswordAccount& account) {
    std::string host = account.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // The trailing dot of a fully qualified name is dropped; a host that is just "." is kept.
    if (host.size() > 1 && host.back() == '.')
        host.pop_back();
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can have.
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A colon marks an IPv6 literal; the brackets keep its colons apart from the one before the
    // port.
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return account.userName + "@" + host + ":" + std::to_string(account.port);
}

QtKeychainPasswordStore::QtKeychainPasswordStore(WaitHook wait, milliseconds limit)
    : wait_(std::move(wait))
    , limit_(limit) {}

// No account is involved yet, so the key is empty.
Status QtKeychainPasswordStore::checkAvailable() {
    return probe(deadline(), SecretStoreUse::write, {});
}

Status QtKeychainPasswordStore::probe(Deadline deadline, SecretStoreUse use,
                                      const std::string& key) {
    if (QCoreApplication::instance() == nullptr)
        return Status::failed(Failure::passwordStore,
                              "the secret store is asked without a Qt application");
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty())
        return Status::failed(Failure::noSecretStore,
                              "no desktop session (DBUS_SESSION_BUS_ADDRESS is not set)");

    // The session bus gets its own limit, never longer than the overall one. Each deadline travels
    // with its description, so that a message can name the limit that applied.
    const milliseconds busLimit = std::min(sessionBusAnswerLimit, limit_);
    const SecretStoreProbeLimits limits{std::min(deadline, Clock::now() + busLimit),
                                        describe(busLimit), deadline, describe(limit_)};
    // Every step of the probe ends by its deadlines, so the thread is always
    // joined, and the wait in between keeps a window painting.
    std::future<Status> probed =
        std::async(std::launch::async, [address = address.toStdString(), key, use, limits] {
            return probeSecretStore(address, passwordServiceName, key, use, limits);
        });
    // Relies on std::launch::async above: a deferred task would never report ready, and this wait
    // would not end.
    waitUntilFinished(wait_, [&](milliseconds slice) {
        return probed.wait_for(slice) == std::future_status::ready;
    });
    return probed.get();
}

// Does not probe by itself; callers do that first and pass on the same deadline. The password is
// left untouched on failure.
Status QtKeychainPasswordStore::read(const PasswordAccount& account, Deadline deadline,
                                     std::string& password) {
    auto* job = new QKeychain::ReadPasswordJob(serviceName());
    job->setKey(QString::fromStdString(passwordEntryName(account)));
    const std::optional<JobOutcome> outcome = runJob(wait_, job, deadline);
    if (!outcome)
        return timedOut(limit_);
    Status result = resultOf(*outcome, passwordEntryName(account));
    if (result)
        password = outcome->text.toStdString();
    return result;
}

Status QtKeychainPasswordStore::lookUp(const PasswordAccount& account, std::string& password) {
    // One deadline covers the probe and the read together, so a slow probe leaves less time for
    // the job.
    const Deadline until = deadline();
    if (Status available = probe(until, SecretStoreUse::readEntry, passwordEntryName(account));
        !available)
        return available;
    return read(account, until, password);
}

Status QtKeychainPasswordStore::store(const PasswordAccount& account, std::string_view password) {
    if (password.empty())
        return Status::failed(Failure::passwordStore, "an empty password is not stored");
    // Stored as text, so that the desktop's own tools show it as it is; bytes
    // that are no UTF-8 would come back changed.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError() is meaningful only after
    // it. Stateless makes a sequence cut off at the end an error too, such as a lone 0xC3 byte,
    // instead of holding it back for more input.
    const QString text =
        decoder.decode(QByteArrayView(password.data(), static_cast<qsizetype>(password.size())));
    if (decoder.hasError())
        return Status::failed(Failure::passwordStore, "the password is not valid UTF-8 text");

    const Deadline until = deadline();
    if (Status available = probe(until, SecretStoreUse::write, passwordEntryName(account));
        !available)
        return available;
    auto* job = new QKeychain::WritePasswordJob(serviceName());
    job->setKey(QString::fromStdString(passwordEntryName(account)));
    job->setTextData(text);
    const std::optional<JobOutcome> outcome = runJob(wait_, job, until);
    if (!outcome)
        return timedOut(limit_);
    return resultOf(*outcome, passwordEntryName(account));
}

Status QtKeychainPasswordStore::forget(const PasswordAccount& account) {
    // Probe, read and deletion all share this deadline.
    const Deadline until = deadline();
    if (Status available = probe(until, SecretStoreUse::readEntry, passwordEntryName(account));
        !available)
        return available;
    // QtKeychain reports a deletion of nothing as success; reading first tells
    // "forgotten" from "was never there".
    std::string stored;
    // A missing entry ends here with Failure::noStoredEntry, and no deletion is started.
    if (Status found = read(account, until, stored); !found)
        return found;
    std::fill(stored.begin(), stored.end(), '\0');
    auto* job = new QKeychain::DeletePasswordJob(serviceName());
    job->setKey(QString::fromStdString(passwordEntryName(account)));
    const std::optional<JobOutcome> outcome = runJob(wait_, job, until);
    if (!outcome)
        return timedOut(limit_);
    return resultOf(*outcome, passwordEntryName(account));
}
