// Start-up of the real app, as a process, to its first shown window, beside a bare Qt window
// program (bare_qt_window: a QApplication and a QMainWindow of the app's size, shown, linked to
// Qt Widgets alone). Each is started as a process under an X server (without a display the
// benchmark runs itself under xvfb-run) and timed from its start to the server's MapNotify of its
// first top-level window, which the benchmark watches on the root window; the process is then
// killed with its children. Alternated runs, medians, and the median of the pairwise ratios.
//
// Each home holds 10,000 generations of one user in the local backend's store, written through
// the store's own API before the runs, and its runtime folder (the single-instance socket and
// lock) is on a tmpfs where /dev/shm is one, as a desktop session's /run/user/UID is:
//   warm         the link handler registered and the database closed cleanly, as after a quit;
//   first start  no desktop entry yet, so the link handler's tools (xdg-mime,
//                update-desktop-database, whichever are installed) run in this start;
//   unclean exit warm, but the last run did not close the database (a crash or a kill), so the
//                database is read through at open;
//   signed in    warm, with the user of those generations signed in and past the onboarding, as
//                anyone with a history is: the first window is the workspace, not the sign-in page
//                (the keychain is left alone, so the session itself is not restored).
// Targets: warm (signed out or in) within 1.5x, first start within 2x of the bare window. An
// argument names another build of the app to time in place of this one.
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "AppProcessBenchSupport.h"
#include "GenerationBenchSupport.h"

namespace {

using appbench::Home;
using appbench::kGenerations;
using appbench::MapWatch;

constexpr int kRuns = 9;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

QString bareWindow() {
  return QDir(QCoreApplication::applicationDirPath())
      .absoluteFilePath(QStringLiteral("bare_qt_window"));
}

enum class Scenario { Warm, FirstStart, UncleanExit, SignedIn };

void measure(MapWatch& watch, const QString& app, Scenario scenario, const char* name,
             double target) {
  std::vector<double> ours, bare, ratios;
  std::unique_ptr<Home> home;
  for (int run = 0; run <= kRuns; ++run) {  // the first pair warms the caches, not counted
    if (!home || scenario == Scenario::FirstStart) {
      home = std::make_unique<Home>();
      if (!home->make() || (scenario == Scenario::SignedIn && !home->signIn()))
        return void(std::printf("%s: the home could not be made\n", name));
    }
    if (scenario != Scenario::FirstStart) {
      if (run == 0) {
        // The link handler registered, as the run before would have left it.
        QProcess registration;
        registration.setProcessEnvironment(home->environment());
        registration.start(app, {QStringLiteral("--register-link-handler")});
        registration.waitForFinished(60000);
      }
      home->closeAsAQuitWould();
      if (scenario == Scenario::UncleanExit)
        QFile::remove(home->dataFolder() + QStringLiteral("/documents.sqlite-closed"));
    }
    const double a = watch.timeToFirstWindow(app, {}, home->environment());
    const double b = watch.timeToFirstWindow(bareWindow(), {}, home->environment());
    if (a < 0 || b < 0) return void(std::printf("%s: no window was shown\n", name));
    if (run == 0) continue;
    ours.push_back(a);
    bare.push_back(b);
    ratios.push_back(a / b);
  }
  std::printf(
      "%-13s app %7.1f ms (%.1f-%.1f)   bare window %7.1f ms (%.1f-%.1f)   "
      "ratio of medians %.2f, median pairwise %.2f (target <= %.1f) %s\n",
      name, median(ours), *std::min_element(ours.begin(), ours.end()),
      *std::max_element(ours.begin(), ours.end()), median(bare),
      *std::min_element(bare.begin(), bare.end()), *std::max_element(bare.begin(), bare.end()),
      median(ours) / median(bare), median(ratios), target,
      median(ratios) <= target ? "OK" : "SLOW");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    QCoreApplication core(argc, argv);
    return rerunUnderXvfb(argc, argv);
  }
  QCoreApplication core(argc, argv);
  const QString app = appbench::appUnderTest(argc, argv);
  MapWatch watch;
  if (app.isEmpty() || !watch.ready()) return 1;
  std::printf("start to the first shown window, %d generations in the history, %d runs each\n",
              kGenerations, kRuns);
  measure(watch, app, Scenario::Warm, "warm", 1.5);
  measure(watch, app, Scenario::FirstStart, "first start", 2.0);
  measure(watch, app, Scenario::UncleanExit, "unclean exit", 2.0);
  measure(watch, app, Scenario::SignedIn, "signed in", 1.5);
  return 0;
}
