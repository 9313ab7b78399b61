#include "platform/ColorScheme.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMutex>
#include <QPalette>
#include <future>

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

// The portal's setting, kept current by its change signal, so that a read while painting costs
// nothing and never waits. Reaching the session bus can take tens of milliseconds (longer when a
// bus has to be started for the session) and the portal may be slower still to answer, so the
// connection, the subscription to changes and the question are all made on a thread of its own;
// the answer arrives on the main thread whenever the portal gives it, and changes are followed
// from then on. Until then what the last run heard stands in (so that the first window shows in
// the desktop's appearance at once, not light and then dark), else the desktop palette's
// lightness.
class PortalWatcher : public QObject {
  Q_OBJECT
 public:
  PortalWatcher() {
    m_connecting = std::async(std::launch::async, [this] {
      auto bus = QDBusConnection::sessionBus();
      if (!bus.isConnected()) return;
      // The change signal's argument type, known before the subscription names it.
      qRegisterMetaType<QDBusVariant>();
      bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"),
                  this, SLOT(settingChanged(QString, QString, QDBusVariant)));
      QDBusMessage call =
          QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
      call << kAppearance << kColorScheme;
      // Answered on this object's (the main) thread; nothing waits for it.
      bus.callWithCallback(call, this, SLOT(readAnswered(QDBusMessage)),
                           SLOT(readFailed(QDBusError)));
    });
  }

  // The desktop's own choice of a dark appearance, as last heard; absent until the portal
  // answered and while it states no preference.
  std::optional<bool> value() const {
    QMutexLocker locker(&m_mutex);
    return m_value;
  }
  // Whether the portal answered (or could not be asked); until then the remembered preference
  // stands in.
  bool hasAnswered() const {
    QMutexLocker locker(&m_mutex);
    return m_answered;
  }

 Q_SIGNALS:
  // The portal's answer or a later change moved what the desktop prefers.
  void changed();

 private Q_SLOTS:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != kAppearance || key != kColorScheme) return;
    // A change heard before the first answer is newer than it.
    m_changeHeard = true;
    update(fromScheme(value.variant()), true);
  }
  void readAnswered(const QDBusMessage& reply) {
    if (m_changeHeard || reply.arguments().isEmpty()) return;
    update(fromScheme(reply.arguments().first()), false);
  }
  // No portal: what the last run remembered no longer holds.
  void readFailed(const QDBusError&) {
    if (!m_changeHeard) update(std::nullopt, false);
  }

 private:
  // A change signal always tells; the first answer only when it moves what the window shows
  // (a palette applied for nothing costs the start a repolish of every widget).
  void update(std::optional<bool> value, bool always);

  std::future<void> m_connecting;  // waited for when the watcher goes, at exit
  bool m_changeHeard = false;
  mutable QMutex m_mutex;
  std::optional<bool> m_value;
  bool m_answered = false;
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

std::optional<bool>& remembered() {
  static std::optional<bool> value;
  return value;
}

// The answer without the tests' override: the portal's; before it answered, the remembered one;
// else the desktop palette's lightness.
bool desktopPrefersDark() {
  // Asked first, so that the desktop's palette is noted before the theme replaces it.
  const std::optional<bool> palette = platformPaletteDark();
  if (auto portal = watcher().value()) return *portal;
  if (!watcher().hasAnswered() && remembered()) return *remembered();
  return palette.value_or(false);
}

void PortalWatcher::update(std::optional<bool> value, bool always) {
  const bool before = desktopPrefersDark();
  {
    QMutexLocker locker(&m_mutex);
    m_value = value;
    m_answered = true;
  }
  if (always || desktopPrefersDark() != before) Q_EMIT changed();
}

}  // namespace

std::optional<bool> portalPrefersDark() { return watcher().value(); }

bool portalHasAnswered() { return watcher().hasAnswered(); }

void setRememberedPreference(std::optional<bool> dark) { remembered() = dark; }

void startWatching() { watcher(); }

bool systemPrefersDark() {
  if (const auto& provider = overrideProvider()) return provider();
  return desktopPrefersDark();
}

QMetaObject::Connection onSystemPreferenceChanged(QObject* context, std::function<void()> handler) {
  return QObject::connect(&watcher(), &PortalWatcher::changed, context, std::move(handler));
}

void setSystemPrefersDarkOverride(std::function<bool()> provider) {
  overrideProvider() = std::move(provider);
}

}  // namespace platform::ColorScheme

#include "ColorScheme.moc"
