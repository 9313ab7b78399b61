#include "platform/WorkPools.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QThreadPool>
#include <utility>

namespace platform::WorkPools {

namespace {

struct Registry {
  QMutex lock;
  QHash<QByteArray, QThreadPool*> pools;
  QSet<QByteArray> abandoned;
  bool joinAtExit = false;  // the application's destructor waits for them
};

// Never destroyed: a pool thread may still ask for a pool while statics go.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// Run by the application object's destructor, before it is gone: the work still queued runs to
// its end, so nothing the app handed over is lost and no pool thread outlives the application.
void joinAll() {
  Registry& r = registry();
  QHash<QByteArray, QThreadPool*> pools;
  {
    QMutexLocker locked(&r.lock);
    pools = std::exchange(r.pools, {});
    r.joinAtExit = false;
  }
  for (QThreadPool* pool : std::as_const(pools)) {
    pool->waitForDone();
    delete pool;
  }
}

}  // namespace

QThreadPool* named(const char* name, int maxThreads) {
  Registry& r = registry();
  QMutexLocker locked(&r.lock);
  QThreadPool*& pool = r.pools[QByteArray(name)];
  if (!pool) {
    pool = new QThreadPool;
    pool->setObjectName(QString::fromLatin1(name));
    pool->setMaxThreadCount(qMax(1, maxThreads));
  }
  if (!r.joinAtExit) {
    r.joinAtExit = true;
    qAddPostRoutine(joinAll);
  }
  return pool;
}

QThreadPool* files() { return named("files", 2); }

void abandonAtExit(const char* name) {
  Registry& r = registry();
  QMutexLocker locked(&r.lock);
  r.abandoned.insert(QByteArray(name));
}

bool finishForExit() {
  Registry& r = registry();
  QHash<QByteArray, QThreadPool*> pools;
  QSet<QByteArray> abandoned;
  {
    QMutexLocker locked(&r.lock);
    pools = std::exchange(r.pools, {});
    abandoned = r.abandoned;
  }
  // Nothing new starts in the abandoned pools while the others finish.
  for (auto it = pools.cbegin(); it != pools.cend(); ++it)
    if (abandoned.contains(it.key())) it.value()->clear();
  for (auto it = pools.cbegin(); it != pools.cend(); ++it)
    if (!abandoned.contains(it.key())) {
      it.value()->waitForDone();
      delete it.value();
    }
  bool idle = true;
  for (auto it = pools.cbegin(); it != pools.cend(); ++it) {
    if (!abandoned.contains(it.key())) continue;
    // What finished meanwhile goes as usual; a pool with work still running is left to the
    // process's end, never deleted under its threads.
    if (it.value()->waitForDone(0))
      delete it.value();
    else
      idle = false;
  }
  return idle;
}

}  // namespace platform::WorkPools
