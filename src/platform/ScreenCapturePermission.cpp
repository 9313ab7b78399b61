/*
 * Works out whether this session can capture the screen, from the Qt platform plugin,
 * XDG_SESSION_TYPE and the session bus. kind() makes the decision afresh at each call unless an
 * override is set, and preflight() and request() both rest on it.
 */
#include "platform/ScreenCapturePermission.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>

#include "platform/Log.h"

namespace platform::ScreenCapturePermission {

namespace {
std::optional<Kind>& overrideSlot() {
  static std::optional<Kind> value;
  return value;
}

// A platform name starting with "xcb" gives false whatever XDG_SESSION_TYPE says, so kind() then
// answers notNeeded.
bool isWaylandSession() {
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return true;
  // Offscreen and X11 plugins inside a Wayland session still capture through the session.
  return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") &&
         !QGuiApplication::platformName().startsWith(QLatin1String("xcb"));
}
}  // namespace

bool hasDesktopPortal() {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  // Without a session bus connection there is no interface object; that counts as no portal, as
  // does a failed query below.
  if (!bus) return false;
  const auto reply = bus->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop"));
  return reply.isValid() && reply.value();
}

Kind kind() {
  if (overrideSlot()) return *overrideSlot();
  if (!isWaylandSession()) return Kind::notNeeded;
  return hasDesktopPortal() ? Kind::askedAtEachCapture : Kind::unavailable;
}

void setKindOverride(std::optional<Kind> kind) { overrideSlot() = kind; }

bool preflight() { return kind() != Kind::unavailable; }

bool request() {
  if (preflight()) return true;
  pictavo::logLine(
      QStringLiteral("⚠️ Screen capture is not available: this Wayland session has no desktop "
                     "portal"));
  return false;
}

QString note(Kind kind) {
  switch (kind) {
    case Kind::notNeeded:
      return QString();
    case Kind::askedAtEachCapture:
      return QStringLiteral("Your desktop asks for permission at each capture.");
    case Kind::unavailable:
      return QStringLiteral("This desktop session offers no screen capture.");
  }
  // Reached only by a value outside the enumerators.
  return QString();
}

}  // namespace platform::ScreenCapturePermission
