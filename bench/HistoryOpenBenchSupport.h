#pragma once

// What bench_history_open runs on: a home holding a history of four-image generations as the
// local backend's generate path leaves them (each picture rendered by the backend's own renderer
// and stored as its own object, each document with the fields a completed generation has), made
// once into a cached fixture folder and copied fresh for each run with no thumbnail cache; the
// pointer and wheel driven through the X server; the main thread's lateness from _NET_WM_PING
// replies; busy loops on the other cores.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchSignIn.h"
#include "WindowPing.h"
#include "GenerationBenchSupport.h"
#include "backend/Value.h"
#include "localbackend/LocalBackend.h"
#include "localbackend/LocalDocumentStore.h"
#include "localbackend/LocalIdentity.h"
#include "localbackend/LocalImageGenerator.h"
#include "localbackend/LocalObjectStorage.h"

namespace historyopen {

// A new version whenever what the fixture holds changes, so an old cached one is never used.
constexpr int kFixtureVersion = 2;
constexpr int kGenerations = 2000;
constexpr int kImagesPerGeneration = 4;
inline const QString kUid = QStringLiteral("bench");

// The folders of a home, as the XDG variables name them.
struct HomeFolders {
  QString root;
  QString dataFolder() const { return root + QStringLiteral("/data/Pictavo/Pictavo/backend"); }
  QString configFile() const { return root + QStringLiteral("/config/Pictavo/Pictavo.conf"); }
  QString cacheFolder() const { return root + QStringLiteral("/cache"); }
  bool makeFolders() const {
    for (const char* sub : {"home", "config", "data", "cache"})
      if (!QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub))) return false;
    return true;
  }
  // The variables a run of the app in this home is given.
  void exportTo(QProcessEnvironment& env, const QString& runtime) const {
    env.insert("HOME", root + "/home");
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("XDG_DATA_HOME", root + "/data");
    env.insert("XDG_CACHE_HOME", cacheFolder());
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.remove("XDG_CURRENT_DESKTOP");
  }
};

inline QString fixtureFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
         QStringLiteral("/pictavo-bench/history-open-v%1").arg(kFixtureVersion);
}

// One generation as the generate path finishes it: rendered by the backend's renderer at a
// model's 16:9 default, its pictures stored under its own id, then its document completed.
inline QVariantMap completedGeneration(int i, const QStringList& urls, const QDateTime& at) {
  const QString prompt = QStringLiteral(
                             "A lighthouse on a basalt cliff at dusk, long exposure, soft pastel "
                             "sky, variation %1")
                             .arg(i);
  return {{"status", "completed"},
          {"jobId", QStringLiteral("local-bench-%1").arg(i)},
          {"modelId", "lumen-flash"},
          {"modelName", "Lumen Flash"},
          {"prompt", prompt},
          {"generatedAt", backend::timestampValue(at)},
          {"creditCost", kImagesPerGeneration},
          {"creditPerImage", 1},
          {"numImages", kImagesPerGeneration},
          {"parameters", QVariantMap{{"aspect_ratio", "16:9"},
                                     {"num_images", kImagesPerGeneration},
                                     {"output_format", "jpeg"}}},
          {"aspectRatio", "16:9"},
          {"creditDebits", QVariantMap{{"subscription", kImagesPerGeneration}}},
          {"outputImageUrls", urls},
          {"partialRefundAmount", 0},
          {"completedAt", backend::timestampValue(at.addSecs(6))}};
}

inline QString generationId(int i) {
  return QStringLiteral("BENCH-%1").arg(i, 5, 10, QLatin1Char('0'));
}

