#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

// How a stand-in for a desktop portal answers a request as the portal does: the caller watches
// the request object named after its own unique bus name and the handle token it chose, and
// hears the outcome (0 done with results, 1 cancelled, 2 failed) as that object's Response
// signal, after the call's own reply has reached it.
namespace portalrequest {

// The request object the caller of call expects, from its sender and options' "handle_token".
inline QString pathFor(const QDBusMessage& call, const QVariantMap& options) {
  QString sender = call.service().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') +
         options.value(QStringLiteral("handle_token")).toString();
}

// Answers call with response and results on bus once the event loop turns (context going first
// sends nothing); the request object to reply with.
inline QDBusObjectPath answer(QObject* context, const QDBusConnection& bus,
                              const QDBusMessage& call, const QVariantMap& options, uint response,
                              const QVariantMap& results) {
  const QString path = pathFor(call, options);
  QTimer::singleShot(0, context, [bus, path, response, results] {
    QDBusMessage signal = QDBusMessage::createSignal(
        path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    signal << response << results;
    bus.send(signal);
  });
  return QDBusObjectPath(path);
}

}  // namespace portalrequest
