#include "platform/Keychain.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStandardPaths>
#include <qt6keychain/keychain.h>

namespace platform::Keychain {

namespace {
Result resultOf(const QKeychain::Job& job) {
  Result r;
  r.ok = job.error() == QKeychain::NoError;
  r.notFound = job.error() == QKeychain::EntryNotFound;
  if (!r.ok) r.errorText = job.errorString();
  return r;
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

QString serviceName() {
  if (QStandardPaths::isTestModeEnabled())
    return QStringLiteral("com.pictavo.app.test.") + QCoreApplication::applicationName();
  return QStringLiteral("com.pictavo.app");
}

void write(const QString& account, const QString& secret, QObject* context, Done done) {
  auto* job = makeJob<QKeychain::WritePasswordJob>(account);
  job->setTextData(secret);
  QPointer<QObject> guard(context);
  QObject::connect(job, &QKeychain::Job::finished, context, [guard, done](QKeychain::Job* j) {
    if (guard && done) done(resultOf(*j));
  });
  job->start();
}

void read(const QString& account, QObject* context, ReadDone done) {
  auto* job = makeJob<QKeychain::ReadPasswordJob>(account);
  QPointer<QObject> guard(context);
  QObject::connect(job, &QKeychain::Job::finished, context, [guard, done](QKeychain::Job* j) {
    if (!guard || !done) return;
    const Result r = resultOf(*j);
    std::optional<QString> secret;
    if (r.ok) secret = static_cast<QKeychain::ReadPasswordJob*>(j)->textData();
    done(secret, r);
  });
  job->start();
}

void remove(const QString& account, QObject* context, Done done) {
  auto* job = makeJob<QKeychain::DeletePasswordJob>(account);
  QPointer<QObject> guard(context);
  QObject::connect(job, &QKeychain::Job::finished, context, [guard, done](QKeychain::Job* j) {
    if (guard && done) done(resultOf(*j));
  });
  job->start();
}

}  // namespace platform::Keychain
