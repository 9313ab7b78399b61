/*
 * Runs one screen capture and reports it through a callback. capture() asks findMethod() for the
 * route, then either requests a screenshot from the desktop portal and decodes the file it names,
 * or grabs the screen and lets the user drag out a region on a ScreenCaptureSelector, or fails
 * when neither route exists. Results come back through the event loop, with a QPointer to the
 * caller's context checked on the way. The shared state is the grab hook, which both the choice of
 * route and the grab consult.
 */
#include "platform/ScreenCapture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QThreadPool>
#include <QUrl>

#include "platform/DesktopPortal.h"
#include "platform/ImageDecoder.h"
#include "platform/Log.h"
#include "platform/ScreenCaptureSelector.h"
#include "platform/WorkPools.h"

namespace platform::ScreenCapture {

namespace {

const QString kScreenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");

// Returns a reference to the one stored function, so setScreenGrabHook() can assign through it;
// while it is empty the real screen is grabbed.
std::function<QImage()>& grabHook() {
  static std::function<QImage()> hook;
  return hook;
}

Result failure(const QString& error) { return Result{Outcome::failed, {}, error}; }

// Hands the result to `done` on the main thread, after the current call has returned, unless
// the context is gone.
void deliver(QObject* context, const Callback& done, const Result& result) {
  if (!context || !done) return;
  // Queued with the context as receiver, so Qt drops the call if the context is destroyed before
  // the event loop reaches it.
  QMetaObject::invokeMethod(
      context, [done, result] { done(result); }, Qt::QueuedConnection);
}

// Reads the portal's file off the main thread. The file is the user's (the portal saves it
// where the desktop keeps screenshots) and stays where it is.
void readCapturedFile(const QString& path, QPointer<QObject> context, Callback done) {
  WorkPools::start(ImageDecoder::workPool(), [path, context, done] {
    const ImageDecoder::Result decoded = ImageDecoder::loadFile(path);
    Result result = decoded.ok() ? Result{Outcome::captured, decoded.image, {}}
                                 : failure(QStringLiteral("The screenshot could not be read"));
    // Replaces the generic error set above; the tooLarge flag makes failureToast() return an empty
    // string for this result.
    if (decoded.tooLarge()) {
      result.error = ImageDecoder::tooLargeText(decoded);
      result.tooLarge = true;
    }
    // Whether the context still lives is asked on the main thread, where it is destroyed.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [context, done, result] {
          if (context) done(result);
        },
        Qt::QueuedConnection);
  });
}

// The portal's interactive screenshot: its dialog, then the file it saved.
void portalScreenshot(QObject* context, Callback done) {
  QPointer<QObject> guard(context);
  DesktopPortal::request(
      kScreenshotInterface, QStringLiteral("Screenshot"), {QString()},
      {{QStringLiteral("interactive"), true}}, context,
      [guard, done](const DesktopPortal::Response& response) {
        if (response.code == -1) {
          deliver(guard, done,
                  failure(QStringLiteral("The desktop portal refused the screenshot (") +
                          response.error + QLatin1Char(')')));
          return;
        }
        // In the portal's response codes 0 is success and 1 means the user cancelled; any other
        // value is reported as a failure.
        if (response.code == 1) {
          deliver(guard, done, Result{Outcome::cancelled, {}, {}});
          return;
        }
        if (response.code != 0) {
          deliver(guard, done,
                  failure(QStringLiteral("The desktop portal could not take the screenshot")));
          return;
        }
        const QUrl uri(response.results.value(QStringLiteral("uri")).toString());
        // A response without a uri gives an empty QUrl, which is not a local file, so it ends here
        // too.
        if (!uri.isLocalFile()) {
          deliver(guard, done,
                  failure(QStringLiteral("The desktop portal gave no screenshot file")));
          return;
        }
        readCapturedFile(uri.toLocalFile(), guard, done);
      });
}

QImage grabScreen(QScreen* screen) {
  // Checked before the screen, so a hook also works when there is no screen.
  if (grabHook()) return grabHook()();
  if (!screen) return {};
  // Window 0 means the whole screen. On a scaled display the image can have more pixels than the
  // screen's geometry, which the selector's crop() allows for.
  return screen->grabWindow(0).toImage();
}

void selectRegion(QObject* context, Callback done) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QImage frozen = grabScreen(screen);
  if (frozen.isNull()) {
    deliver(context, done, failure(QStringLiteral("The screen could not be grabbed")));
    return;
  }
  // Has no parent: it deletes itself on closing (WA_DeleteOnClose), which its finish() triggers
  // after emitting a signal.
  auto* selector = new ScreenCaptureSelector(frozen);
  QPointer<QObject> guard(context);
  QObject::connect(selector, &ScreenCaptureSelector::selected, selector,
                   [guard, done](const QImage& image) {
                     if (guard) deliver(guard, done, Result{Outcome::captured, image, {}});
                   });
  QObject::connect(selector, &ScreenCaptureSelector::cancelled, selector, [guard, done] {
    if (guard) deliver(guard, done, Result{Outcome::cancelled, {}, {}});
  });
  // Places the window on the grabbed screen before it goes full screen; screen can be null here
  // when a hook supplied the image.
  if (screen) selector->setGeometry(screen->geometry());
  selector->showFullScreen();
  selector->activateWindow();
  selector->setFocus();
}

Method withoutPortal() {
  if (grabHook() || QGuiApplication::platformName() == QLatin1String("xcb"))
    return Method::regionSelector;
  return Method::none;
}

}  // namespace

void findMethod(QObject* context, std::function<void(Method)> done) {
  DesktopPortal::offers(kScreenshotInterface, context, [done = std::move(done)](bool portal) {
    // The portal wins even when a grab hook is installed; the hook counts only in withoutPortal().
    if (done) done(portal ? Method::portal : withoutPortal());
  });
}

void capture(QObject* context, Callback done) {
  QPointer<QObject> guard(context);
  findMethod(context, [guard, done = std::move(done)](Method found) {
    switch (found) {
      case Method::portal:
        portalScreenshot(guard, done);
        return;
      case Method::regionSelector:
        selectRegion(guard, done);
        return;
      case Method::none:
        deliver(guard, done, failure(QStringLiteral("This desktop offers no screen capture")));
        return;
    }
  });
}

bool logOutcome(const Result& result) {
  switch (result.outcome) {
    case Outcome::cancelled:
      pictavo::logLine(QStringLiteral("📸 Screen capture cancelled"));
      return false;
    case Outcome::failed:
      pictavo::logLine(QStringLiteral("❌ Screen capture error: ") + result.error);
      return false;
    case Outcome::captured:
      break;
  }
  return true;
}

QString failureToast(const Result& result) {
  if (result.outcome != Outcome::failed || result.tooLarge) return QString();
  QString cause = result.error;
  // Lowercases the first letter so the cause reads on after the colon: "The screen could not be
  // grabbed" gives "Screen capture failed: the screen could not be grabbed".
  if (!cause.isEmpty()) cause[0] = cause.at(0).toLower();
  return cause.isEmpty() ? QStringLiteral("Screen capture failed")
                         : QStringLiteral("Screen capture failed: ") + cause;
}

void setScreenGrabHook(std::function<QImage()> grab) { grabHook() = std::move(grab); }

}  // namespace platform::ScreenCapture
