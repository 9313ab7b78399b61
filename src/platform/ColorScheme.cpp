#include "platform/ColorScheme.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMutex>
#include <QPalette>
#include <future>
#include <mutex>

namespace platform::ColorScheme {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

std::function<bool()>& overrideProvider() {
  static std::function<bool()> provider;
  return provider;
}

QVariant unwrap(QVariant v) {
  // The portal nests the value in one or two variants, depending on its version.
  while (v.userType() == qMetaTypeId<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
  return v;
}

// 1 = prefer dark, 2 = prefer light, 0 = no preference.
std::optional<bool> fromScheme(const QVariant& value) {
  bool ok = false;
  const uint scheme = unwrap(value).toUInt(&ok);
  if (!ok || scheme == 0 || scheme > 2) return std::nullopt;
  return scheme == 1;
}

// The portal's setting, read once and then kept current by its change signal, so that a read
// while painting costs nothing. Reaching the session bus can take tens of milliseconds (longer
// when a bus has to be started for the session), so the connection is made on a worker while
// the window is built; the first read of the value waits for it and asks the portal.
class PortalWatcher : public QObject {
  Q_OBJECT
 public:
  PortalWatcher()
      : m_connecting(std::async(std::launch::async,
                                [] { return QDBusConnection::sessionBus().isConnected(); })) {
    // Also read without being asked, so that changes are followed from the first turn on.
    QMetaObject::invokeMethod(
        this, [this] { join(); }, Qt::QueuedConnection);
  }

  std::optional<bool> value() {
    join();
    QMutexLocker locker(&m_mutex);
    return m_value;
  }

 Q_SIGNALS:
  void changed();

 private Q_SLOTS:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != kAppearance || key != kColorScheme) return;
    {
      QMutexLocker locker(&m_mutex);
      m_value = fromScheme(value.variant());
    }
    Q_EMIT changed();
  }

 private:
  void join() {
    std::call_once(m_joined, [this] {
      if (!m_connecting.get()) return;
      auto bus = QDBusConnection::sessionBus();
      QDBusMessage call =
          QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
      call << kAppearance << kColorScheme;
      const QDBusMessage reply = bus.call(call, QDBus::Block, 250);
      if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        QMutexLocker locker(&m_mutex);
        m_value = fromScheme(reply.arguments().first());
      }
      bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"),
                  this, SLOT(settingChanged(QString, QString, QDBusVariant)));
    });
  }

  std::future<bool> m_connecting;
  std::once_flag m_joined;
  mutable QMutex m_mutex;
  std::optional<bool> m_value;
};

PortalWatcher& watcher() {
  static PortalWatcher* instance = [] {
    auto* w = new PortalWatcher;
    // Lives as long as the application; without one it is simply never freed.
    if (QCoreApplication::instance()) w->setParent(QCoreApplication::instance());
    return w;
  }();
  return *instance;
}

// The lightness of the desktop's own palette. Once the application has set its own palette
// (the theme does), the application palette only echoes that choice, so the last answer seen
// before then is kept.
std::optional<bool> platformPaletteDark() {
  static std::optional<bool> kept;
  if (qGuiApp && !QCoreApplication::testAttribute(Qt::AA_SetPalette))
    kept = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
  return kept;
}

}  // namespace

std::optional<bool> portalPrefersDark() { return watcher().value(); }

void startWatching() { watcher(); }

bool systemPrefersDark() {
  if (const auto& provider = overrideProvider()) return provider();
  // Asked first, so that the desktop's palette is noted before the theme replaces it.
  const std::optional<bool> palette = platformPaletteDark();
  if (auto portal = portalPrefersDark()) return *portal;
  return palette.value_or(false);
}

QMetaObject::Connection onSystemPreferenceChanged(QObject* context, std::function<void()> handler) {
  return QObject::connect(&watcher(), &PortalWatcher::changed, context, std::move(handler));
}

void setSystemPrefersDarkOverride(std::function<bool()> provider) {
  overrideProvider() = std::move(provider);
}

}  // namespace platform::ColorScheme

#include "ColorScheme.moc"
