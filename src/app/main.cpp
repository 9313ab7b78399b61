// The entry point: one instance per user, the embedded backend in the app's data folder, the
// composition root over it, then the application.
#include <malloc.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/AppIcon.h"
#include "app/AppStyle.h"
#include "app/PictavoApp.h"
#include "app/StartupError.h"
#include "context/AppContext.h"
#include "localbackend/LocalBackend.h"
#include "localbackend/LocalDocumentStore.h"
#include "platform/Browser.h"
#include "platform/ColorScheme.h"
#include "platform/DesktopIntegration.h"
#include "platform/FileWriter.h"
#include "platform/Log.h"
#include "platform/PrivateTempFolder.h"
#include "platform/SingleInstance.h"
#include "platform/WorkPools.h"
#include "services/AuthManager.h"
#include "services/UserService.h"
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

// A start-up step on a thread of its own, below the window's priority, which the app waits for
// before it ends.
class BackgroundStep {
 public:
  explicit BackgroundStep(std::function<void()> work)
      : m_thread(QThread::create([work = std::move(work)] {
          platform::WorkPools::lowerThisThread();
          work();
        })) {}
  ~BackgroundStep() { m_thread->wait(); }
  BackgroundStep(const BackgroundStep&) = delete;
  BackgroundStep& operator=(const BackgroundStep&) = delete;
  void start() { m_thread->start(); }

 private:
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

// Every image format plugin, which the first image read anywhere loads (the first read probes
// them all): loaded once the window has painted, since loading libraries takes a lock that the
// main thread's own loads and thread starts wait on.
void loadImageFormats() { QImageReader::supportedImageFormats(); }

// Test-only switches of the end-to-end smoke test; unset in normal use.
//   PICTAVO_TEST_BROWSER_LOG=file   addresses the app opens are appended there, no browser
//   PICTAVO_TEST_SIGN_UP=1          opens the sign-up page once the window shows (the click)
//   PICTAVO_TEST_CLICK=name,...     clicks each named button once it shows (a user's clicks)
//   PICTAVO_SCREENSHOT=file.png     the main window is saved there once the workspace shows
//                                   with the user's credits; the app then quits
//   PICTAVO_TEST_SHOTS=name=file.png,...  the main window is saved to each file once a widget
//                                   of that name shows (before a click of the same moment)
void installTestSwitches(PictavoApp& app, AppContext& ctx) {
  const QString browserLog = qEnvironmentVariable("PICTAVO_TEST_BROWSER_LOG");
  if (!browserLog.isEmpty())
    platform::Browser::setOpenHook([browserLog](const QUrl& url) {
      QFile file(browserLog);
      if (!file.open(QIODevice::Append | QIODevice::Text)) return false;
      file.write(url.toString(QUrl::FullyEncoded).toUtf8() + '\n');
      return true;
    });
  if (qEnvironmentVariable("PICTAVO_TEST_SIGN_UP") == QStringLiteral("1"))
    QTimer::singleShot(0, &app, [&ctx] { ctx.service<AuthManager>().openAuthPage(true); });

  // Each shot is taken once, the first time its widget is seen showing.
  auto shots = std::make_shared<QList<std::pair<QString, QString>>>();
  for (const QString& pair :
       qEnvironmentVariable("PICTAVO_TEST_SHOTS").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const qsizetype at = pair.indexOf(QLatin1Char('='));
    if (at > 0) shots->append({pair.left(at), pair.mid(at + 1)});
  }
  auto takeShots = [&app, shots] {
    QMainWindow* window = app.mainWindow();
    if (!window || !window->isVisible()) return;
    for (qsizetype i = 0; i < shots->size();) {
      const auto [name, file] = shots->at(i);
      bool showing = false;
      for (QWidget* top : QApplication::topLevelWidgets())
        for (QWidget* widget : top->findChildren<QWidget*>(name))
          showing = showing || widget->isVisible();
      if (!showing) {
        ++i;
        continue;
      }
      shots->removeAt(i);
      const bool saved = window->grab().save(file, "PNG");
      pictavo::logLine((saved ? QStringLiteral("📸 Screenshot saved: ")
                              : QStringLiteral("❌ Screenshot failed: ")) +
                       file);
    }
  };
  if (!shots->isEmpty()) {
    auto* shooter = new QTimer(&app);
    shooter->setInterval(100);
    QObject::connect(shooter, &QTimer::timeout, &app, takeShots);
    shooter->start();
  }

  QStringList clicks =
      qEnvironmentVariable("PICTAVO_TEST_CLICK").split(QLatin1Char(','), Qt::SkipEmptyParts);
  if (!clicks.isEmpty()) {
    auto* clicker = new QTimer(&app);
    clicker->setInterval(100);
    QObject::connect(clicker, &QTimer::timeout, &app, [clicks, clicker, takeShots]() mutable {
      // What a click is about to change is saved first.
      takeShots();
      for (QWidget* window : QApplication::topLevelWidgets())
        for (auto* button : window->findChildren<QAbstractButton*>(clicks.value(0)))
          if (button->isVisible() && button->isEnabled()) {
            button->click();
            clicks.removeFirst();
            if (clicks.isEmpty()) clicker->stop();
            return;
          }
    });
    clicker->start();
  }

  const QString screenshot = qEnvironmentVariable("PICTAVO_SCREENSHOT");
  if (screenshot.isEmpty()) return;
  auto* poll = new QTimer(&app);
  poll->setInterval(100);
  QObject::connect(poll, &QTimer::timeout, &app, [&app, &ctx, screenshot, poll] {
    QMainWindow* window = app.mainWindow();
    if (!window || !window->isVisible() || !app.showsWorkspace()) return;
    if (!ctx.service<UserService>().isSubscriptionLoaded()) return;
    poll->stop();
    // One more turn of the event loop so the toolbar has laid out the new values.
    QTimer::singleShot(300, &app, [&app, screenshot] {
      if (!app.mainWindow()) return;
      const bool saved = app.mainWindow()->grab().save(screenshot, "PNG");
      pictavo::logLine((saved ? QStringLiteral("📸 Screenshot saved: ")
                              : QStringLiteral("❌ Screenshot failed: ")) +
                       screenshot + QStringLiteral(" root=") + app.rootView()->objectName());
      QApplication::quit();
    });
  });
  poll->start();
}

void nameApplication() {
  QCoreApplication::setApplicationName(QStringLiteral("Pictavo"));
  QCoreApplication::setOrganizationName(QStringLiteral("Pictavo"));
}

// Tells the user why the app cannot start; the exit status of the launch follows.
//   PICTAVO_TEST_STARTUP_ERROR=file  the error is written there (JSON) in place of the dialog
int refuseToStart(const StartupError& error) {
  const QString testFile = qEnvironmentVariable("PICTAVO_TEST_STARTUP_ERROR");
  if (testFile.isEmpty()) {
    chooseFont();
    showStartupError(error);
    return 1;
  }
  QFile file(testFile);
  if (file.open(QIODevice::WriteOnly))
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("problem"), error.problem},
                                         {QStringLiteral("file"), error.file},
                                         {QStringLiteral("remedy"), error.remedy},
                                         {QStringLiteral("details"), error.details}})
                   .toJson());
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

