// Generating 4 images through the generate screen's run against the local backend, the history
// listening as the app does: with an empty history, then with 200 generations of 4 images in it
// (their 1000-pixel thumbnails in the disk cache, the memory cold: listening starts again).
// Each run is timed from Generate to the run's end (its results in the session); the history's
// own loads of the new generation are waited for before the next run, untimed. Medians of
// kRuns runs; target: with 200 within 1.2x of empty. Meanwhile a timer due every 10 ms records
// how late the main thread answers; target: never later than 50 ms. With PICTAVO_BENCH_STALL_MS
// set, the main thread's stacks are printed for each time it is later than that.

#include <QApplication>
#include <vector>

#include "GenerationBenchSupport.h"
#include "HistoryBenchSupport.h"
#include "MainThreadStalls.h"

namespace {

constexpr int kRuns = 7;
constexpr int kHistory = 200;

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  MainThreadStalls stalls;
  GenerationFixture f;
  if (!setUpBenchUser(f, 1'000'000)) return std::printf("no backend\n"), 1;
  auto& history = HistoryService::shared();
  history.startListening(f.uid);
  FourImageRun generation(f.env.context());

  MainThreadLateness lateness;
  const auto measure = [&](const char* label) {
    std::vector<double> times;
    lateness.start();
    for (int i = 0; i < kRuns; ++i) {
      const int listed = int(history.generations().size());
      QElapsedTimer timer;
      timer.start();
      if (!generation.generate(QStringLiteral("%1 run %2").arg(label).arg(i)))
        std::printf("  run %d did not end\n", i);
      times.push_back(timer.nsecsElapsed() / 1e6);
      waitUntil(
          [&] {
            return int(history.generations().size()) ==
                       std::min(listed + 1, HistoryService::kPageSize) &&
                   !history.isLoading() && history.runningLoads() == 0;
          },
          120000);
    }
    lateness.stop();
    const double ms = medianOf(times);
    std::printf(
        "%-30s median %7.1f ms (min %.1f, max %.1f); main thread late: max %.1f ms, "
        "p99 %.1f ms over %zu ticks\n",
        label, ms, *std::min_element(times.begin(), times.end()),
        *std::max_element(times.begin(), times.end()), lateness.maxMs(),
        lateness.percentileMs(0.99), lateness.samples());
    std::fflush(stdout);
    return std::pair(ms, lateness.maxMs());
  };

  const double empty = measure("empty history").first;
  std::printf("writing %d generations of 4 images, their thumbnails on disk...\n", kHistory);
  std::fflush(stdout);
  if (!buildBenchHistory(f, kHistory, 12)) return std::printf("could not build the history\n"), 1;
  history.stopListening();
  history.startListening(f.uid);
  waitUntil([&] { return history.generations().size() == HistoryService::kPageSize; }, 60000);
  const auto [large, largeLate] = measure("200 in the history");
  const double ratio = large / empty;
  std::printf(
      "generation with %d / empty: %.2f (target <= 1.20) %s; main thread late at most "
      "%.1f ms (target <= 50) %s; failed runs: %d\n",
      kHistory, ratio, ratio <= 1.2 ? "OK" : "SLOW", largeLate, largeLate <= 50 ? "OK" : "LATE",
      generation.failures);
  return 0;
}
