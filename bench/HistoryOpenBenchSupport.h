#pragma once

// What bench_history_open runs on: a home holding a history of four-image generations as the
// local backend's generate path leaves them (each picture rendered by the backend's own renderer
// and stored as its own object, each document with the fields a completed generation has), made
// once into a cached fixture folder and copied fresh for each run with no thumbnail cache; the
// pointer, wheel and keys driven and the screen's pixels read through the X server.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcessEnvironment>
#include <QRect>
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
#include "GenerationBenchSupport.h"
#include "WindowPing.h"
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

// A user's hand and eye on the X server, on a connection of its own: the pointer, its buttons
// and the wheel, keys, and the pixels the screen shows. Used from one thread, the hand's.
class XHand {
 public:
  XHand() : m_connection(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(m_connection)) return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    auto* reply =
        xcb_test_get_version_reply(m_connection, xcb_test_get_version(m_connection, 2, 2), nullptr);
    m_ready = reply != nullptr;
    free(reply);
  }
  ~XHand() { xcb_disconnect(m_connection); }
  XHand(const XHand&) = delete;
  XHand& operator=(const XHand&) = delete;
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
  // The keyboard to window, as a window manager gives it to a window it maps or raises: once
  // the server shows it (the keyboard cannot go to a window not yet mapped), within 5 s.
  bool focus(xcb_window_t window) {
    for (int i = 0; window && i < 500; ++i) {
      auto* attributes = xcb_get_window_attributes_reply(
          m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
      const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      free(attributes);
      if (viewable) {
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // A key pressed and let go, by its X key symbol (XK_Left and so on).
  bool type(uint32_t keysym) {
    const xcb_keycode_t code = keycodeOf(keysym);
    if (code == 0) return false;
    fake(XCB_KEY_PRESS, code, m_at);
    fake(XCB_KEY_RELEASE, code, m_at);
    return true;
  }
  static constexpr uint32_t kLeft = 0xff51;
  static constexpr uint32_t kRight = 0xff53;
  static constexpr uint32_t kEscape = 0xff1b;

  // What the screen shows in rect (device pixels); null when it cannot be read.
  QImage pixels(const QRect& rect) {
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(rect.x()),
                      int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
        nullptr);
    if (!reply) return {};
    QImage image;
    const int length = xcb_get_image_data_length(reply);
    if (length == rect.width() * rect.height() * 4)
      image = QImage(xcb_get_image_data(reply), rect.width(), rect.height(), rect.width() * 4,
                     QImage::Format_RGB32)
                  .copy();
    free(reply);
    return image;
  }

 private:
  xcb_keycode_t keycodeOf(uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, uint8_t(count)),
        nullptr);
    if (!reply) return 0;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply);
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply);
    const int perCode = std::max<int>(1, reply->keysyms_per_keycode);
    xcb_keycode_t code = 0;
    for (int i = 0; i < length && code == 0; ++i)
      if (symbols[i] == keysym) code = xcb_keycode_t(setup->min_keycode + i / perCode);
    free(reply);
    return code;
  }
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

// A window manager on the display, as a desktop session runs one: openbox, when it is installed.
// It frames and places the windows and gives the keyboard to the window it maps or an app
// activates (the detail as it opens, the main window again when it closes). Without one the
// hand gives the keyboard itself, as one would. Ended with the object.
class WindowManager {
 public:
  // PICTAVO_BENCH_WM=none runs without one, to compare.
  WindowManager() {
    const QByteArray program =
        QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("openbox")));
    if (program.isEmpty() || qgetenv("PICTAVO_BENCH_WM") == "none") return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::execl(program.constData(), "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (m_pid < 0) return;
    // It manages the screen once it has named itself on the root window.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    auto* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    for (int i = 0; atom && i < 200 && !m_manages; ++i) {
      auto* reply = xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
          nullptr);
      m_manages = reply && xcb_get_property_value_length(reply) > 0;
      free(reply);
      if (!m_manages) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    free(atom);
    xcb_disconnect(connection);
  }
  ~WindowManager() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool manages() const { return m_manages; }

 private:
  pid_t m_pid = -1;
  bool m_manages = false;
};

// Whether a card's picture area, as the screen shows it, holds no picture: nearly all of it one
// flat colour (the loading card's fill), its middle (the spinner) left out. The history's
// pictures are gradients under shapes, never that flat.
inline bool looksBlank(const QImage& area) {
  if (area.isNull() || area.width() < 8 || area.height() < 8) return true;
  constexpr int kSteps = 24;
  QHash<QRgb, int> buckets;
  int samples = 0;
  for (int i = 1; i < kSteps; ++i)
    for (int j = 1; j < kSteps; ++j) {
      const double fx = double(i) / kSteps;
      const double fy = double(j) / kSteps;
      if (fx > 0.3 && fx < 0.7 && fy > 0.3 && fy < 0.7) continue;
      const QRgb c = area.pixel(int(fx * area.width()), int(fy * area.height()));
      ++buckets[qRgb(qRed(c) >> 3, qGreen(c) >> 3, qBlue(c) >> 3)];
      ++samples;
    }
  int most = 0;
  for (int n : std::as_const(buckets)) most = std::max(most, n);
  return most >= samples * 85 / 100;
}

}  // namespace historyopen
