#include "platform/TrayPresence.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QThreadPool>
#include <cstdlib>
#include <cstring>

#include "platform/BackgroundWork.h"

namespace platform::TrayPresence {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// The watcher is there and says a host shows its items.
bool statusNotifierHost() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusConnectionInterface* names = bus.interface();
  if (!names || !names->isServiceRegistered(kWatcher)) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusMessage reply = bus.call(get);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

// An X client owns the default screen's tray selection, as a tray manager does. A connection
// of this thread's own, so nothing here queues behind the window's requests.
bool xTrayManager() {
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return false;
  }
  const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()), nullptr);
  bool owned = false;
  if (atom && atom->atom != XCB_ATOM_NONE) {
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
  }
  std::free(atom);
  xcb_disconnect(connection);
  return owned;
}

// The question may wait long for a bus or a tray that does not answer: a thread of its own,
// which the app's end does not wait for.
QThreadPool* pool() {
  static const bool abandoned = (WorkPools::abandonAtExit("tray"), true);
  Q_UNUSED(abandoned);
  return WorkPools::named("tray", 1);
}

}  // namespace

void ask(QObject* context, std::function<void(bool)> answer) {
  const bool onX = QGuiApplication::platformName() == QLatin1String("xcb");
  pictavo::runInBackground(
      pool(), context, [onX] { return statusNotifierHost() || (onX && xTrayManager()); },
      std::move(answer), WorkPools::Load::disk);
}

}  // namespace platform::TrayPresence
