// The entry point: one instance per user, the embedded backend in the app's data folder, the
// composition root over it, then the application.
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QMainWindow>  // for PictavoApp.h
#include <QStandardPaths>
#include <QThread>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/AppIcon.h"
#include "app/AppStyle.h"
#include "app/PictavoApp.h"
#include "app/StartupError.h"
#include "app/TestSwitches.h"
#include "context/AppContext.h"
#include "localbackend/LocalBackend.h"
#include "localbackend/LocalDocumentStore.h"
#include "platform/ColorScheme.h"
#include "platform/CopiedImages.h"
#include "platform/DesktopIntegration.h"
#include "platform/Log.h"
#include "platform/PrivateTempFolder.h"
#include "platform/ProcessLock.h"
#include "platform/SingleInstance.h"
#include "platform/WorkPools.h"
#include "platform/WriteRecord.h"
#include "updates/BuildInfo.h"
#include "updates/Updater.h"

namespace {

// The desktop's UI font when it sets one; Inter otherwise (a bare X session, a container).
void chooseFont() {
  if (!qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP")) return;
  if (!QFontDatabase::families().contains(QStringLiteral("Inter"))) return;
  QFont font(QStringLiteral("Inter"));
  font.setPointSizeF(QApplication::font().pointSizeF());
  QApplication::setFont(font);
}

// A start-up step on a thread of its own, which the app waits for before it ends.
//
// A held step is for work that waits until the window has painted. Its thread is made early,
// with the others, and sleeps until release(): a thread made once the window shows can keep the
// main thread inside its creation for a hundred milliseconds and more, behind the other threads'
// library loads and page faults. It then runs below the main thread's priority, so that it never
// takes the main thread's core while the first frames are drawn; it still progresses on a busy
// machine. A held step never released does nothing.
class BackgroundStep {
 public:
  enum class Kind { now, held };
  explicit BackgroundStep(std::function<void()> work, Kind kind = Kind::now)
      : m_thread(QThread::create([this, work = std::move(work), kind] {
          if (kind == Kind::held && !waitForRelease()) return;
          work();
        })) {}
  ~BackgroundStep() {
    open(false);
    m_thread->wait();
  }
  BackgroundStep(const BackgroundStep&) = delete;
  BackgroundStep& operator=(const BackgroundStep&) = delete;
  void start() { m_thread->start(); }
  void release() { open(true); }

 private:
  bool waitForRelease() {
    std::unique_lock lock(m_mutex);
    m_opened.wait(lock, [this] { return m_go.has_value(); });
    if (*m_go) platform::WorkPools::lowerThisThread();
    return *m_go;
  }
  void open(bool go) {
    {
      std::lock_guard lock(m_mutex);
      if (m_go) return;
      m_go = go;
    }
    m_opened.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_opened;
  std::optional<bool> m_go;
  std::unique_ptr<QThread> m_thread;
};

// The font database, filled while the main thread reaches the backend; the first window's text
// would otherwise wait for it. It may be filled from any thread.
void loadFontDatabase() { QFontDatabase::families(); }

// What the backend and the first window load: the SQLite driver and the SVG icon engine (the
// sign-in page's logo); the window's icon is drawn there too.
void loadPlugins() {
  localbackend::LocalDocumentStore::loadDriver();
  QIcon(QStringLiteral(":/icons/pictavo.svg")).isNull();
  appicon::prepare();
}

// What waits until the window has painted:
// - every image format plugin, which the first image read anywhere loads (the first read probes
//   them all), since loading libraries takes a lock that the main thread's own loads and thread
//   starts wait on;
// - the link handler, whose tools take a second or more.
void afterFirstFrame() {
  QImageReader::supportedImageFormats();
  if (DesktopIntegration().install() == DesktopIntegration::Result::Failed)
    pictavo::logLine(QStringLiteral("⚠️ Could not register the pictavo: link handler"));
}

void nameApplication() {
  QCoreApplication::setApplicationName(QStringLiteral("Pictavo"));
  QCoreApplication::setOrganizationName(QStringLiteral("Pictavo"));
}

// Tells the user why the app cannot start; the exit status of the launch follows.
int refuseToStart(const StartupError& error) {
  if (testswitches::writeStartupError(error)) return 1;
  chooseFont();
  showStartupError(error);
  return 1;
}

// Only writes the desktop entry for "pictavo:" links (the run script's set-up step); needs no
// display.
bool isRegisterOnly(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i)
    if (qstrcmp(argv[i], "--register-link-handler") == 0) return true;
  return false;
}

// Asked by the updater (and the release script) of a freshly unpacked binary: which build it is.
// Under a Wayland session the app runs through XWayland, since only there can a floating panel
// be placed and kept above other windows; a platform the user chose stays, and so does Wayland
// when there is no X server to reach.
void preferXcbUnderWayland() {
  if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                       qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
  if (wayland && !qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
}

bool isBuildNumberQuery(int argc, char* argv[]) {
  return argc == 2 && qstrcmp(argv[1], "--build-number") == 0;
}

// How long a launch waits for a Pictavo that is ending to let go of the data folder: one that
// quits is gone within a second, so past this something else holds it.
constexpr int kDataLockWaitSeconds = 10;

// An installed update starts here, once the window, the backend and the single-instance lock
// are gone, so the new build never races this one for them.
void startPendingUpdate() {
  if (const auto binary = Updater::pendingRelaunch()) {
    const QByteArray path = QFile::encodeName(*binary);
    std::vector<char*> args{const_cast<char*>(path.constData()), nullptr};
    execv(path.constData(), args.data());
    pictavo::logLine(QStringLiteral("❌ Could not start the updated Pictavo: ") + *binary);
  }
}

// The end of a run while a picture is still being decoded on a worker: nobody will see it, and
// libheif cannot stop a decode, so the process leaves now rather than wait many seconds, and
// without tearing down the application and the statics beneath that decode. Everything that
// keeps the user's data has ended before this.
[[noreturn]] void leaveNow(int status) {
  std::fflush(nullptr);
  startPendingUpdate();
  ::_exit(status);
}

int runApplication(int argc, char* argv[]) {
  if (isRegisterOnly(argc, argv)) {
    QCoreApplication core(argc, argv);
    nameApplication();
    return DesktopIntegration().install() == DesktopIntegration::Result::Failed ? 1 : 0;
  }
  preferXcbUnderWayland();
  QApplication application(argc, argv);
  nameApplication();
  QApplication::setApplicationVersion(QStringLiteral(PICTAVO_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("pictavo"));

  // Before anything can fail: a start-up error shows in the app's own style (and font, chosen
  // once the font database is filled).
  QApplication::setStyle(new AppStyle);
  // The font database fills (fontconfig reads its configuration) while the main thread goes on;
  // it loads no library, so it holds up no thread's creation.
  BackgroundStep fonts(loadFontDatabase);
  fonts.start();

  // A second launch hands its URL (or a request for the window) to the running one and ends.
  SingleInstance instance;
  const SingleInstance::Outcome outcome = instance.start(application.arguments().mid(1));
  if (outcome == SingleInstance::Outcome::HandedOver) return 0;
  if (outcome == SingleInstance::Outcome::Failed) {
    pictavo::logLine(QStringLiteral("❌ Could not reach the running Pictavo or start a new one"));
    return refuseToStart(StartupError::fromSingleInstance(instance));
  }

  // One instance per data folder, whatever launched it: a Pictavo that is ending keeps its data
  // until its process has gone, and this launch waits for that.
  const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  QDir().mkpath(appData);
  int lockError = 0;
  const ProcessLock::Outcome dataLock = ProcessLock::take(
      appData + QStringLiteral("/instance.lock"), kDataLockWaitSeconds * 1000, &lockError, [] {
        pictavo::logLine(
            QStringLiteral("⏳ Waiting for the Pictavo that is ending to let go of its data"));
      });
  if (dataLock == ProcessLock::Outcome::Held) {
    pictavo::logLine(QStringLiteral("❌ Another Pictavo still holds the data folder"));
    return refuseToStart(StartupError::fromHeldData(appData, kDataLockWaitSeconds));
  }
  // Without the lock nothing keeps a second Pictavo off the same data.
  if (dataLock == ProcessLock::Outcome::Unusable) {
    pictavo::logLine(QStringLiteral("❌ No lock on the data folder: ") +
                     QString::fromLocal8Bit(std::strerror(lockError)));
    return refuseToStart(StartupError::fromUnusableLock(appData, lockError));
  }

  // Threads that work while the main thread opens the backend and builds the window, all made
  // before the warm-up loads its libraries, since a thread's creation waits while a library is
  // being loaded:
  // - the session bus connection (the desktop's colour scheme, the tray, the menu bar);
  // - the sweep of drag-out and preview copies left by runs that crashed (this run's own copies
  //   go at exit), and of the temporary files a killed download left in the folders it wrote
  //   to;
  // - the backend's server thread, which opens its listener meanwhile;
  // - the plugins the backend and the window load;
  // - what waits for the window's first frame, held until then.
  platform::ColorScheme::startWatching();
  platform::setWriteRecord(appData + QStringLiteral("/write-record"));
  BackgroundStep sweep([runStart = QDateTime::currentDateTime()] {
    platform::PrivateTempFolder::sweepLeftovers();
    platform::CopiedImages::sweep(runStart);
    platform::sweepInterruptedWrites(runStart);
  });
  sweep.start();
  const QString dataFolder = appData + QStringLiteral("/backend");
  // Closed before the process leaves, however it leaves.
  auto backend = std::make_unique<localbackend::LocalBackend>(dataFolder);
  backend->prepareOpen();
  BackgroundStep plugins(loadPlugins);
  plugins.start();
  BackgroundStep painted(afterFirstFrame, BackgroundStep::Kind::held);
  painted.start();

  QDir().mkpath(dataFolder);
  if (const auto error = backend->open())
    return refuseToStart(StartupError::fromBackend(*error, dataFolder));

  int status = 0;
  {
    chooseFont();
    AppContext ctx(*backend);
    PictavoApp app(ctx);
    QObject::connect(&instance, &SingleInstance::urlReceived, &app,
                     [&app](const QUrl& url) { app.openURLs({url}); });
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, &PictavoApp::reopen);
    testswitches::install(app, ctx, localbackend::LocalBackend::workPool());
    app.start();
    // The app waits for it only at exit.
    app.afterFirstFrame([&painted] { painted.release(); });
    status = QApplication::exec();
    // A launch from now on starts a new instance, which waits for this process to end.
    instance.stop();
  }
  // While the backend is still open: downloads, the store's and the backend's writes run to
  // their end; picture work nobody will see is dropped.
  const bool picturesDone = platform::WorkPools::finishForExit();
  platform::PrivateTempFolder::shared().clear();
  backend.reset();
  if (!picturesDone) {
    pictavo::logLine(
        QStringLiteral("⚠️ Quit with pictures still decoding: their work is dropped"));
    leaveNow(status);
  }
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (isBuildNumberQuery(argc, argv)) {
    std::printf("%lld\n", static_cast<long long>(buildinfo::buildNumber()));
    return 0;
  }
  const int status = runApplication(argc, argv);
  startPendingUpdate();
  return status;
}