// Builds the fixture into folder (through a partial folder beside it, renamed when whole): the
// backend's store and objects, the signed-in user past the onboarding.
inline bool buildFixture(const QString& folder) {
  const QString partial = folder + QStringLiteral(".partial-%1").arg(::getpid());
  QDir(partial).removeRecursively();
  const HomeFolders home{partial};
  if (!home.makeFolders()) return false;
  {
    localbackend::LocalBackend backend(home.dataFolder());
    if (backend.open()) return false;
    auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(backend.storage());
    if (!storage) return false;
    const auto writer = storage->writer();
    const QString prefix = storage->publicUrl(QString());
    // The renders on a few threads of its own: a one-time cost, kept off most of the cores.
    QThreadPool pool;
    pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() / 2));
    std::vector<int> indices(kGenerations);
    for (int i = 0; i < kGenerations; ++i) indices[size_t(i)] = i;
    std::atomic<int> done{0};
    const QList<QStringList> urls =
        QtConcurrent::blockingMapped<QList<QStringList>>(&pool, indices, [&](int i) {
          localbackend::LocalImageGenerator::Request request;
          request.prompt = QStringLiteral("bench %1").arg(i);
          request.parameters = {{"aspect_ratio", "16:9"}, {"output_format", "jpeg"}};
          QStringList out;
          for (int k = 0; k < kImagesPerGeneration; ++k) {
            const auto output = localbackend::LocalImageGenerator::renderEncoded(request, k);
            const QString path =
                QStringLiteral("users/%1/generations/%2/output_%3.%4")
                    .arg(kUid, generationId(i), QString::number(k), output.extension);
            if (writer.write(path, output.bytes, QStringLiteral("image/") + output.extension))
              return QStringList();
            out << prefix + path;
          }
          if (++done % 200 == 0) std::printf("  %d of %d rendered\n", int(done), kGenerations);
          std::fflush(stdout);
          return out;
        });
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'760'000'000, Qt::UTC);
    const auto error = backend.store().runTransaction([&](localbackend::LocalTransaction& tx) {
      for (int i = 0; i < kGenerations; ++i) {
        if (urls[i].size() != kImagesPerGeneration)
          return std::optional<backend::Error>(backend::Error{});
        const QString path = QStringLiteral("users/%1/generations/%2").arg(kUid, generationId(i));
        if (auto e = tx.set(path, completedGeneration(i, urls[i], start.addSecs(i * 40)))) return e;
      }
      return std::optional<backend::Error>();
    });
    if (error) return false;
    // The account as the sign-up page makes it, its credits spent on the history.
    const auto amount = [](qint64 n) { return QVariantMap{{"amount", n}}; };
    if (backend.store().setDocument(QStringLiteral("users/") + kUid,
                                    {{"email", QStringLiteral("bench@example.com")},
                                     {"displayName", QStringLiteral("Bench")},
                                     {"createdAt", backend::timestampValue(start.addDays(-1))},
                                     {"credits", QVariantMap{{"promo", amount(0)},
                                                             {"subscription", amount(500)},
                                                             {"purchase", amount(0)}}},
                                     {"totalGenerations", qint64(kGenerations)}}))
      return false;
    // Signed in, as a user who signed in through the browser once: the identity keeps its
    // session in the data folder across starts.
    if (!benchsignin::keepSession(backend, kUid)) return false;
  }
  if (!benchsignin::rememberUser(home.configFile(), kUid)) return false;
  QDir(folder).removeRecursively();
  return QDir().rename(partial, folder);
}

// A fresh copy of the fixture at to: the store and settings copied, the stored objects (which a
// scroll only reads) linked; the thumbnail cache empty.
inline bool copyFixture(const QString& from, const QString& to) {
  const QDir source(from);
  QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString target = to + QLatin1Char('/') + source.relativeFilePath(path);
    if (it.fileInfo().isDir()) {
      if (!QDir().mkpath(target)) return false;
      continue;
    }
    QDir().mkpath(QFileInfo(target).path());
    const bool object = path.contains(QLatin1String("/storage/"));
    if (object &&
        ::link(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) == 0)
      continue;
    if (!QFile::copy(path, target)) return false;
  }
  QDir(HomeFolders{to}.cacheFolder()).removeRecursively();
  return QDir().mkpath(HomeFolders{to}.cacheFolder());
}

// Busy loops at the ordinary priority, one a core but one, as other programs of a busy machine.
class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) m_pids.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t pid : m_pids) ::kill(pid, SIGKILL);
    for (pid_t pid : m_pids) ::waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  size_t size() const { return m_pids.size(); }

 private:
  std::vector<pid_t> m_pids;
};

// The pointer and its buttons, driven through the X server as a mouse would drive them.
class XPointer {
 public:
  XPointer() : m_connection(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(m_connection)) return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    auto* reply =
        xcb_test_get_version_reply(m_connection, xcb_test_get_version(m_connection, 2, 2), nullptr);
    m_ready = reply != nullptr;
    free(reply);
  }
  ~XPointer() { xcb_disconnect(m_connection); }
  XPointer(const XPointer&) = delete;
  XPointer& operator=(const XPointer&) = delete;
  bool ready() const { return m_ready; }

  // Global positions in the X server's (device) pixels.
  void moveTo(const QPoint& pixels) {
    fake(XCB_MOTION_NOTIFY, 0, pixels);
    m_at = pixels;
  }
  void click(int button) {
    fake(XCB_BUTTON_PRESS, button, m_at);
    fake(XCB_BUTTON_RELEASE, button, m_at);
  }
  // One notch of the wheel, towards the end of the list or back.
  enum Direction { up = 4, down = 5 };
  void notch(Direction direction) { click(direction); }

 private:
  void fake(uint8_t type, int detail, const QPoint& at) {
    xcb_test_fake_input(m_connection, type, uint8_t(detail), XCB_CURRENT_TIME, m_root,
                        int16_t(at.x()), int16_t(at.y()), 0);
    xcb_flush(m_connection);
  }

  xcb_connection_t* m_connection;
  xcb_window_t m_root = 0;
  QPoint m_at;
  bool m_ready = false;
};

