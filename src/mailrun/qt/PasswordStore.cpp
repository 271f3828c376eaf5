/*
 * Turns each read, write or removal of a password into one asynchronous QtKeychain job and reports
 * the outcome through the caller's callback. Each method builds its job with NewJob, connects the
 * finished signal and only then starts it.
 */
#include "mailrun/qt/PasswordStore.h"

#include <qt6keychain/keychain.h>

namespace tovrik {

namespace {

// With auto-delete on, the job frees itself after finished, so the lambdas may use it only while
// that signal is handled. The store is both parent and connection context: once it is destroyed,
// no pending callback is called.
template <typename TJob>
TJob* NewJob(QObject* parent, const QString& key) {
  auto* job = new TJob(QString::fromLatin1(TPasswordStore::kService), parent);
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(key);
  return job;
}

}  // namespace

TPasswordStore::TPasswordStore(QObject* parent) : QObject(parent) {}

QString TPasswordStore::Key(const QString& qwkId, const QString& user) { return user + "@" + qwkId; }

void TPasswordStore::Read(const QString& qwkId, const QString& user, TReadDone done) {
  auto* job = NewJob<QKeychain::ReadPasswordJob>(this, Key(qwkId, user));
  connect(job, &QKeychain::Job::finished, this, [job, done = std::move(done)] {
    if (job->error() == QKeychain::NoError) done(job->textData(), QString());
    else if (job->error() == QKeychain::EntryNotFound) done(std::nullopt, QString());
    else done(std::nullopt, job->errorString());
  });
  job->start();
}

void TPasswordStore::Write(const QString& qwkId, const QString& user, const QString& password, TDone done) {
  auto* job = NewJob<QKeychain::WritePasswordJob>(this, Key(qwkId, user));
  job->setTextData(password);
  connect(job, &QKeychain::Job::finished, this, [job, done = std::move(done)] {
    done(job->error() == QKeychain::NoError ? QString() : job->errorString());
  });
  job->start();
}

void TPasswordStore::Remove(const QString& qwkId, const QString& user, TDone done) {
  auto* job = NewJob<QKeychain::DeletePasswordJob>(this, Key(qwkId, user));
  connect(job, &QKeychain::Job::finished, this, [job, done = std::move(done)] {
    // An entry that was already absent counts as removed, so removing twice reports success both
    // times.
    const bool gone = job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
    done(gone ? QString() : job->errorString());
  });
  job->start();
}

}  // namespace tovrik
