#pragma once

#include <QDBusVariant>
#include <QObject>

// A stand-in for the desktop portal's settings on the test session bus: answers the colour
// scheme it holds (1 = prefer dark, 2 = prefer light, 0 = no preference) and announces changes
// the way the portal does.
class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  explicit FakePortal(uint scheme = 1) : scheme(scheme) {}

  // Takes the portal's name and path on the session bus; false without a bus or when taken.
  bool registerOnSessionBus();
  // Holds the new scheme and sends the portal's SettingChanged signal for it.
  bool announce(uint newScheme);

  uint scheme;

 public Q_SLOTS:
  QDBusVariant Read(const QString& group, const QString& key);
};
