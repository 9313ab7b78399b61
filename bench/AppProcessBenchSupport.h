#pragma once

// What the benchmarks of the real app as a process share: a home of its own (the XDG folders, a
// tmpfs runtime folder, a history in the local backend's store), and a watch on the X server for
// the app's first mapped window.
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BenchSignIn.h"
#include "WindowPing.h"
#include "backend/Value.h"
#include "localbackend/LocalBackend.h"
#include "localbackend/LocalImageGenerator.h"
#include "localbackend/LocalObjectStorage.h"

namespace appbench {

constexpr int kGenerations = 10'000;
// Distinct pictures rendered for the four-image history (each generation has its own objects;
// their bytes come from these).
constexpr int kRenderedSets = 12;
// The newest generations whose four outputs are objects of their own, as the app stores them:
// more than the first page and its look-ahead; older ones share the newest ones' objects.
constexpr int kOwnObjectGenerations = 120;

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

  // generations of one user, each finished. With pictures, as the app makes them: four outputs
  // a generation, rendered by the local backend's own generator at the app's defaults (1:1,
  // 1K, JPEG), stored where its generate function stores them, in a document of the fields it
  // writes; else one output address that leads nowhere.
  bool make(int generations = kGenerations, bool pictures = false) {
    for (const char* sub : {"home", "config", "data", "cache"})
      if (!QDir().mkpath(root() + QLatin1Char('/') + QLatin1String(sub))) return false;
    if (!runtimeDir.isValid()) return false;
    QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    localbackend::LocalBackend backend(dataFolder());
    if (backend.open()) return false;
    auto* storage = static_cast<localbackend::LocalObjectStorage*>(backend.storage());
    const QVariantMap parameters{{"aspect_ratio", "1:1"}, {"num_images", 4}};
    const auto id = [](int i) { return QStringLiteral("G%1").arg(i, 6, 10, QLatin1Char('0')); };
    const auto prompt = [](int i) {
      return QStringLiteral("a quiet harbour at dawn, variation %1").arg(i);
    };
    // The objects of generation i: its own for the newest, else the newest ones' again.
    const auto objectsOf = [&](int i) {
      const int newest = generations - 1;
      return i > newest - kOwnObjectGenerations ? i : newest - (newest - i) % kOwnObjectGenerations;
    };
    if (pictures) {
      QList<QByteArray> rendered;
      for (int set = 0; set < kRenderedSets; ++set) {
        localbackend::LocalImageGenerator::Request request{prompt(set), parameters, {}};
        for (int k = 0; k < 4; ++k)
          rendered << localbackend::LocalImageGenerator::renderEncoded(request, k).bytes;
      }
      for (int i = std::max(0, generations - kOwnObjectGenerations); i < generations; ++i)
        for (int k = 0; k < 4; ++k)
          if (storage->write(
                  QStringLiteral("users/bench/generations/%1/output_%2.jpeg").arg(id(i)).arg(k),
                  rendered[(i % kRenderedSets) * 4 + k], QStringLiteral("image/jpeg")))
            return false;
    }
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const auto error = backend.store().runTransaction([&](localbackend::LocalTransaction& tx) {
      for (int i = 0; i < generations; ++i) {
        QVariantList outputs{QStringLiteral("not a url")};
        if (pictures) {
          outputs.clear();
          for (int k = 0; k < 4; ++k)
            outputs << storage->publicUrl(
                QStringLiteral("users/bench/generations/%1/output_%2.jpeg")
                    .arg(id(objectsOf(i)))
                    .arg(k));
        }
        const QVariant at = backend::timestampValue(start.addSecs(i * 60));
        if (auto e = tx.set(QStringLiteral("users/bench/generations/") + id(i),
                            {{"status", "completed"},
                             {"jobId", QStringLiteral("local-") + id(i).toLower()},
                             {"prompt", prompt(i)},
                             {"modelId", "m"},
                             {"modelName", "Bench Model"},
                             {"creditCost", 8},
                             {"creditPerImage", 2},
                             {"numImages", pictures ? 4 : 1},
                             {"parameters", parameters},
                             {"outputImageUrls", outputs},
                             {"partialRefundAmount", 0},
                             {"generatedAt", at},
                             {"completedAt", backend::timestampValue(start.addSecs(i * 60 + 9))}}))
          return e;
      }
      return std::optional<backend::Error>();
    });
    return !error;
  }

