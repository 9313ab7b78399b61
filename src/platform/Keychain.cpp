/*
 * Stores, reads and deletes secrets as asynchronous QtKeychain jobs. Each call builds a job for
 * its account, connects the completion handler and only then starts it; the job deletes itself
 * once finished. The handler turns the job's error into a Result and passes it to the caller's
 * callback, if one was given.
 */
#include "platform/Keychain.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QPointer>
#include <QStandardPaths>

namespace platform::Keychain {

namespace {
// A missing item counts as a failure too: ok is false, notFound is true and errorText is filled.
Result resultOf(const QKeychain::Job& job) {
  Result r;
  r.ok = job.error() == QKeychain::NoError;
  r.notFound = job.error() == QKeychain::EntryNotFound;
  if (!r.ok) r.errorText = job.errorString();
  return r;
}

// The callback runs only while its context lives; without a context it always runs.
template <typename F>
void onFinished(QKeychain::Job* job, QObject* context, F&& handler) {
  QPointer<QObject> guard(context);
  // The guard is null both for a context that died and for none given; this flag tells them apart.
  const bool hadContext = context != nullptr;
  QObject::connect(job, &QKeychain::Job::finished, context ? context : job,
                   [guard, hadContext, handler = std::forward<F>(handler)](QKeychain::Job* j) {
                     if (hadContext && !guard) return;
                     handler(j);
                   });
}

template <typename JobT>
JobT* makeJob(const QString& account) {
  auto* job = new JobT(serviceName());
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job->setKey(account);
  return job;
}
}  // namespace

// Evaluated anew for each job, so changing test mode or the application name between calls
// addresses different items.
QString serviceName() {
  if (QStandardPaths::isTestModeEnabled())
    return QStringLiteral("com.pictavo.app.test.") + QCoreApplication::applicationName();
  return QStringLiteral("com.pictavo.app");
}

void write(const QString& account, const QString& secret, QObject* context, Done done) {
  auto* job = makeJob<QKeychain::WritePasswordJob>(account);
  job->setTextData(secret);
  onFinished(job, context, [done](QKeychain::Job* j) {
    if (done) done(resultOf(*j));
  });
  job->start();
}

void read(const QString& account, QObject* context, ReadDone done) {
  auto* job = makeJob<QKeychain::ReadPasswordJob>(account);
  onFinished(job, context, [done](QKeychain::Job* j) {
    if (!done) return;
    const Result r = resultOf(*j);
    std::optional<QString> secret;
    // The cast holds because j is the job made above; on an error secret stays unset.
    if (r.ok) secret = static_cast<QKeychain::ReadPasswordJob*>(j)->textData();
    done(secret, r);
  });
  job->start();
}

void remove(const QString& account, QObject* context, Done done) {
  auto* job = makeJob<QKeychain::DeletePasswordJob>(account);
  onFinished(job, context, [done](QKeychain::Job* j) {
    if (done) done(resultOf(*j));
  });
  job->start();
}

}  // namespace platform::Keychain
