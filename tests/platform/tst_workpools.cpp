#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "localbackend/LocalBackend.h"
#include "platform/BackgroundWork.h"
#include "platform/FileWriter.h"
#include "platform/ImageDecoder.h"
#include "platform/WorkPools.h"

using platform::WorkPools::Load;

Q_DECLARE_METATYPE(QThreadPool*)
Q_DECLARE_METATYPE(Load)

namespace {

int niceOf(pid_t thread) {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, id_t(thread));
  return errno == 0 ? nice : -100;
}

int threadNice() { return niceOf(gettid()); }

// One more piece running, and the most seen running at once.
void countIn(std::atomic<int>& running, std::atomic<int>& most) {
  const int now = ++running;
  int seen = most.load();
  while (now > seen && !most.compare_exchange_weak(seen, now)) {
  }
}

// A thread that allocates and frees without pause, handing a block it made over now and then,
// and that a signal stops wherever it is, inside the allocator too, until it is let go.
class BusyAllocator {
 public:
  BusyAllocator() {
    struct sigaction action {};
    action.sa_handler = &BusyAllocator::onPark;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(kPark, &action, nullptr);
    m_thread = std::thread([this] { run(); });
  }
  ~BusyAllocator() {
    m_stop.store(true);
    letGo();
    m_thread.join();
    std::free(m_handed.exchange(nullptr));
  }
  // Stops the thread wherever it is and returns a block it made.
  void* park() {
    while (!m_handed.load()) std::this_thread::yield();
    s_release.store(false);
    pthread_kill(m_thread.native_handle(), kPark);
    while (!s_parked.load()) std::this_thread::yield();
    return m_handed.exchange(nullptr);
  }
  static void letGo() {
    s_release.store(true);
    while (s_parked.load()) std::this_thread::yield();
  }

 private:
  static inline const int kPark = SIGRTMIN + 2;
  static void onPark(int) {
    s_parked.store(true);
    const timespec pause{0, 200 * 1000};
    while (!s_release.load()) nanosleep(&pause, nullptr);
    s_parked.store(false);
  }
  void run() {
    std::vector<void*> kept(64, nullptr);
    unsigned n = 1;
    while (!m_stop.load()) {
      n = n * 1103515245u + 12345u;
      void*& block = kept[(n >> 8) % kept.size()];
      std::free(block);
      block = std::malloc(16 + (n >> 12) % 65536);
      if (!m_handed.load()) {
        void* handed = std::malloc(64 + (n >> 4) % 4096);
        void* none = nullptr;
        if (!m_handed.compare_exchange_strong(none, handed)) std::free(handed);
      }
    }
    for (void* block : kept) std::free(block);
  }
  static inline std::atomic<bool> s_parked{false};
  static inline std::atomic<bool> s_release{false};
  std::atomic<bool> m_stop{false};
  std::atomic<void*> m_handed{nullptr};
  std::thread m_thread;
};

// The rows of a test whose receiver stays or goes while its work runs.
void contextRows() {
  QTest::addColumn<bool>("contextGoes");
  QTest::newRow("context kept") << false;
  QTest::newRow("context gone while the work runs") << true;
}

// One of the app's own pools as its owners keep them: a member pool of an object.
QThreadPool& ownPool() {
  static QThreadPool pool;
  return pool;
}

}  // namespace