  // The bench user signed in, as after a sign-in through the browser, and past the onboarding.
  bool signIn() const {
    {
      localbackend::LocalBackend backend(dataFolder());
      if (backend.open() || !benchsignin::keepSession(backend, QStringLiteral("bench")))
        return false;
    }
    return benchsignin::rememberUser(root() + QStringLiteral("/config/Pictavo/Pictavo.conf"),
                                     QStringLiteral("bench"));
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

// The app of this build, or the one named on the command line (another build, to compare with);
// empty, and said, when it is not there.
inline QString appUnderTest(int argc, char* argv[]) {
  const QString app = argc > 1 ? QString::fromLocal8Bit(argv[1])
                               : QDir(QCoreApplication::applicationDirPath())
                                     .absoluteFilePath(QStringLiteral("../src/pictavo"));
  if (QFile::exists(app)) return app;
  std::fprintf(stderr, "The app is not built: %s\n", qPrintable(app));
  return {};
}

// Times processes to their first mapped top-level window.
class MapWatch {
 public:
  MapWatch() : m_connection(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(m_connection)) {
      std::fprintf(stderr, "No X server to watch.\n");
      return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    // Maps of top-level windows; and ping replies, which Qt sends to the root window for
    // structure-notify (and substructure-redirect, a window manager's) selectors.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
    m_ready = true;
  }
  ~MapWatch() { xcb_disconnect(m_connection); }
  bool ready() const { return m_ready; }

  // Milliseconds from the start to the first map; negative when none came.
  double timeToFirstWindow(const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& env) {
    QProcess process;
    const double ms = startToFirstMap(process, program, arguments, env).first;
    end(process);
    return ms;
  }

  // How late the app's main thread answers, from its first mapped window on for watchMs: a
  // _NET_WM_PING every intervalMs (as a window manager sends them) by a PingWatch, each reply's
  // delay. Qt answers a ping on the main thread when it handles the event, so a main thread that
  // is busy answers late by as long. Empty when no window came. The app's resident memory is
  // read at the end of the watch, before it is killed.
  struct Lateness {
    double firstWindowMs = -1;
    std::vector<double> lateMs;    // one a ping, in order; unanswered ones count to the end
    std::vector<double> sentAtMs;  // each ping's time since the first window
    qint64 residentKiB = -1;       // at the end of the watch
    std::string pinger;            // the pinger's priority
  };
  Lateness pingLateness(const QString& program, const QStringList& arguments,
                        const QProcessEnvironment& env, int watchMs, int intervalMs = 10) {
    Lateness result;
    QProcess process;
    const auto [firstMs, firstWindow] = startToFirstMap(process, program, arguments, env);
    result.firstWindowMs = firstMs;
    if (firstMs < 0) return end(process), result;
    PingWatch pings;
    const double from = pings.nowMs();
    if (!pings.start(firstWindow, intervalMs)) return end(process), result;
    result.pinger = pings.priority();
    // The window pinged: the one mapped last (a start may show one window and then another).
    while (pings.nowMs() - from < watchMs) {
      pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
      ::poll(&fd, 1, 20);
      while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
            !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect)
          pings.retarget(reinterpret_cast<xcb_map_notify_event_t*>(event)->window);
        free(event);
      }
      if (process.state() == QProcess::NotRunning) break;
    }
    result.residentKiB = residentKiBOf(process.processId());
    pings.stop();
    // A ping counts as answered by the first reply that comes after it, to it or to a later one:
    // the main thread handles events in order, and a ping sent to a window that then went (a
    // start may show one window and replace it) is never answered itself.
    for (const PingWatch::Ping& ping : pings.pings()) {
      result.sentAtMs.push_back(ping.sentMs - from);
      result.lateMs.push_back(ping.lateMs);
    }
    end(process);
    return result;
  }

  // A process's resident memory in KiB, or -1.
  static qint64 residentKiBOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
  }

 private:
  // Starts the program in a process group of its own and waits for its first mapped top-level
  // window: the milliseconds to it (negative when none came) and the window.
  std::pair<double, xcb_window_t> startToFirstMap(QProcess& process, const QString& program,
                                                  const QStringList& arguments,
                                                  const QProcessEnvironment& env) {
    drain();
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // A group of its own, so that the tools it starts go with it.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    while (clock.elapsed() < 60000) {
      pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
      ::poll(&fd, 1, 20);
      while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
          const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
          if (!map->override_redirect) {
            const std::pair<double, xcb_window_t> first{double(clock.nsecsElapsed()) / 1e6,
                                                        map->window};
            free(event);
            return first;
          }
        }
        free(event);
      }
      if (process.state() == QProcess::NotRunning) break;
    }
    return {-1, 0};
  }
  static void end(QProcess& process) {
    if (process.processId() > 0) ::kill(-pid_t(process.processId()), SIGKILL);
    process.waitForFinished(10000);
  }
  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) free(event);
  }
  xcb_connection_t* m_connection;
  bool m_ready = false;
};

}  // namespace appbench
