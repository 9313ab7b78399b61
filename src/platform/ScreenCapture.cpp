#include "platform/ScreenCapture.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QRandomGenerator>
#include <QScreen>
#include <QThreadPool>
#include <QUrl>

#include "platform/ImageDecoder.h"
#include "platform/Log.h"
#include "platform/ScreenCapturePermission.h"
#include "platform/ScreenCaptureSelector.h"
#include "platform/WorkPools.h"

namespace platform::ScreenCapture {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

std::function<QImage()>& grabHook() {
  static std::function<QImage()> hook;
  return hook;
}

Result failure(const QString& error) { return Result{Outcome::failed, {}, error}; }

// Hands the result to `done` on the main thread, after the current call has returned, unless
// the context is gone.
void deliver(QObject* context, const Callback& done, const Result& result) {
  if (!context || !done) return;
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

// One Screenshot request of the portal, alive until its Response arrives.
class PortalRequest : public QObject {
  Q_OBJECT
 public:
  PortalRequest(QObject* context, Callback done) : m_context(context), m_done(std::move(done)) {
    // The answer arrives on the caller's own request object, whose path the portal derives from
    // our unique bus name and the token; listening before calling avoids missing it.
    const QString token =
        QStringLiteral("pictavo%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    listen(kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);

    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, QStringLiteral("org.freedesktop.portal.Screenshot"),
        QStringLiteral("Screenshot"));
    call << QString()
         << QVariantMap{{QStringLiteral("interactive"), true},
                        {QStringLiteral("handle_token"), token}};
    // The call answers at once with the request object; the dialog's outcome comes later.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      if (m_finished) return;
      const QDBusPendingReply<QDBusObjectPath> reply = *w;
      if (reply.isError()) {
        finish(failure(reply.error().message()));
        return;
      }
      // Older portals answer on a path of their own choosing.
      const QString path = reply.value().path();
      if (path != m_path) listen(path);
    });
  }

 private:
  void stopListening() {
    if (m_path.isEmpty()) return;
    QDBusConnection::sessionBus().disconnect(kPortalService, m_path, kRequestInterface,
                                             QStringLiteral("Response"), this,
                                             SLOT(onResponse(uint, QVariantMap)));
  }

  void listen(const QString& path) {
    stopListening();
    m_path = path;
    QDBusConnection::sessionBus().connect(kPortalService, m_path, kRequestInterface,
                                          QStringLiteral("Response"), this,
                                          SLOT(onResponse(uint, QVariantMap)));
  }

  void finish(const Result& result) {
    if (m_finished) return;
    m_finished = true;
    stopListening();
    deliver(m_context, m_done, result);
    deleteLater();
  }

 private Q_SLOTS:
  void onResponse(uint response, const QVariantMap& results) {
    if (m_finished) return;
    if (response == 1) {
      finish(Result{Outcome::cancelled, {}, {}});
      return;
    }
    if (response != 0) {
      finish(failure(QStringLiteral("The desktop portal could not take the screenshot")));
      return;
    }
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile()) {
      finish(failure(QStringLiteral("The desktop portal gave no screenshot file")));
      return;
    }
    m_finished = true;
    stopListening();
    readCapturedFile(uri.toLocalFile(), m_context, m_done);
    deleteLater();
  }

 private:
  QPointer<QObject> m_context;
  Callback m_done;
  QString m_path;
  bool m_finished = false;
};

QImage grabScreen(QScreen* screen) {
  if (grabHook()) return grabHook()();
  if (!screen) return {};
  return screen->grabWindow(0).toImage();
}

void selectRegion(QObject* context, Callback done) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QImage frozen = grabScreen(screen);
  if (frozen.isNull()) {
    deliver(context, done, failure(QStringLiteral("The screen could not be grabbed")));
    return;
  }
  auto* selector = new ScreenCaptureSelector(frozen);
  QPointer<QObject> guard(context);
  QObject::connect(selector, &ScreenCaptureSelector::selected, selector,
                   [guard, done](const QImage& image) {
                     if (guard) deliver(guard, done, Result{Outcome::captured, image, {}});
                   });
  QObject::connect(selector, &ScreenCaptureSelector::cancelled, selector, [guard, done] {
    if (guard) deliver(guard, done, Result{Outcome::cancelled, {}, {}});
  });
  if (screen) selector->setGeometry(screen->geometry());
  selector->showFullScreen();
  selector->activateWindow();
  selector->setFocus();
}

}  // namespace

Method method() {
  if (ScreenCapturePermission::hasDesktopPortal()) return Method::portal;
  if (grabHook() || QGuiApplication::platformName() == QLatin1String("xcb"))
    return Method::regionSelector;
  return Method::none;
}

void capture(QObject* context, Callback done) {
  switch (method()) {
    case Method::portal:
      new PortalRequest(context, std::move(done));
      return;
    case Method::regionSelector:
      selectRegion(context, std::move(done));
      return;
    case Method::none:
      deliver(context, done, failure(QStringLiteral("This desktop offers no screen capture")));
      return;
  }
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

void setScreenGrabHook(std::function<QImage()> grab) { grabHook() = std::move(grab); }

}  // namespace platform::ScreenCapture

#include "ScreenCapture.moc"