class TestWorkPools : public QObject {
  Q_OBJECT
 private slots:
  void workersRunBelowTheMainThread_data() {
    QTest::addColumn<QThreadPool*>("pool");
    QTest::addColumn<Load>("load");
    QTest::addColumn<int>("below");  // nice steps under the main thread
    const int lowered = platform::WorkPools::kNiceAboveMain;
    const int shown = platform::WorkPools::kShownNiceAboveMain;
    QTest::newRow("images") << platform::ImageDecoder::workPool() << Load::processor << lowered;
    QTest::newRow("a long decode")
        << platform::ImageDecoder::workPool() << Load::lengthy << lowered;
    QTest::newRow("files") << platform::WorkPools::files() << Load::processor << lowered;
    QTest::newRow("file writes") << platform::fileWritePool() << Load::disk << lowered;
    QTest::newRow("backend renders")
        << localbackend::LocalBackend::workPool() << Load::processor << lowered;
    QTest::newRow("backend writes")
        << localbackend::LocalBackend::workPool() << Load::disk << lowered;
    QTest::newRow("an object's own pool") << &ownPool() << Load::disk << lowered;
    // The cards in view: above the look-ahead and the upkeep.
    QTest::newRow("cards in view") << platform::WorkPools::shownPool() << Load::shown << shown;
  }
  // Whichever way work is handed to a pool, it runs below the main thread, and the main thread
  // keeps its priority.
  void workersRunBelowTheMainThread() {
    QFETCH(QThreadPool*, pool);
    QFETCH(Load, load);
    QFETCH(int, below);
    const int main = threadNice();
    QVERIFY(main > -100);

    std::atomic<int> started{-100};
    platform::WorkPools::start(
        pool, [&] { started = threadNice(); }, load);
    QVERIFY(QTest::qWaitFor([&] { return started != -100; }, 10000));
    QCOMPARE(started.load(), qMin(19, main + below));

    int ran = -100;
    pictavo::runInBackground(
        pool, this, [] { return threadNice(); }, [&](int nice) { ran = nice; }, load);
    QVERIFY(QTest::qWaitFor([&] { return ran != -100; }, 10000));
    QCOMPARE(ran, qMin(19, main + below));
    QCOMPARE(threadNice(), main);
  }

  void resultsReachTheMainThreadWhileTheirContextLives_data() { contextRows(); }
  // The result is handed over later, on the main thread, and only while the context lives; what
  // the handler holds goes on the main thread either way.
  void resultsReachTheMainThreadWhileTheirContextLives() {
    QFETCH(bool, contextGoes);
    struct Held {
      std::atomic<QThread*>* goneOn = nullptr;
      ~Held() {
        if (goneOn) goneOn->store(QThread::currentThread());
      }
    };
    auto context = std::make_unique<QObject>();
    QSemaphore gate;
    std::atomic<QThread*> handlerGoneOn{nullptr};
    auto held = std::make_shared<Held>();
    held->goneOn = &handlerGoneOn;
    std::unique_ptr<int> moveOnly = std::make_unique<int>(7);
    QThread* ranOn = nullptr;
    int result = 0;
    pictavo::runInBackground(
        platform::ImageDecoder::workPool(), context.get(),
        [&gate, moveOnly = std::move(moveOnly)] {
          gate.acquire();
          return *moveOnly * 6;
        },
        [&, held = std::exchange(held, nullptr)](int value) {
          ranOn = QThread::currentThread();
          result = value;
        });
    if (contextGoes) context.reset();
    gate.release();
    QVERIFY(QTest::qWaitFor([&] { return handlerGoneOn.load() != nullptr; }, 10000));
    QCOMPARE(handlerGoneOn.load(), QThread::currentThread());
    QCOMPARE(result, contextGoes ? 0 : 42);
    QCOMPARE(ranOn, contextGoes ? nullptr : QThread::currentThread());
  }

