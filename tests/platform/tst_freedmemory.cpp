#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QThreadPool>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <vector>

#ifdef PICTAVO_MIMALLOC
#include <mimalloc.h>
#endif

#include "platform/FreedMemory.h"
#include "platform/WorkPools.h"
#include "support/ResidentMemory.h"

namespace {

// A pool of the picture pool's shape, one a case, so no case finds the pages another left.
using PoolOf = QThreadPool* (*)();
template <int>
QThreadPool* pictures() {
  static QThreadPool* pool = [] {
    auto* made = new QThreadPool;
    made->setMaxThreadCount(3);
    return made;
  }();
  return pool;
}

// A pool as wide as a large machine's picture pool, in a child run of this executable.
constexpr int kWideThreads = 8;
QThreadPool* wide() {
  static QThreadPool* pool = [] {
    auto* made = new QThreadPool;
    made->setMaxThreadCount(kWideThreads);
    return made;
  }();
  return pool;
}
constexpr char kChildRounds[] = "PICTAVO_FREEDMEMORY_CHILD_ROUNDS";
// Only a process's first round can meet what the allocator beneath sets up on first use, and
// then only when two threads meet there: many fresh processes, each with its first round.
constexpr int kFreshProcesses = 60;

// A fresh process, as the app is when its first burst of pictures is in: the wide pool's threads
// are all up and idle, a round gives each its share at once, and then the pool goes and its
// threads end.
[[noreturn]] void firstRoundAndEnd() {
  QThreadPool* pool = wide();
  std::latch up(kWideThreads), idle(kWideThreads);
  for (int i = 0; i < kWideThreads; ++i)
    pool->start([&up, &idle] {
      up.arrive_and_wait();
      idle.count_down();
    });
  idle.wait();
  QThreadPool after;
  platform::FreedMemory::releaseAfterQueuedWork(&after, &wide);
  after.waitForDone();
  delete pool;
  std::fflush(nullptr);
  _exit(0);
}

// The child run: fresh processes one after the other, forked while this one has a single
// thread; 0 when every one of them ended as it should, else what the first one that did not
// ended with.
int childRounds() {
  for (int run = 1; run <= kFreshProcesses; ++run) {
    const pid_t pid = fork();
    if (pid < 0) return std::fprintf(stderr, "fork failed\n"), 2;
    if (pid == 0) firstRoundAndEnd();
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return std::fprintf(stderr, "waitpid failed\n"), 2;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
    std::fprintf(stderr, "process %d of %d %s %d\n", run, kFreshProcesses,
                 WIFSIGNALED(status) ? "was killed by signal" : "ended with code",
                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    return 1;
  }
  return 0;
}

constexpr size_t kMiB = size_t(1) << 20;
constexpr size_t kSpan = 64 * 1024;
constexpr unsigned char kKeptByte = 0x5a;

#ifdef PICTAVO_MIMALLOC
size_t committed() { return allocatorCommitted(); }
#endif

// Every thread of `pool` allocates its share of `total` in spans the size of a decoder's buffers
// and goes idle, each thread with exactly one piece. The spans are freed on the thread that made
// them, or, `elsewhere`, on this one once every thread is done, while each thread keeps a small
// block in its heap: as the pool's pictures are let go on the freeing thread while the cards
// still hold others. The blocks kept go to `kept`.
void allocateAndFreeOnEveryThread(QThreadPool* pool, size_t total, bool elsewhere,
                                  std::vector<void*>* kept) {
  struct Shared {
    explicit Shared(int threads) : everyThread(threads) {}
    std::latch everyThread;
    std::mutex lock;
    std::vector<void*> kept, spans;
    std::atomic<int> done{0};
  };
  const int threads = pool->maxThreadCount();
  const size_t share = total / size_t(threads);
  auto shared = std::make_shared<Shared>(threads);
  for (int i = 0; i < threads; ++i)
    pool->start([shared, share, elsewhere] {
      void* block = nullptr;
      if (elsewhere) {
        block = std::malloc(64);
        std::memset(block, kKeptByte, 64);
      }
      std::vector<void*> spans;
      for (size_t made = 0; made < share; made += kSpan) {
        void* span = std::malloc(kSpan);
        std::memset(span, 1, kSpan);
        spans.push_back(span);
      }
      if (elsewhere) {
        const std::lock_guard locked(shared->lock);
        shared->kept.push_back(block);
        shared->spans.insert(shared->spans.end(), spans.begin(), spans.end());
      } else {
        for (void* span : spans) std::free(span);
      }
      shared->everyThread.arrive_and_wait();
      ++shared->done;
    });
  QVERIFY(QTest::qWaitFor([&] { return shared->done.load() == threads; }, 20000));
  for (void* span : shared->spans) std::free(span);
  *kept = shared->kept;
}

}  // namespace

Q_DECLARE_METATYPE(PoolOf)

class TestFreedMemory : public QObject {
  Q_OBJECT

