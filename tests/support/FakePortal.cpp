/*
 * Answers the portal's settings questions over a private bus connection, at once or, while
 * holdReads is set, only when the test releases them. Both paths go through answer(), so a held
 * question gets the scheme current at release, not the one at the time of asking.
 */
#include "support/FakePortal.h"

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
}  // namespace

FakePortal::~FakePortal() {
  if (!m_bus.isConnected()) return;
  m_bus.unregisterObject(kPath);
  m_bus.unregisterService(kService);
}

bool FakePortal::registerOnSessionBus() {
  m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                        QStringLiteral("pictavo-test-fake-portal"));
  return m_bus.isConnected() &&
         m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
         m_bus.registerService(kService);
}

bool FakePortal::announce(uint newScheme) {
  scheme = newScheme;
  QDBusMessage changed = QDBusMessage::createSignal(kPath, kInterface, "SettingChanged");
  changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
          << QVariant::fromValue(QDBusVariant(scheme));
  return m_bus.send(changed);
}

void FakePortal::releaseHeldReads() {
  // The list is emptied before the replies go out, so no question is answered twice.
  for (const QDBusMessage& question : std::exchange(m_held, {})) {
    const QList<QVariant> args = question.arguments();
    m_bus.send(question.createReply(QVariant::fromValue(
        answer(args.value(0).toString(), args.value(1).toString()))));
  }
}

QDBusVariant FakePortal::answer(const QString& group, const QString& key) const {
  // The scheme is wrapped in two variants here, as the portal's Read does, while SettingChanged
  // carries just one.
  if (group == "org.freedesktop.appearance" && key == "color-scheme")
    return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
  return QDBusVariant(QVariant(QString()));
}

QDBusVariant FakePortal::Read(const QString& group, const QString& key) {
  ++reads;
  if (holdReads) {
    // Keeps Qt from sending the empty return value as the reply.
    setDelayedReply(true);
    m_held.append(message());
    return {};
  }
  return answer(group, key);
}