  void resultsReachAContextOffTheMainThread_data() { contextRows(); }
  // A context on a thread of its own gets the result on that thread, and nothing once it is gone.
  void resultsReachAContextOffTheMainThread() {
    QFETCH(bool, contextGoes);
    QThread thread;
    thread.start();
    auto* context = new QObject;
    context->moveToThread(&thread);
    QSemaphore gate;
    std::atomic<int> result{0};
    std::atomic<QThread*> ranOn{nullptr};
    QMetaObject::invokeMethod(context, [&, context] {
      pictavo::runInBackground(
          platform::ImageDecoder::workPool(), context,
          [&gate, moveOnly = std::make_unique<int>(7)] {
            gate.acquire();
            return *moveOnly * 6;
          },
          [&](int value) {
            ranOn = QThread::currentThread();
            result = value;
          });
    });
    std::atomic<bool> gone{false};
    if (contextGoes)
      QMetaObject::invokeMethod(context, [&, context] {
        delete context;
        gone = true;
      });
    QVERIFY(QTest::qWaitFor([&] { return gone.load() == contextGoes; }, 10000));
    gate.release();
    if (contextGoes) {
      // The work ends and its answer, had it been kept, would be through the thread by now.
      platform::ImageDecoder::workPool()->waitForDone();
      QSemaphore through;
      QMetaObject::invokeMethod(thread.eventDispatcher(), [&] { through.release(); });
      QVERIFY(through.tryAcquire(1, 10000));
    } else {
      QVERIFY(QTest::qWaitFor([&] { return result.load() != 0; }, 10000));
      QMetaObject::invokeMethod(context, &QObject::deleteLater);
    }
    thread.quit();
    thread.wait();
    QCOMPARE(result.load(), contextGoes ? 0 : 42);
    QCOMPARE(ranOn.load(), contextGoes ? nullptr : &thread);
  }

  void progressReachesItsContextBeforeTheResult_data() { contextRows(); }
  // Work that tells how far it is: its reports reach the context's thread rising, all before the
  // result, and none of them nor the result once the context is gone.
  void progressReachesItsContextBeforeTheResult() {
    QFETCH(bool, contextGoes);
    auto context = std::make_unique<QObject>();
    QSemaphore halfway, gate;
    QList<double> seen;
    QString result;
    bool ended = false;
    bool progressAfterResult = false;
    pictavo::runInBackgroundWithProgress(
        platform::WorkPools::files(), context.get(),
        [&halfway, &gate](const std::function<void(double)>& report) {
          report(0.25);
          halfway.release();
          gate.acquire();
          report(2.0);  // past the end: shown as whole
          return QStringLiteral("unpacked");
        },
        [&](double fraction) {
          QCOMPARE(QThread::currentThread(), QCoreApplication::instance()->thread());
          if (ended) progressAfterResult = true;
          seen << fraction;
        },
        [&](const QString& value) {
          ended = true;
          result = value;
        },
        Load::disk);
    QVERIFY(halfway.tryAcquire(1, 10000));
    if (contextGoes) {
      QVERIFY(QTest::qWaitFor([&] { return seen.size() == 2; }, 10000));
      context.reset();
    }
    gate.release();
    platform::WorkPools::files()->waitForDone();
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QCOMPARE(result, contextGoes ? QString() : QStringLiteral("unpacked"));
    QVERIFY(!progressAfterResult);
    // From nothing done; the last report always comes through, however soon after the one before.
    QCOMPARE(seen, contextGoes ? (QList<double>{0, 0.25}) : (QList<double>{0, 0.25, 1.0}));
  }

  // Work that its pool drops before it ran (the app's end clears the picture pools) hands nothing
  // over, on either thread's way, and lets go of what its handler holds.
  void workDroppedUnrunHandsNothingOver_data() {
    QTest::addColumn<bool>("offMainThread");
    QTest::newRow("main thread") << false;
    QTest::newRow("another thread") << true;
  }
  void workDroppedUnrunHandsNothingOver() {
    QFETCH(bool, offMainThread);
    QThread thread;
    thread.start();
    QObject* context = new QObject;
    if (offMainThread) context->moveToThread(&thread);
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QSemaphore gate;
    platform::WorkPools::start(
        &pool, [&gate] { gate.acquire(); }, Load::disk);
    std::atomic<bool> ran{false}, handed{false};
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    QSemaphore queued;
    // The handler is its only owner.
    const auto hand = [&, context] {
      pictavo::runInBackground(
          &pool, context, [&ran] { ran = true; },
          [&handed, held = std::exchange(held, nullptr)] { handed = true; }, Load::disk);
      queued.release();
    };
    if (offMainThread)
      QMetaObject::invokeMethod(context, hand);
    else
      hand();
    QVERIFY(queued.tryAcquire(1, 10000));
    pool.clear();
    gate.release();
    pool.waitForDone();
    QTRY_VERIFY_WITH_TIMEOUT(watch.expired(), 10000);
    QTest::qWait(20);
    QVERIFY(!ran.load());
    QVERIFY(!handed.load());
    QMetaObject::invokeMethod(context, &QObject::deleteLater);
    thread.quit();
    thread.wait();
  }