int runApplication(int argc, char* argv[]) {
  // Decoded images are large, short-lived blocks; mapping them directly hands their memory back
  // to the system when they go, so memory stays flat while a long history scrolls by.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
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

  // Threads that work while the main thread opens the backend and builds the window, all made
  // before the warm-up loads its libraries, since a thread's creation waits while a library is
  // being loaded:
  // - the session bus connection (the desktop's colour scheme, the tray, the menu bar);
  // - the sweep of drag-out and preview copies left by runs that crashed (this run's own copies
  //   go at exit), and of the temporary files a killed download left in the folders it wrote
  //   to;
  // - the backend's server thread, which opens its listener meanwhile;
  // - the plugins the backend and the window load.
  platform::ColorScheme::startWatching();
  platform::setWriteRecord(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                           QStringLiteral("/written-folders"));
  BackgroundStep sweep([runStart = QDateTime::currentDateTime()] {
    platform::PrivateTempFolder::sweepLeftovers();
    platform::sweepInterruptedWrites(runStart);
  });
  sweep.start();
  const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                             QStringLiteral("/backend");
  localbackend::LocalBackend backend(dataFolder);
  backend.prepareOpen();
  BackgroundStep plugins(loadPlugins);
  plugins.start();

  QDir().mkpath(dataFolder);
  if (const auto error = backend.open())
    return refuseToStart(StartupError::fromBackend(*error, dataFolder));

  int status = 0;
  {
    chooseFont();
    AppContext ctx(backend);
    PictavoApp app(ctx);
    QObject::connect(&instance, &SingleInstance::urlReceived, &app,
                     [&app](const QUrl& url) { app.openURLs({url}); });
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, &PictavoApp::reopen);
    installTestSwitches(app, ctx);
    app.start();
    // The link handler's tools take a second or more, so they run on a worker once the window
    // has painted its first frame; the app waits for them only at exit.
    BackgroundStep linkHandler([] {
      if (DesktopIntegration().install() == DesktopIntegration::Result::Failed)
        pictavo::logLine(QStringLiteral("⚠️ Could not register the pictavo: link handler"));
    });
    BackgroundStep imageFormats(loadImageFormats);
    app.afterFirstFrame([&linkHandler, &imageFormats] {
      linkHandler.start();
      imageFormats.start();
    });
    status = QApplication::exec();
  }
  platform::PrivateTempFolder::shared().clear();
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (isBuildNumberQuery(argc, argv)) {
    std::printf("%lld\n", static_cast<long long>(buildinfo::buildNumber()));
    return 0;
  }
  const int status = runApplication(argc, argv);
  // An installed update starts here, once the window, the backend and the single-instance lock
  // are gone, so the new build never races this one for them.
  if (const auto binary = Updater::pendingRelaunch()) {
    const QByteArray path = QFile::encodeName(*binary);
    std::vector<char*> args{const_cast<char*>(path.constData()), nullptr};
    execv(path.constData(), args.data());
    pictavo::logLine(QStringLiteral("❌ Could not start the updated Pictavo: ") + *binary);
  }
  return status;
}
