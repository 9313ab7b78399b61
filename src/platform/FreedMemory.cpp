#include "platform/FreedMemory.h"

#include <malloc.h>

#include <QDeadlineTimer>
#include <QMutex>
#include <QThreadPool>
#include <QWaitCondition>
#include <memory>

#include "platform/WorkPools.h"

// mimalloc's, when the program is built with it (it then stands in for malloc).
extern "C" void mi_collect(bool force) __attribute__((weak));

namespace platform::FreedMemory {

namespace {

// How long a thread that collected waits for the pool's other threads to take theirs: each of
// them takes one this way, and work that comes meanwhile waits no longer than this.
constexpr int kRoundWaitMs = 50;
// Behind any work queued on the pool.
constexpr int kAfterQueuedWork = -1;

struct Round {
  QMutex lock;
  QWaitCondition everyThread;
  int started = 0;
  int threads = 0;
};

}  // namespace

void releaseThisThread() {
  if (mi_collect)
    mi_collect(true);
  else
    malloc_trim(0);
}

void releaseAfterQueuedWork(QThreadPool* after, QThreadPool* (*poolOf)()) {
  WorkPools::start(
      after,
      [poolOf] {
        QThreadPool* pool = poolOf();
        auto round = std::make_shared<Round>();
        round->threads = pool->maxThreadCount();
        for (int i = 0; i < round->threads; ++i)
          pool->start(
              [round] {
                releaseThisThread();
                QMutexLocker locked(&round->lock);
                if (++round->started == round->threads)
                  round->everyThread.wakeAll();
                else
                  round->everyThread.wait(&round->lock, QDeadlineTimer(kRoundWaitMs));
              },
              kAfterQueuedWork);
      },
      WorkPools::Load::disk);
}

}  // namespace platform::FreedMemory
