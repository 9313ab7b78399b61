// Resident memory of one session generating again and again through the generate screen's run
// against the local backend, with the history listening: 100 generations of 4 images each;
// target: after the 100th within 1.2x of after the 50th (by then the history's image caches
// are at their budgets).

#include <QApplication>

#include "GenerationBenchSupport.h"
#include "HistoryBenchSupport.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  GenerationFixture f;
  if (!setUpBenchUser(f, 1'000'000)) return std::printf("no backend\n"), 1;
  auto& history = HistoryService::shared();
  history.startListening(f.uid);

  FourImageRun generation(f.env.context());

  constexpr int kRuns = 100;
  qint64 at50 = 0;
  qint64 at100 = 0;
  std::printf("resident memory over %d generations of 4 images in one session:\n", kRuns);
  QElapsedTimer elapsed;
  elapsed.start();
  for (int i = 1; i <= kRuns; ++i) {
    if (!generation.generate(QStringLiteral("memory run %1").arg(i)))
      std::printf("  run %d did not end\n", i);
    // The history picks the generation up and loads its images.
    const bool caughtUp = waitUntil(
        [&] {
          return history.generations().size() == qMin(i, HistoryService::kPageSize) &&
                 !history.isLoading() && history.runningLoads() == 0;
        },
        120000);
    if (!caughtUp) std::printf("  the history did not catch up with run %d\n", i);
    if (i % 10 == 0) {
      const qint64 kib = residentKiB();
      std::printf(
          "  after %3d: %6lld MB  (thumbnails of %d, full images of %d generations), "
          "%.1f s in\n",
          i, kib / 1024, int(history.loadedThumbnails().size()), int(history.loadedImages().size()),
          elapsed.elapsed() / 1000.0);
      std::fflush(stdout);
      if (i == 50) at50 = kib;
      if (i == 100) at100 = kib;
    }
  }
  const double ratio = at50 > 0 ? double(at100) / double(at50) : 0;
  std::printf("after 100 / after 50: %.2f (target <= 1.20) %s; failed runs: %d\n", ratio,
              ratio <= 1.2 ? "OK" : "OVER", generation.failures);
  return 0;
}