 private slots:
  // After a burst of picture work the pool's idle threads give back what they freed, also where
  // their heaps still hold live blocks and the pictures were let go on another thread, as the
  // app's are. Twice in a row: the threads go on with their work after a round.
  void theRoundGivesBackWhatThePoolsThreadsFreed_data() {
    QTest::addColumn<PoolOf>("poolOf");
    QTest::addColumn<bool>("elsewhere");
    QTest::newRow("freed on the threads that made them") << PoolOf(&pictures<0>) << false;
    QTest::newRow("freed elsewhere, beside blocks the threads keep")
        << PoolOf(&pictures<1>) << true;
  }

  void theRoundGivesBackWhatThePoolsThreadsFreed() {
#ifndef PICTAVO_MIMALLOC
    QSKIP("built with the sanitizer's allocator");
#else
    QFETCH(PoolOf, poolOf);
    QFETCH(bool, elsewhere);
    QThreadPool* pool = poolOf();
    const size_t total = 8 * kMiB * size_t(pool->maxThreadCount());
    for (int round = 0; round < 2; ++round) {
      const size_t before = committed();
      std::vector<void*> kept;
      allocateAndFreeOnEveryThread(pool, total, elsewhere, &kept);
      if (QTest::currentTestFailed()) return;
      const auto freeKept = qScopeGuard([&] {
        for (void* block : kept) std::free(block);
      });
      const size_t held = committed();
      // Otherwise the case shows nothing: the allocator gave the spans back by itself.
      QVERIFY2(held > before + total / 2,
               qPrintable(QStringLiteral("%1 MiB held of %2 MiB freed")
                              .arg((held - std::min(held, before)) / kMiB)
                              .arg(total / kMiB)));

      QThreadPool after;
      platform::FreedMemory::releaseAfterQueuedWork(&after, poolOf);
      const bool given = QTest::qWaitFor([&] { return committed() < held - total / 2; }, 5000);
      after.waitForDone();
      QVERIFY2(given, qPrintable(QStringLiteral("round %1: %2 MiB still held of %3 MiB freed")
                                     .arg(round + 1)
                                     .arg((committed() - std::min(committed(), before)) / kMiB)
                                     .arg(total / kMiB)));
      // What the threads kept is untouched.
      for (void* block : kept)
        QVERIFY(std::all_of(static_cast<unsigned char*>(block),
                            static_cast<unsigned char*>(block) + 64,
                            [](unsigned char b) { return b == kKeptByte; }));
    }
#endif
  }

  // A round adds threads to a pool that has fewer than it may, and the work that pool runs next
  // runs on them: made by the lowered thread the round waited on, the cards in view would be
  // built 10 nice steps down for good, where they ask for 2.
  void aRoundAddsNoThreadBelowShownWork() {
    QThreadPool after;
    platform::FreedMemory::releaseAfterQueuedWork(&after, &pictures<2>);
    QVERIFY(after.waitForDone(5000));
    QTest::qWait(100);  // the round's start, queued for this thread
    // Not waitForDone: it ends the pool's threads, and the next work would get fresh ones.
    QThreadPool* pool = pictures<2>();
    QVERIFY(QTest::qWaitFor([pool] { return pool->activeThreadCount() == 0; }, 5000));
    errno = 0;
    const int mainNice = getpriority(PRIO_PROCESS, id_t(getpid()));
    QCOMPARE(errno, 0);
    std::atomic<int> worst{-100};
    std::atomic<int> ran{0};
    for (int i = 0; i < pool->maxThreadCount(); ++i)
      pool->start([&] {
        worst = std::max(worst.load(), getpriority(PRIO_PROCESS, id_t(gettid())));
        ++ran;
      });
    QVERIFY(QTest::qWaitFor([&] { return ran == pool->maxThreadCount(); }, 5000));
    QVERIFY2(worst <= mainNice + platform::WorkPools::kShownNiceAboveMain,
             qPrintable(QStringLiteral("a pool thread at nice %1, the main thread at %2")
                            .arg(worst.load())
                            .arg(mainNice)));
  }

  // A first round in a fresh process, its threads taking their share at the same moment and
  // then ending, leaves the process to end as it should, whichever allocator stands behind
  // malloc.
  void aFreshProcessEndsCleanlyAfterItsFirstRound() {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildRounds, QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(120000));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(QString::fromLocal8Bit(child.readAll())));
  }
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsSet(kChildRounds)) return childRounds();
  QCoreApplication app(argc, argv);
  TestFreedMemory test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_freedmemory.moc"
