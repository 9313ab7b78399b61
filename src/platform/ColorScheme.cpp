#include "platform/ColorScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace platform::ColorScheme {

namespace {
std::function<bool()>& overrideProvider() {
  static std::function<bool()> provider;
  return provider;
}

QVariant unwrap(QVariant v) {
  // The portal nests the value in one or two variants, depending on its version.
  while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
    v = v.value<QDBusVariant>().variant();
  return v;
}
}  // namespace

std::optional<bool> portalPrefersDark() {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"),
      QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  // A short wait: the answer is needed while painting.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 250);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
    return std::nullopt;
  bool ok = false;
  const uint scheme = unwrap(reply.arguments().first()).toUInt(&ok);
  if (!ok) return std::nullopt;
  if (scheme == 1) return true;
  if (scheme == 2) return false;
  return std::nullopt;  // 0: no preference
}

bool systemPrefersDark() {
  if (const auto& provider = overrideProvider()) return provider();
  if (auto portal = portalPrefersDark()) return *portal;
  if (!qGuiApp) return false;
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void setSystemPrefersDarkOverride(std::function<bool()> provider) {
  overrideProvider() = std::move(provider);
}

}  // namespace platform::ColorScheme
