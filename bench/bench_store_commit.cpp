// Commits on the main thread while the store's checkpointer moves the log into the file and
// starts it over, beside busy loops at the ordinary priority on every core but one (the
// checkpointer runs below them): how long the longest commit waits. The commits come as a
// generation makes them (a few within milliseconds), bursts a little more than the
// checkpointer's half second apart, and single commits at every moment between. Target: no
// commit over 50 ms. Optional argument: the folder of the database (a temporary one otherwise).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "localbackend/LocalDocumentStore.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir temporary;
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
  localbackend::LocalDocumentStore store;
  const QString file = folder + QStringLiteral("/bench-commit.sqlite");
  if (auto e = store.open(file)) {
    std::fprintf(stderr, "open failed: %s\n", qPrintable(e->message));
    return 1;
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> loops;
  const int cores = std::max(1, QThread::idealThreadCount() - 1);
  for (int i = 0; i < cores; ++i)
    loops.emplace_back([&stop] {
      volatile quint64 n = 0;
      while (!stop.load(std::memory_order_relaxed)) n = n + 1;
    });

  std::vector<double> ms;
  QElapsedTimer timer;
  auto commit = [&](int i, int step) {
    timer.start();
    const auto e = store.setDocument(
        QStringLiteral("users/u1/generations/g%1").arg(i),
        {{QStringLiteral("status"),
          step == 2 ? QStringLiteral("completed") : QStringLiteral("processing")},
         {QStringLiteral("prompt"), QStringLiteral("a lighthouse at dusk, %1").arg(i)},
         {QStringLiteral("step"), step}});
    ms.push_back(timer.nsecsElapsed() / 1e6);
    if (e) std::fprintf(stderr, "commit failed: %s\n", qPrintable(e->message));
  };
  auto idle = [](int waitMs) {
    QDeadlineTimer until(waitMs);
    while (!until.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  };
  const int bursts = 60;
  for (int i = 0; i < bursts; ++i) {
    for (int step = 0; step < 3; ++step) commit(i, step);
    // The checkpointer runs half a second after the burst; a single commit lands at a
    // different moment of its run each time.
    idle(500 + (i % 20) * 10);
    commit(i, 2);
    idle(300);
  }
  stop = true;
  for (auto& loop : loops) loop.join();
  std::sort(ms.begin(), ms.end());
  std::printf("%zu commits beside %d busy loops: median %.3f ms, p99 %.3f ms, longest %.3f ms\n",
              ms.size(), cores, ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
  return ms.back() <= 50 ? 0 : 1;
}
