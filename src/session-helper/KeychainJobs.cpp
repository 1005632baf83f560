#include "session-helper/KeychainJobs.h"

#include <QEventLoop>
#include <QString>
#include <qt6keychain/keychain.h>

#include "session-helper/SessionBus.h"
#include "session/SessionProtocol.h"

namespace {

struct JobOutcome {
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QString text;
};

JobOutcome run(QKeychain::Job& job, const std::string& key) {
    JobOutcome outcome;
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
        outcome.error = done->error();
        outcome.errorString = done->errorString();
        if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(done))
            outcome.text = reader->textData();
        finished = true;
        loop.quit();
    });
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QString::fromStdString(key));
    job.start();
    if (!finished)
        loop.exec();
    return outcome;
}

SessionAnswer answerOf(const JobOutcome& outcome, const std::string& entry) {
    switch (outcome.error) {
    case QKeychain::NoError: return SessionAnswer::ok();
    case QKeychain::EntryNotFound:
        return SessionAnswer::failed(Failure::noStoredEntry,
                                     "no password of " + entry + " in the secret store");
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return SessionAnswer::failed(Failure::noSecretStore,
                                     "no secret store library to reach the desktop's "
                                     "secret store (" +
                                         oneLine(outcome.errorString) + ")");
    case QKeychain::AccessDeniedByUser:
        return SessionAnswer::failed(Failure::passwordStore,
                                     "access to the secret store was refused");
    case QKeychain::AccessDenied:
        return SessionAnswer::failed(Failure::passwordStore, "the secret store denied access to " +
                                                                 entry + ": " +
                                                                 oneLine(outcome.errorString));
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError: break;
    }
    return SessionAnswer::failed(Failure::passwordStore, "the secret store failed for " + entry +
                                                             ": " + oneLine(outcome.errorString));
}

QString service() {
    return QString::fromLatin1(session::passwordServiceName);
}

} // namespace

SessionAnswer readEntry(const std::string& key) {
    QKeychain::ReadPasswordJob job(service());
    JobOutcome outcome = run(job, key);
    SessionAnswer answer = answerOf(outcome, key);
    if (answer.isOk())
        answer.password = outcome.text.toStdString();
    outcome.text.fill(QChar(u'\0'));
    return answer;
}

SessionAnswer writeEntry(const std::string& key, const QString& password) {
    QKeychain::WritePasswordJob job(service());
    job.setTextData(password);
    return answerOf(run(job, key), key);
}

SessionAnswer deleteEntry(const std::string& key) {
    QKeychain::DeletePasswordJob job(service());
    return answerOf(run(job, key), key);
}
