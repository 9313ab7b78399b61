#include "support/FakePortal.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
}  // namespace

bool FakePortal::registerOnSessionBus() {
  auto bus = QDBusConnection::sessionBus();
  return bus.isConnected() && bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
         bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

bool FakePortal::announce(uint newScheme) {
  scheme = newScheme;
  QDBusMessage changed = QDBusMessage::createSignal(kPath, kInterface, "SettingChanged");
  changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
          << QVariant::fromValue(QDBusVariant(scheme));
  return QDBusConnection::sessionBus().send(changed);
}

QDBusVariant FakePortal::Read(const QString& group, const QString& key) {
  if (group == "org.freedesktop.appearance" && key == "color-scheme")
    return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
  return QDBusVariant(QVariant(QString()));
}
