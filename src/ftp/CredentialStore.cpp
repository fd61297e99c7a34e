/*
 * Reads, writes and deletes one password per session in the system's credential store without
 * blocking the caller. Each public function makes a QtKeychain job and hands it to Start, which
 * returns at once; the outcome arrives later through the callback, so a Qt event loop must be
 * running.
 */
#include "ftp/CredentialStore.h"

#include <qt6keychain/keychain.h>

#include <QObject>

namespace ftp {
namespace {

CredentialResult ResultOf(QKeychain::Job* job, bool missingIsDone)
{
    CredentialResult result;
    switch (job->error()) {
    case QKeychain::NoError:
        result.status = CredentialStatus::Ok;
        break;
    case QKeychain::EntryNotFound:
        // Deleting a password that is not there has reached its goal, while a read must tell the
        // caller that none is stored.
        result.status = missingIsDone ? CredentialStatus::Ok : CredentialStatus::NotFound;
        break;
    default:
        // No backend, no session bus, a locked or refusing store: the password
        // cannot be kept or read, and the caller tells the user so.
        result.status = CredentialStatus::Unavailable;
        result.error = job->errorString().toStdString();
        if (result.error.empty())
            result.error = "No credential store is available.";
        break;
    }
    return result;
}

void Start(QKeychain::Job* job, const std::string& session, QObject* context, bool missingIsDone,
    std::function<void(QKeychain::Job*, CredentialResult&)> fill, CredentialCallback done)
{
    // The job deletes itself after finishing, so no caller keeps a pointer to it.
    job->setAutoDelete(true);
    job->setInsecureFallback(false); // never a clear-text file instead of the store
    job->setKey(QString::fromStdString(session));
    // If the context is destroyed first, the connection goes with it and the callback is not
    // called. Without a context the job itself takes that role.
    QObject::connect(job, &QKeychain::Job::finished, context ? context : job,
        [missingIsDone, fill = std::move(fill), done = std::move(done)](QKeychain::Job* finished) {
            CredentialResult result = ResultOf(finished, missingIsDone);
            if (fill && result.status == CredentialStatus::Ok)
                fill(finished, result);
            if (done)
                done(result);
        });
    job->start();
}

} // namespace

void ReadPassword(const std::string& session, QObject* context, CredentialCallback done)
{
    auto* job = new QKeychain::ReadPasswordJob(kCredentialService);
    Start(job, session, context, false,
        [](QKeychain::Job* finished, CredentialResult& result) {
            // The cast holds because this function is passed only with the ReadPasswordJob made
            // above.
            result.password = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData().toStdString();
        },
        std::move(done));
}

void WritePassword(const std::string& session, const std::string& password, QObject* context, CredentialCallback done)
{
    // An empty password is kept as no entry at all, so a later read reports NotFound.
    if (password.empty()) {
        DeletePassword(session, context, std::move(done));
        return;
    }
    auto* job = new QKeychain::WritePasswordJob(kCredentialService);
    job->setTextData(QString::fromStdString(password));
    Start(job, session, context, false, {}, std::move(done));
}

void DeletePassword(const std::string& session, QObject* context, CredentialCallback done)
{
    Start(new QKeychain::DeletePasswordJob(kCredentialService), session, context, true, {}, std::move(done));
}

} // namespace ftp
