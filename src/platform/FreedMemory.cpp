#include "platform/FreedMemory.h"

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QThreadPool>
#include <QWaitCondition>
#include <memory>

#include "platform/WorkPools.h"

// mimalloc's, when the program is built with it (it then stands in for malloc).
extern "C" void mi_collect(bool force) __attribute__((weak));
extern "C" void mi_thread_init() __attribute__((weak));
extern "C" void mi_thread_done() __attribute__((weak));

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

// mimalloc (2.0) gives a freed page back only once the thread that owns it takes another page
// or ends; a collect leaves it committed, and an idle pool thread does neither. So each thread of
// a round hands its heap over as an ending thread does (the thread goes on with a new one), and
// the round's last thread collects the heaps handed over, which gives their freed pages back.
void handOverThisThreadsHeap() {
  if (mi_thread_done && gettid() != getpid()) mi_thread_done();
}

void collectHandedOverHeaps() {
  if (!mi_thread_init || !mi_collect) return;
  mi_thread_init();  // in place of the heap this thread handed over
  mi_collect(true);
}

// One task for each thread the pool may have, each waiting for the others so that no thread
// takes two; a thread made for it runs no higher than shown work's, and later work lowers it as
// its own load asks.
void startRound(QThreadPool* pool) {
  auto round = std::make_shared<Round>();
  round->threads = pool->maxThreadCount();
  for (int i = 0; i < round->threads; ++i)
    pool->start(
        [round] {
          WorkPools::lowerThisThreadBy(WorkPools::kShownNiceAboveMain);
          releaseThisThread();
          handOverThisThreadsHeap();
          QMutexLocker locked(&round->lock);
          if (++round->started == round->threads) {
            round->everyThread.wakeAll();
            locked.unlock();
            collectHandedOverHeaps();
          } else {
            round->everyThread.wait(&round->lock, QDeadlineTimer(kRoundWaitMs));
          }
        },
        kAfterQueuedWork);
}

// Whether malloc is glibc's own, whose heap malloc_trim() trims. Where another allocator stands
// in (a sanitizer's, one preloaded), glibc's heap holds nothing, and glibc sets it up on the
// first call without a lock: a round's threads trimming at once crashed in a heap half set up,
// or each took its main heap as their own and the second of them to end aborted the process.
bool glibcAllocates() {
  static const bool own = [] {
    void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    const bool same = libc && dlsym(libc, "malloc") == dlsym(RTLD_DEFAULT, "malloc");
    if (libc) dlclose(libc);
    return same;
  }();
  return own;
}

}  // namespace

void releaseThisThread() {
  if (mi_collect)
    mi_collect(true);
  else if (glibcAllocates())
    malloc_trim(0);
}

void releaseAfterQueuedWork(QThreadPool* after, QThreadPool* (*poolOf)()) {
  WorkPools::start(
      after,
      [poolOf] {
        // The round is started by the main thread: a thread it adds to the pool keeps its
        // maker's priority, and one made here, lowered further, would run the pool's later work
        // that far down (shown work could never raise it again).
        if (QCoreApplication* app = QCoreApplication::instance())
          QMetaObject::invokeMethod(app, [poolOf] { startRound(poolOf()); }, Qt::QueuedConnection);
        else
          startRound(poolOf());  // a program without an event loop to start it on
      },
      WorkPools::Load::disk);
}

}  // namespace platform::FreedMemory
