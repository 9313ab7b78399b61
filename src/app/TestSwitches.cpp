/*
 * Turns environment variables into hooks, timers and callbacks on the running application, so that
 * a test can drive the real binary from outside. Apart from the browser hook, set at once, the
 * work in install is deferred to the event loop: timers poll for a widget, button or running
 * decode and act when they find it. These timers belong to the app object and read its window
 * afresh at each tick, since the window may not exist yet. The start-up error path stands apart
 * and needs neither app nor context.
 */
#include "app/TestSwitches.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QThreadPool>
#include <QTimer>
#include <memory>
#include <utility>

#include "app/PictavoApp.h"
#include "app/StartupError.h"
#include "context/AppContext.h"
#include "platform/Browser.h"
#include "platform/ImageDecoder.h"
#include "platform/Log.h"
#include "platform/WorkPools.h"
#include "services/AuthManager.h"
#include "services/UserService.h"
#include "views/generate/InputImageActions.h"

namespace testswitches {

// The callbacks keep references to app and ctx, so ctx must outlive app, as the order of their
// declarations in main ensures.
void install(PictavoApp& app, AppContext& ctx, QThreadPool* renderPool) {
  const QString browserLog = qEnvironmentVariable("PICTAVO_TEST_BROWSER_LOG");
  if (!browserLog.isEmpty())
    platform::Browser::setOpenHook([browserLog](const QUrl& url) {
      // Opened for each address and closed on return, so every line is on disk before the caller
      // goes on; false reports that the log could not be opened.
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
    // The first '=' divides the entry, so "credits=/tmp/a=b.png" gives the name "credits" and the
    // file "/tmp/a=b.png". An entry with no '=' (-1) or no name (0) is dropped.
    const qsizetype at = pair.indexOf(QLatin1Char('='));
    if (at > 0) shots->append({pair.left(at), pair.mid(at + 1)});
  }
  // Both timers below run this over the same shared list, so a shot taken by one is not taken
  // again by the other.
  auto takeShots = [&app, shots] {
    QMainWindow* window = app.mainWindow();
    if (!window || !window->isVisible()) return;
    for (qsizetype i = 0; i < shots->size();) {
      // A copy, not a reference: name and file must survive the removal of their entry below.
      const auto [name, file] = shots->at(i);
      bool showing = false;
      for (QWidget* top : QApplication::topLevelWidgets())
        for (QWidget* widget : top->findChildren<QWidget*>(name))
          showing = showing || widget->isVisible();
      if (!showing) {
        ++i;
        continue;
      }
      // Removed before saving, so a failed save is logged once and not retried. The next entry
      // moves into position i, which is why i stays put here.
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
    // The lambda owns its list and consumes it from the front: a name that never shows holds back
    // those after it, and a repeated name is clicked again.
    QObject::connect(clicker, &QTimer::timeout, &app, [clicks, clicker, takeShots]() mutable {
      // What a click is about to change is saved first.
      takeShots();
      for (QWidget* window : QApplication::topLevelWidgets())
        for (auto* button : window->findChildren<QAbstractButton*>(clicks.value(0)))
          if (button->isVisible() && button->isEnabled()) {
            // One click per tick: the return leaves both loops, whose widget lists predate the
            // click and may name widgets it deleted.
            button->click();
            clicks.removeFirst();
            if (clicks.isEmpty()) clicker->stop();
            return;
          }
    });
    clicker->start();
  }

  const QStringList decodeThenQuit = qEnvironmentVariable("PICTAVO_TEST_QUIT_DURING_DECODE")
                                         .split(QDir::listSeparator(), Qt::SkipEmptyParts);
  if (!decodeThenQuit.isEmpty())
    app.afterFirstFrame([&app, decodeThenQuit, renderPool] {
      // Decoded as chosen photos are. Once the decode runs, a render on the backend's pool runs
      // beside it, whatever the number of processors, and the quit comes from there.
      pictavo::logLine(QStringLiteral("🧪 Decoding %1 images").arg(decodeThenQuit.size()));
      InputImageActions::decodeFiles(decodeThenQuit, &app, [](const auto&) {
        pictavo::logLine(QStringLiteral("🧪 Decoded"));
      });
      auto* decoding = new QTimer(&app);
      decoding->setInterval(10);
      // The decode must last long enough for a 10 ms poll to see a busy thread in its pool.
      QObject::connect(decoding, &QTimer::timeout, &app, [&app, decoding, renderPool] {
        if (platform::ImageDecoder::workPool()->activeThreadCount() == 0) return;
        decoding->stop();
        // The pool thread only posts: the window and its action may be touched from the main
        // thread alone.
        platform::WorkPools::start(renderPool, [&app] {
          // Posted while the event loop still runs, so app is there to take it.
          QMetaObject::invokeMethod(
              &app,
              [&app] {
                pictavo::logLine(QStringLiteral("🧪 Rendered during a decode"));
                QMainWindow* window = app.mainWindow();
                QAction* quit =
                    window ? window->findChild<QAction*>(QStringLiteral("quitAction")) : nullptr;
                if (!quit) return;
                quit->trigger();
                pictavo::logLine(QStringLiteral("🧪 Quit during a decode"));
              },
              Qt::QueuedConnection);
        });
      });
      decoding->start();
    });

  const QString screenshot = qEnvironmentVariable("PICTAVO_SCREENSHOT");
  // Leaves install altogether, so a switch added below this line would work only with a screenshot
  // requested.
  if (screenshot.isEmpty()) return;
  auto* poll = new QTimer(&app);
  poll->setInterval(100);
  QObject::connect(poll, &QTimer::timeout, &app, [&app, &ctx, screenshot, poll] {
    QMainWindow* window = app.mainWindow();
    if (!window || !window->isVisible() || !app.showsWorkspace()) return;
    if (!ctx.service<UserService>().isSubscriptionLoaded()) return;
    // Stopped before the 300 ms wait; otherwise the ticks at 100 and 200 ms would each queue
    // another capture.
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

// Once the switch is set the answer is true even if the file cannot be opened, so no dialog blocks
// an unattended run.
bool writeStartupError(const StartupError& error) {
  const QString testFile = qEnvironmentVariable("PICTAVO_TEST_STARTUP_ERROR");
  if (testFile.isEmpty()) return false;
  QFile file(testFile);
  if (file.open(QIODevice::WriteOnly))
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("problem"), error.problem},
                                         {QStringLiteral("file"), error.file},
                                         {QStringLiteral("remedy"), error.remedy},
                                         {QStringLiteral("details"), error.details}})
                   .toJson());
  return true;
}

}  // namespace testswitches
