/*
 * Reads, writes and deletes passwords in the desktop's secret store through QtKeychain, whose jobs
 * are asynchronous. Each entry function builds its job and hands it to run(), which blocks in a
 * local event loop until the job finishes or the deadline passes. statusOf() then turns the
 * outcome into a Status; only a read also hands back a text.
 */
#include "session-helper/KeychainJobs.h"

#include <memory>

#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include "core/TerminalText.h"
#include "session/SessionProtocol.h"

namespace {

struct JobOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QString text;
};

JobOutcome run(std::unique_ptr<QKeychain::Job> job, const std::string& key,
               const Deadline& deadline) {
    JobOutcome outcome;
    QEventLoop loop;
    // `loop` is the context object: the connection goes with it when run() returns, so a job that
    // finishes late cannot write to the dead `outcome`.
    QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        outcome.error = done->error();
        outcome.errorString = done->errorString();
        if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(done))
            outcome.text = reader->textData();
        outcome.finished = true;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The unique_ptr owns the job, which would otherwise delete itself after finishing.
    job->setAutoDelete(false);
    // With no secret store to use, the job fails rather than keep the password in plain text.
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(key));
    job->start();
    // If start() finishes the job at once, its quit() comes before exec() and has no effect; the
    // loop would then run until the timer fires.
    if (!outcome.finished) {
        timer.start(deadline.remaining());
        loop.exec();
    }
    // A job still under way is left to the end of the process: destroyed,
    // it would leave its store's callback pointing at nothing.
    if (!outcome.finished)
        (void)job.release();
    return outcome;
}

Status statusOf(const JobOutcome& outcome, const std::string& entry, const Deadline& deadline) {
    const auto libraryWords = [&] { return terminalLine(outcome.errorString.toStdString()); };
    // Checked before the error, as an unfinished outcome still holds its initial OtherError.
    if (!outcome.finished)
        return deadline.late();
    switch (outcome.error) {
    case QKeychain::NoError: return Status::ok();
    case QKeychain::EntryNotFound:
        return Status::failed(Failure::noStoredEntry,
                              "no password of " + entry + " in the secret store");
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return Status::failed(Failure::noSecretStore,
                              "no secret store library to reach the desktop's secret store (" +
                                  libraryWords() + ")");
    case QKeychain::AccessDeniedByUser:
        return Status::failed(Failure::passwordStore, "access to the secret store was refused");
    case QKeychain::AccessDenied:
        return Status::failed(Failure::passwordStore,
                              "the secret store denied access to " + entry + ": " + libraryWords());
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError: break;
    }
    return Status::failed(Failure::passwordStore,
                          "the secret store failed for " + entry + ": " + libraryWords());
}

QString service() {
    return QString::fromLatin1(session::passwordServiceName);
}

} // namespace

Status readEntry(const std::string& key, const Deadline& deadline, std::string& password) {
    JobOutcome outcome =
        run(std::make_unique<QKeychain::ReadPasswordJob>(service()), key, deadline);
    Status status = statusOf(outcome, key, deadline);
    // On failure the caller's string stays as it was.
    if (status)
        password = outcome.text.toStdString();
    // Has to follow the copy above: filled first, a password of "abc" would reach the caller as
    // three NULs.
    outcome.text.fill(QChar(u'\0'));
    return status;
}

Status writeEntry(const std::string& key, const QString& password, const Deadline& deadline) {
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service());
    job->setTextData(password);
    return statusOf(run(std::move(job), key, deadline), key, deadline);
}

// When the library finds no such entry, the result is noStoredEntry rather than success.
Status deleteEntry(const std::string& key, const Deadline& deadline) {
    return statusOf(run(std::make_unique<QKeychain::DeletePasswordJob>(service()), key, deadline),
                    key, deadline);
}
