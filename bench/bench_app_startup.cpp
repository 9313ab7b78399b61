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

#include "GenerationBenchSupport.h"
#include "backend/Value.h"
#include "localbackend/LocalBackend.h"
#include "services/AuthManager.h"
#include "services/User.h"
#include "views/onboarding/OnboardingFlow.h"

namespace {

constexpr int kRuns = 9;
constexpr int kGenerations = 10'000;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A home of its own for the app's runs: the folders the XDG variables name.
struct Home {
  QTemporaryDir dir;
  // The runtime folder is a tmpfs, as a desktop session's is (/run/user/UID), where there is one.
  QTemporaryDir runtimeDir{QDir(QStringLiteral("/dev/shm")).exists()
                               ? QStringLiteral("/dev/shm/pictavo-bench-XXXXXX")
                               : QString()};
  QString root() const { return dir.path(); }
  QString runtime() const { return runtimeDir.path(); }
  QString dataFolder() const { return root() + QStringLiteral("/data/Pictavo/Pictavo/backend"); }

  bool make() {
    for (const char* sub : {"home", "config", "data", "cache"})
      if (!QDir().mkpath(root() + QLatin1Char('/') + QLatin1String(sub))) return false;
    if (!runtimeDir.isValid()) return false;
    QFile::setPermissions(runtime(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    localbackend::LocalBackend backend(dataFolder());
    if (backend.open()) return false;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const auto error = backend.store().runTransaction([&](localbackend::LocalTransaction& tx) {
      for (int i = 0; i < kGenerations; ++i)
        if (auto e = tx.set(
                QStringLiteral("users/bench/generations/g%1").arg(i, 6, 10, QLatin1Char('0')),
                {{"status", "completed"},
                 {"prompt", QStringLiteral("a quiet harbour at dawn, variation %1").arg(i)},
                 {"modelId", "m"},
                 {"outputImageUrls", QVariantList{QStringLiteral("not a url")}},
                 {"generatedAt", backend::timestampValue(start.addSecs(i))}}))
          return e;
      return std::optional<backend::Error>();
    });
    return !error;
  }

  // The bench user signed in and past the onboarding, in the app's own settings file.
  bool signIn() const {
    QSettings settings(root() + QStringLiteral("/config/Pictavo/Pictavo.conf"),
                       QSettings::IniFormat);
    User user;
    user.uid = QStringLiteral("bench");
    user.email = QStringLiteral("bench@example.com");
    settings.setValue(AuthManager::userDefaultsKey, user.toRecord());
    settings.setValue(OnboardingFlow::completedKey, true);
    settings.sync();
    return settings.status() == QSettings::NoError;
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root() + "/home");
    env.insert("XDG_CONFIG_HOME", root() + "/config");
    env.insert("XDG_DATA_HOME", root() + "/data");
    env.insert("XDG_CACHE_HOME", root() + "/cache");
    env.insert("XDG_RUNTIME_DIR", runtime());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("XDG_CURRENT_DESKTOP");
    return env;
  }

  // What a quit leaves, after a run that was killed: no socket, the database closed cleanly.
  void closeAsAQuitWould() const {
    QDir(runtime() + QStringLiteral("/pictavo")).removeRecursively();
    localbackend::LocalBackend backend(dataFolder());
    backend.open();
  }
};

// Times processes to their first mapped top-level window.
class MapWatch {
 public:
  MapWatch() : m_connection(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(m_connection)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
    m_ready = true;
  }
  ~MapWatch() { xcb_disconnect(m_connection); }
  bool ready() const { return m_ready; }

  // Milliseconds from the start to the first map; negative when none came.
  double timeToFirstWindow(const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& env) {
    drain();
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // A group of its own, so that the tools it starts go with it.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    double ms = -1;
    while (ms < 0 && clock.elapsed() < 60000) {
      pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
      ::poll(&fd, 1, 20);
      while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
            !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect && ms < 0)
          ms = double(clock.nsecsElapsed()) / 1e6;
        free(event);
      }
      if (process.state() == QProcess::NotRunning) break;
    }
    if (process.processId() > 0) ::kill(-pid_t(process.processId()), SIGKILL);
    process.waitForFinished(10000);
    return ms;
  }

 private:
  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) free(event);
  }
  xcb_connection_t* m_connection;
  bool m_ready = false;
};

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
  // The app of this build, or the one named (another build, to compare with).
  const QString app = argc > 1 ? QString::fromLocal8Bit(argv[1])
                               : QDir(QCoreApplication::applicationDirPath())
                                     .absoluteFilePath(QStringLiteral("../src/pictavo"));
  if (!QFile::exists(app)) {
    std::fprintf(stderr, "The app is not built: %s\n", qPrintable(app));
    return 1;
  }
  MapWatch watch;
  if (!watch.ready()) {
    std::fprintf(stderr, "No X server to watch.\n");
    return 1;
  }
  std::printf("start to the first shown window, %d generations in the history, %d runs each\n",
              kGenerations, kRuns);
  measure(watch, app, Scenario::Warm, "warm", 1.5);
  measure(watch, app, Scenario::FirstStart, "first start", 2.0);
  measure(watch, app, Scenario::UncleanExit, "unclean exit", 2.0);
  measure(watch, app, Scenario::SignedIn, "signed in", 1.5);
  return 0;
}