  void aTurnTakenInsideOtherWork_data() {
    QTest::addColumn<bool>("onPoolThread");
    QTest::newRow("disk work on a pool thread waits for a turn") << true;
    QTest::newRow("a thread outside the pool takes none") << false;
  }
  // The computing part of disk work (the backend's drawing) takes a processor turn on a pool
  // thread, and waits while every turn is held. Run where no pool thread is (its caller's own
  // thread, the main thread), it takes none and leaves the thread's priority as it is.
  void aTurnTakenInsideOtherWork() {
    QFETCH(bool, onPoolThread);
    const int main = threadNice();
    const int turns = platform::WorkPools::processorTurns();
    QThreadPool holders;
    holders.setMaxThreadCount(turns);
    QSemaphore gate;
    std::atomic<int> holding{0};
    for (int i = 0; i < turns; ++i)
      platform::WorkPools::start(&holders, [&] {
        ++holding;
        gate.acquire();
      });
    QVERIFY(QTest::qWaitFor([&] { return holding.load() == turns; }, 10000));
    std::atomic<int> computedAt{-100};
    const auto compute = [&] {
      computedAt = platform::WorkPools::withTurn(&ownPool(), [] { return threadNice(); });
    };
    if (onPoolThread) {
      platform::WorkPools::start(&ownPool(), compute, Load::disk);
      QVERIFY(QTest::qWaitFor([] { return platform::WorkPools::waitingForTurns() == 1; }, 10000));
      QCOMPARE(computedAt.load(), -100);
      gate.release(turns);
      QVERIFY(QTest::qWaitFor([&] { return computedAt.load() != -100; }, 10000));
      QCOMPARE(computedAt.load(), qMin(19, main + platform::WorkPools::kNiceAboveMain));
    } else {
      // Lets the turns go if the main thread waits for one, so a failure ends.
      std::atomic<bool> waited{false};
      std::thread watchdog([&] {
        for (int k = 0; k < 500 && computedAt.load() == -100; ++k)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (computedAt.load() == -100) {
          waited = true;
          gate.release(turns);
        }
      });
      compute();
      watchdog.join();
      if (!waited) gate.release(turns);
      QVERIFY(!waited.load());
      QCOMPARE(computedAt.load(), main);
    }
    holders.waitForDone();
    ownPool().waitForDone();
    QCOMPARE(threadNice(), main);
  }

  // Processor work across all pools never runs more pieces at once than leaves the main thread a
  // core; work that waits for the disk takes no turn.
  void processorWorkLeavesTheMainThreadACore() {
    const int turns = platform::WorkPools::processorTurns();
    QCOMPARE(turns, qMax(1, QThread::idealThreadCount() - 1));
    std::atomic<int> running{0}, most{0}, done{0};
    QSemaphore gate;
    const auto work = [&] {
      countIn(running, most);
      gate.acquire();
      --running;
      ++done;
    };
    QList<QThreadPool*> pools{platform::ImageDecoder::workPool(), platform::WorkPools::files(),
                              localbackend::LocalBackend::workPool(), &ownPool()};
    for (QThreadPool* pool : pools) pool->setMaxThreadCount(qMax(pool->maxThreadCount(), turns));
    const int pieces = 4 * turns;
    for (int i = 0; i < pieces; ++i) platform::WorkPools::start(pools[i % pools.size()], work);
    QVERIFY(QTest::qWaitFor([&] { return running.load() == turns; }, 10000));

    // Every turn is taken: work that waits for the disk still runs meanwhile, and so does a
    // decode of many seconds, which would otherwise hold a small machine's only turn.
    std::atomic<bool> wrote{false};
    platform::WorkPools::start(
        platform::fileWritePool(), [&] { wrote = true; }, Load::disk);
    QVERIFY(QTest::qWaitFor([&] { return wrote.load(); }, 10000));
    std::atomic<bool> decoded{false};
    QThreadPool decoder;
    platform::WorkPools::start(
        &decoder, [&] { decoded = true; }, Load::lengthy);
    QVERIFY(QTest::qWaitFor([&] { return decoded.load(); }, 10000));

    gate.release(pieces);
    QVERIFY(QTest::qWaitFor([&] { return done.load() == pieces; }, 20000));
    QCOMPARE(most.load(), turns);
  }

