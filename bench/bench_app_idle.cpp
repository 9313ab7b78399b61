// Start-up of the real app, as a process, from its first shown window to idle: how late its main
// thread answers meanwhile. The home is bench_app_startup's signed-in one (the user past the
// onboarding, so the first window is the workspace over the history), with 1,000 generations of
// four images each, made as the app makes them (the local backend's own renders, stored where
// and as its generate function stores them); the database was closed cleanly, as after a quit.
// The first run is cold, as a user's first start after the history was made: no thumbnail on
// disk yet, so the history's first page builds them from the outputs; it counts like the others.
//
// Lateness is measured from outside, on the X server, as a window manager sees it: from the
// first MapNotify of the app's window on, a _NET_WM_PING every 10 ms, each timed to its reply.
// Qt answers pings on the main thread as it handles the event, so any stretch in which the main
// thread does not get to its events shows as that much lateness; the app runs unchanged, with
// nothing of the benchmark inside it. The pinger runs at real-time priority where it may, and
// takes its own waits for a processor off its figures. Each run watches 10 s (the history's
// first page, its pictures and thumbnails are long done by then on a quiet machine), its
// resident memory is read, then the app is killed. Five runs on a quiet machine, then five
// beside a busy loop at the ordinary priority on every core, each set starting cold. Without a
// display the benchmark runs itself under xvfb-run. Targets: never late by more than 100 ms; on
// the quiet machine, the cold start's memory at the end within 1.25 times the warm starts' (the
// exit status is non-zero on a miss). The load average is printed with the figures, since the
// lateness of a busy machine's scheduler shows too.
// The app has a session bus of its own (dbus-run-session), as a desktop session gives it.
// An argument names another build of the app to run in place of this one.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>

#include "AppProcessBenchSupport.h"
#include "BusyLoops.h"
#include "GenerationBenchSupport.h"

namespace {

constexpr int kRuns = 5;
constexpr int kGenerations = 1'000;
constexpr int kWatchMs = 10000;
constexpr double kLateTargetMs = 100;
// Idle memory after a cold start, against the warm starts'.
constexpr double kColdMemoryRatio = 1.25;

}  // namespace

int main(int argc, char* argv[]) {
  // A session bus, as a desktop session gives the app: without one the keychain's first read
  // starts a bus of its own on the main thread, which no user meets.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    QCoreApplication core(argc, argv);
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (!session.isEmpty()) {
      QStringList args{QStringLiteral("--"), QString::fromLocal8Bit(argv[0])};
      for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
      QProcess child;
      child.setProcessChannelMode(QProcess::ForwardedChannels);
      child.start(session, args);
      child.waitForFinished(-1);
      return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
    }
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    QCoreApplication core(argc, argv);
    return rerunUnderXvfb(argc, argv);
  }
  QCoreApplication core(argc, argv);
  const QString app = appbench::appUnderTest(argc, argv);
  appbench::MapWatch watch;
  if (app.isEmpty() || !watch.ready()) return 1;
  appbench::Home home;
  if (!home.make(kGenerations, true) || !home.signIn()) {
    std::fprintf(stderr, "The home could not be made.\n");
    return 1;
  }
  {
    // The link handler registered, as an earlier run would have left it.
    QProcess registration;
    registration.setProcessEnvironment(home.environment());
    registration.start(app, {QStringLiteral("--register-link-handler")});
    registration.waitForFinished(60000);
  }
  std::printf(
      "first shown window to idle, signed in, %d generations, %d runs of %d s each "
      "quiet and beside a busy loop on each of the %d cores, a ping every 10 ms\n",
      kGenerations, kRuns, kWatchMs / 1000, BusyLoops::everyCore());
  double worst = 0;
  bool memoryOk = true;
  for (const bool busy : {false, true}) {
    // Each load starts cold: no thumbnail on disk.
    QDir(home.root() + QStringLiteral("/cache")).removeRecursively();
    QDir().mkpath(home.root() + QStringLiteral("/cache"));
    BusyLoops loops(busy ? BusyLoops::everyCore() : 0);
    std::vector<double> warmMiB;
    double coldMiB = 0;
    for (int run = 0; run < kRuns; ++run) {
      home.closeAsAQuitWould();
      const auto lateness = watch.pingLateness(app, {}, home.environment(), kWatchMs);
      if (lateness.firstWindowMs < 0 || lateness.lateMs.empty()) {
        std::printf("run %d: no window was shown\n", run);
        return 1;
      }
      const auto worstPing = std::max_element(lateness.lateMs.begin(), lateness.lateMs.end());
      const size_t at = size_t(worstPing - lateness.lateMs.begin());
      // The first second after the first window, where the start-up's own work lies.
      double firstSecond = 0;
      for (size_t i = 0; i < lateness.lateMs.size() && lateness.sentAtMs[i] < 1000; ++i)
        firstSecond = std::max(firstSecond, lateness.lateMs[i]);
      std::vector<double> sorted = lateness.lateMs;
      std::sort(sorted.begin(), sorted.end());
      const double mib = double(lateness.residentKiB) / 1024;
      (run == 0 ? coldMiB : warmMiB.emplace_back()) = mib;
      std::printf(
          "%s, %s %d: first window at %.0f ms; late at most %.1f ms (%.0f ms after it), in the "
          "first second %.1f ms, p99 %.1f ms, %zu pings; %.0f MB resident at the end; %s; "
          "load %s\n",
          busy ? "busy" : "quiet", run == 0 ? "cold run" : "run", run, lateness.firstWindowMs,
          *worstPing, lateness.sentAtMs[at], firstSecond,
          sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)], sorted.size(),
          mib * 1.048576, lateness.pinger.c_str(), qPrintable(loadAverage()));
      std::fflush(stdout);
      worst = std::max(worst, *worstPing);
    }
    // The memory of a start that built the first page's thumbnails, against starts that read
    // them back: on a busy machine the cold start's pictures may not all be made by the end of
    // the watch, so only the quiet runs count.
    const double warm = medianOf(warmMiB);
    const bool ok = coldMiB <= warm * kColdMemoryRatio;
    std::printf(
        "%s: resident at the end, cold %.0f MB, warm %.0f MB (median), %.2fx (target <= "
        "%.2fx%s) %s; load %s\n",
        busy ? "busy" : "quiet", coldMiB * 1.048576, warm * 1.048576, coldMiB / warm,
        kColdMemoryRatio, busy ? ", not a target beside busy loops" : "",
        ok     ? "OK"
        : busy ? "(busy)"
               : "OVER",
        qPrintable(loadAverage()));
    if (!busy) memoryOk = ok;
  }
  std::printf("late at most %.1f ms over the runs (target <= %.0f) %s; cold memory %s; load %s\n",
              worst, kLateTargetMs, worst <= kLateTargetMs ? "OK" : "LATE",
              memoryOk ? "OK" : "OVER", qPrintable(loadAverage()));
  return worst <= kLateTargetMs && memoryOk ? 0 : 1;
}
