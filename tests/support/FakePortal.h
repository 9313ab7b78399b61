#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QList>
#include <QObject>

// A stand-in for the desktop portal's settings on the test session bus: answers the colour
// scheme it holds (1 = prefer dark, 2 = prefer light, 0 = no preference) and announces changes
// the way the portal does. It has a bus connection of its own, so the app's calls travel over
// the bus as they would to a real portal, and a question may be held unanswered (a portal slow
// to start) until the test releases it.
class FakePortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  explicit FakePortal(uint scheme = 1) : scheme(scheme) {}
  ~FakePortal() override;

  // Takes the portal's name and path on the session bus; false without a bus or when taken.
  bool registerOnSessionBus();
  // Holds the new scheme and sends the portal's SettingChanged signal for it.
  bool announce(uint newScheme);
  // Answers the questions held so far with the scheme held now.
  void releaseHeldReads();

  uint scheme;
  bool holdReads = false;  // leave each question unanswered until releaseHeldReads()
  int reads = 0;           // questions asked

 public Q_SLOTS:
  QDBusVariant Read(const QString& group, const QString& key);

 private:
  QDBusVariant answer(const QString& group, const QString& key) const;
  QDBusConnection m_bus{QString()};
  QList<QDBusMessage> m_held;
};