  // The main thread frees what workers made (pictures, downloads, events) and allocates beside
  // them. A worker that a busy machine keeps off the processor, wherever it stopped, even inside
  // the allocator, must not make the main thread wait for it to run again.
  void memoryAWorkerMadeIsFreedWhileTheWorkerIsStopped() {
#ifndef PICTAVO_MIMALLOC
    QSKIP("built with the sanitizer's allocator");
#else
    BusyAllocator worker;
    for (int round = 0; round < 300; ++round) {
      void* made = worker.park();
      std::atomic<bool> done{false};
      std::atomic<bool> waited{false};
      // Lets the worker go if the main thread waits for it, so a failure ends.
      std::thread watchdog([&] {
        for (int k = 0; k < 200 && !done.load(); ++k)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!done.load()) {
          waited.store(true);
          BusyAllocator::letGo();
        }
      });
      std::free(made);
      std::free(std::malloc(100));
      done.store(true);
      watchdog.join();
      BusyAllocator::letGo();
      QVERIFY2(!waited.load(), qPrintable(QStringLiteral("round %1").arg(round)));
    }
#endif
  }

  // Work the window waits to show (the cards in view) has turns of its own: with every turn of
  // the rest held (lowered work that a busy machine runs at a tenth of a core), it still runs at
  // once, and no more of it at a time than leaves a core to the main thread and one to the
  // display server it waits for. The rest waits for its own.
  void shownWorkNeverWaitsForTheRestsTurns() {
    const int turns = platform::WorkPools::processorTurns();
    const int shownTurns = platform::WorkPools::shownTurns();
    QCOMPARE(shownTurns, qMax(1, QThread::idealThreadCount() - 2));
    QThreadPool pool;
    pool.setMaxThreadCount(3 * turns + 2);
    QSemaphore gate, shownGate;
    std::atomic<int> holding{0}, shownRunning{0}, shownMost{0}, shownDone{0};
    for (int i = 0; i < turns; ++i)
      platform::WorkPools::start(&pool, [&] {
        ++holding;
        gate.acquire();
      });
    QVERIFY(QTest::qWaitFor([&] { return holding.load() == turns; }, 10000));
    std::atomic<bool> other{false};
    platform::WorkPools::start(&pool, [&] { other = true; });
    QVERIFY(QTest::qWaitFor([] { return platform::WorkPools::waitingForTurns() == 1; }, 10000));

    const int shown = 2 * shownTurns;
    for (int i = 0; i < shown; ++i)
      platform::WorkPools::start(
          &pool,
          [&] {
            countIn(shownRunning, shownMost);
            shownGate.acquire();
            --shownRunning;
            ++shownDone;
          },
          Load::shown);
    QVERIFY(QTest::qWaitFor([&] { return shownRunning.load() == shownTurns; }, 10000));
    shownGate.release(shown);
    QVERIFY(QTest::qWaitFor([&] { return shownDone.load() == shown; }, 10000));
    QCOMPARE(shownMost.load(), shownTurns);
    QVERIFY(!other.load());

    gate.release(turns);
    pool.waitForDone();
    QVERIFY(other.load());
  }
};

QTEST_GUILESS_MAIN(TestWorkPools)
#include "tst_workpools.moc"
