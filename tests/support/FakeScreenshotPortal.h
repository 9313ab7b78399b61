#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

#include "support/PortalRequest.h"

// A stand-in for the desktop portal's screenshot service on the test's private session bus:
// it answers each request on the request object the caller expects, with the set response
// (0 an image at "uri", 1 cancelled, 2 failed).
class FakeScreenshotPortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
 public:
  bool refuse = false;  // answers the call itself with an error
  uint response = 0;
  QVariantMap results;
  QVariantMap lastOptions;
  int calls = 0;

  // Takes the portal's name and path on the session bus; false without a bus or when taken.
  bool registerOnSessionBus() {
    auto bus = QDBusConnection::sessionBus();
    return bus.isConnected() &&
           bus.registerObject("/org/freedesktop/portal/desktop", this,
                              QDBusConnection::ExportAllSlots) &&
           bus.registerService("org.freedesktop.portal.Desktop");
  }
  ~FakeScreenshotPortal() override {
    auto bus = QDBusConnection::sessionBus();
    bus.unregisterService("org.freedesktop.portal.Desktop");
    bus.unregisterObject("/org/freedesktop/portal/desktop");
  }

 public Q_SLOTS:
  QDBusObjectPath Screenshot(const QString&, const QVariantMap& options) {
    ++calls;
    lastOptions = options;
    if (refuse) {
      sendErrorReply(QDBusError::AccessDenied, "Screenshots are not allowed");
      return {};
    }
    return portalrequest::answer(this, QDBusConnection::sessionBus(), message(), options, response,
                                 results);
  }
};
