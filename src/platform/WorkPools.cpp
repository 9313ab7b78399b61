#include "platform/WorkPools.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>
#include <cerrno>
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

// The turns of processor work: as many for shown work as for the rest, each kind waiting only
// for its own. Shown work never waits for a turn that lowered work holds: on a busy machine such
// a holder runs at a tenth of a core, and the card in view waited that much longer for it. Never
// destroyed, like the registry: work may still end while statics go.
class Turns {
 public:
  Turns(int count, int shownCount) : m_free{count, shownCount} {}
  void acquire(bool shown) {
    QMutexLocker locked(&m_lock);
    int& free = m_free[shown ? 1 : 0];
    ++m_waiting;
    while (!m_open && free <= 0) m_freed.wait(&m_lock);
    --m_waiting;
    --free;
  }
  void release(bool shown) {
    QMutexLocker locked(&m_lock);
    ++m_free[shown ? 1 : 0];
    m_freed.wakeAll();
  }
  int waiting() {
    QMutexLocker locked(&m_lock);
    return m_waiting;
  }
  // Every waiting piece goes on, and none waits from now on.
  void open() {
    QMutexLocker locked(&m_lock);
    m_open = true;
    m_freed.wakeAll();
  }

 private:
  QMutex m_lock;
  QWaitCondition m_freed;
  int m_free[2];  // the rest's, shown work's
  int m_waiting = 0;
  bool m_open = false;
};

Turns& turns() {
  static auto* made = new Turns(processorTurns(), shownTurns());
  return *made;
}

// How far above the main thread this thread was put; 0 while never.
thread_local int t_loweredBy = 0;
thread_local bool t_holdsTurn = false;

// The nice value of the process's main thread (on Linux its thread id is the process id), read
// each time a thread is lowered: a user may renice the app while it runs.
int mainThreadNice() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, id_t(getpid()));
  return errno == 0 ? nice : 0;
}

// Puts the calling thread that far below the main thread, never back up; the main thread itself
// is never lowered.
void lowerBy(int steps) {
  const id_t self = id_t(gettid());
  if (self == id_t(getpid())) return;  // the main thread itself
  if (t_loweredBy >= steps) return;
  t_loweredBy = steps;
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, self);
  if (errno != 0) return;
  const int wanted = qMin(19, mainThreadNice() + steps);
  // Only ever lower: raising a thread again needs a privilege the app does not have.
  if (current < wanted) setpriority(PRIO_PROCESS, self, wanted);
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

QThreadPool* shownPool() {
  static const bool abandoned = (abandonAtExit("shown"), true);
  Q_UNUSED(abandoned);
  // Two at least, so a card's disk read and its scale go on side by side.
  return named("shown", qMax(2, shownTurns()));
}

QThreadPool* poolFor(QThreadPool* pool, Load load) {
  return load == Load::shown ? shownPool() : pool;
}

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
  // Nothing that must finish waits behind picture work holding a turn.
  turns().open();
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

void lowerThisThread() { lowerBy(kNiceAboveMain); }

bool isLoweredThread() { return t_loweredBy > 0; }
void lowerThisThreadBy(int steps) { lowerBy(steps); }

int processorTurns() {
  bool given = false;
  const int asked = qEnvironmentVariableIntValue("PICTAVO_PROCESSOR_TURNS", &given);
  if (given && asked > 0) return asked;
  return qMax(1, QThread::idealThreadCount() - 1);
}

int shownTurns() {
  bool given = false;
  const int asked = qEnvironmentVariableIntValue("PICTAVO_PROCESSOR_TURNS", &given);
  if (given && asked > 0) return asked;
  return qMax(1, QThread::idealThreadCount() - 2);
}

int waitingForTurns() { return turns().waiting(); }

Worker::Worker(QThreadPool* pool, Load load) {
  // A thread outside the pool runs work only when it waits for it (Qt runs work not yet started
  // on the thread that waits): it keeps its priority and takes no turn, so the main thread never
  // waits for one.
  if (!pool || !pool->contains(QThread::currentThread())) return;
  // Lowered once, a pool thread stays lowered: no work on it runs at the window's priority.
  lowerBy(load == Load::shown ? kShownNiceAboveMain : kNiceAboveMain);
  if ((load == Load::processor || load == Load::shown) && !t_holdsTurn) {
    m_shownTurn = load == Load::shown;
    turns().acquire(m_shownTurn);
    m_holdsTurn = true;
    t_holdsTurn = true;
  }
}

Worker::~Worker() {
  if (!m_holdsTurn) return;
  t_holdsTurn = false;
  turns().release(m_shownTurn);
}

void start(QThreadPool* pool, std::function<void()> work, Load load) {
  pool->start(
      [pool, load, work = std::move(work)] {
        const Worker worker(pool, load);
        work();
      },
      poolPriority(load));
}

}  // namespace platform::WorkPools