// How late the main thread answers, as a window manager sees it: a _NET_WM_PING to the window
// every 10 ms from a thread of its own on a connection of its own, each timed to the first reply
// that comes after it (Qt answers on the main thread, in order, as it handles the event).
class PingWatch {
 public:
  struct Ping {
    double sentMs;
    double lateMs;
  };

  PingWatch() { m_epoch = std::chrono::steady_clock::now(); }
  ~PingWatch() { stop(); }
  PingWatch(const PingWatch&) = delete;
  PingWatch& operator=(const PingWatch&) = delete;

  bool start(xcb_window_t window, int intervalMs = 10) {
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection)) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    // Qt sends its replies to the root window for these selectors.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    m_protocols = atom("WM_PROTOCOLS");
    m_ping = atom("_NET_WM_PING");
    xcb_flush(m_connection);
    m_running = true;
    m_thread = std::thread([this, window, intervalMs] { run(window, intervalMs); });
    return true;
  }
  void stop() {
    if (!m_running.exchange(false)) return;
    m_thread.join();
    xcb_disconnect(m_connection);
  }
  // Milliseconds on the watch's clock, for marking spans.
  double nowMs() const { return sinceEpochMs(std::chrono::steady_clock::now()); }

  // Every ping so far, each with its lateness (an unanswered one counts to now).
  std::vector<Ping> pings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const double now = nowMs();
    std::vector<Ping> result(m_sent.size());
    double earliest = now;
    for (size_t i = m_sent.size(); i-- > 0;) {
      if (m_answered[i] >= 0) earliest = std::min(earliest, m_answered[i]);
      result[i] = {m_sent[i], earliest - m_sent[i]};
    }
    return result;
  }

 private:
  double sinceEpochMs(std::chrono::steady_clock::time_point t) const {
    return std::chrono::duration<double, std::milli>(t - m_epoch).count();
  }
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return value;
  }
  void run(xcb_window_t window, int intervalMs) {
    double next = 0;
    while (m_running) {
      const double now = nowMs();
      if (now >= next) {
        uint32_t serial = 0;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          serial = uint32_t(m_sent.size() + 1);
          m_sent.push_back(now);
          m_answered.push_back(-1);
        }
        sendWindowPing(m_connection, window, m_protocols, m_ping, serial);
        next = now + intervalMs;
      }
      // Asleep until a reply comes or the next ping is due: a reply is timed as it arrives.
      pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
      ::poll(&fd, 1, std::clamp(int(std::ceil(next - nowMs())), 0, intervalMs));
      while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
          const auto* reply = reinterpret_cast<xcb_client_message_event_t*>(event);
          const size_t id = reply->data.data32[1];
          std::lock_guard<std::mutex> lock(m_mutex);
          if (reply->data.data32[0] == m_ping && id >= 1 && id <= m_sent.size() &&
              m_answered[id - 1] < 0)
            m_answered[id - 1] = nowMs();
        }
        free(event);
      }
    }
  }

  std::chrono::steady_clock::time_point m_epoch;
  xcb_connection_t* m_connection = nullptr;
  xcb_atom_t m_protocols = XCB_ATOM_NONE;
  xcb_atom_t m_ping = XCB_ATOM_NONE;
  std::atomic<bool> m_running{false};
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<double> m_sent;
  std::vector<double> m_answered;
};

// Lateness figures of the pings sent in [fromMs, toMs), leaving out those sent inside the spans.
struct LateFigures {
  double maxMs = 0;
  double p99Ms = 0;
  int over50 = 0;
  int over200 = 0;
  size_t pings = 0;
  // The longest in each fifth of the span, in order.
  std::array<double, 5> fifthsMaxMs{};

  static LateFigures of(const std::vector<PingWatch::Ping>& pings, double fromMs, double toMs,
                        const std::vector<std::pair<double, double>>& leftOut = {}) {
    LateFigures f;
    std::vector<double> late;
    for (const auto& ping : pings) {
      if (ping.sentMs < fromMs || ping.sentMs >= toMs) continue;
      const bool out = std::any_of(leftOut.begin(), leftOut.end(), [&](const auto& span) {
        return ping.sentMs >= span.first && ping.sentMs < span.second;
      });
      if (out) continue;
      late.push_back(ping.lateMs);
      f.over50 += ping.lateMs > 50;
      f.over200 += ping.lateMs > 200;
      const size_t fifth =
          std::min<size_t>(4, size_t(5 * (ping.sentMs - fromMs) / std::max(1.0, toMs - fromMs)));
      f.fifthsMaxMs[fifth] = std::max(f.fifthsMaxMs[fifth], ping.lateMs);
    }
    f.pings = late.size();
    if (late.empty()) return f;
    std::sort(late.begin(), late.end());
    f.maxMs = late.back();
    f.p99Ms = late[std::min(late.size() - 1, late.size() * 99 / 100)];
    return f;
  }
};

}  // namespace historyopen
