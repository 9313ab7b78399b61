#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "support/PortalRequest.h"

// A stand-in for the desktop portal's file chooser on the test's private session bus, on a bus
// connection of its own: it answers each OpenFile on the request object the caller expects,
// with the set response (0 the files in `uris`, 1 cancelled, 2 failed), or refuses the call.
class FakeFileChooserPortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
 public:
  bool refuse = false;
  uint response = 0;
  QStringList uris;
  // What the last call asked for.
  QString lastParent;
  QString lastTitle;
  QVariantMap lastOptions;
  int calls = 0;

  // Takes the portal's name and path on the session bus; false without a bus or when taken.
  bool registerOnSessionBus() {
    m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                          QStringLiteral("pictavo-test-fake-file-chooser"));
    return m_bus.isConnected() &&
           m_bus.registerObject("/org/freedesktop/portal/desktop", this,
                                QDBusConnection::ExportAllSlots) &&
           m_bus.registerService("org.freedesktop.portal.Desktop");
  }
  ~FakeFileChooserPortal() override {
    if (!m_bus.isConnected()) return;
    m_bus.unregisterService("org.freedesktop.portal.Desktop");
    m_bus.unregisterObject("/org/freedesktop/portal/desktop");
    QDBusConnection::disconnectFromBus(m_bus.name());
  }

 public Q_SLOTS:
  QDBusObjectPath OpenFile(const QString& parent, const QString& title,
                           const QVariantMap& options) {
    ++calls;
    lastParent = parent;
    lastTitle = title;
    lastOptions = options;
    if (refuse) {
      sendErrorReply(QDBusError::NotSupported, "No file chooser on this desktop");
      return {};
    }
    return portalrequest::answer(this, m_bus, message(), options, response, {{"uris", uris}});
  }

 private:
  QDBusConnection m_bus{QString()};
};
