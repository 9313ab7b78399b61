#include "platform/DesktopPortal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QXmlStreamReader>

namespace platform::DesktopPortal {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Whether introspection data lists the interface on the object itself.
bool lists(const QString& xml, const QString& interface) {
  QXmlStreamReader reader(xml);
  if (!reader.readNextStartElement() || reader.name() != QLatin1String("node")) return false;
  while (reader.readNextStartElement()) {
    if (reader.name() == QLatin1String("interface") &&
        reader.attributes().value(QLatin1String("name")) == interface)
      return true;
    reader.skipCurrentElement();
  }
  return false;
}

// One request, alive until its Response arrives or the call is refused.
class PortalRequest : public QObject {
  Q_OBJECT
 public:
  PortalRequest(const QString& interface, const QString& method, const QVariantList& arguments,
                QVariantMap options, QObject* context, std::function<void(const Response&)> done)
      : QObject(QCoreApplication::instance()), m_context(context), m_done(std::move(done)) {
    // The answer arrives on a request object whose path the portal derives from our unique bus
    // name and the token; listening before calling avoids missing it.
    const QString token =
        QStringLiteral("pictavo%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    listen(kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);

    options.insert(QStringLiteral("handle_token"), token);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    call.setArguments(arguments + QVariantList{options});
    // The call answers at once with the request object; the dialog's outcome comes later.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      if (m_finished) return;
      const QDBusPendingReply<QDBusObjectPath> reply = *w;
      if (reply.isError()) {
        finish(Response{-1, {}, reply.error().message()});
        return;
      }
      // Older portals answer on a path of their own choosing.
      const QString path = reply.value().path();
      if (path != m_path) listen(path);
    });
  }

 private:
  void stopListening() {
    if (m_path.isEmpty()) return;
    QDBusConnection::sessionBus().disconnect(kService, m_path, kRequestInterface,
                                             QStringLiteral("Response"), this,
                                             SLOT(onResponse(uint, QVariantMap)));
  }

  void listen(const QString& path) {
    stopListening();
    m_path = path;
    QDBusConnection::sessionBus().connect(kService, m_path, kRequestInterface,
                                          QStringLiteral("Response"), this,
                                          SLOT(onResponse(uint, QVariantMap)));
  }

  void finish(const Response& response) {
    if (m_finished) return;
    m_finished = true;
    stopListening();
    // After the current call has returned, and only to a context that still lives.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [context = m_context, done = m_done, response] {
          if (context && done) done(response);
        },
        Qt::QueuedConnection);
    deleteLater();
  }

 private Q_SLOTS:
  void onResponse(uint response, const QVariantMap& results) {
    finish(Response{int(qMin<uint>(response, 2)), results, {}});
  }

 private:
  QPointer<QObject> m_context;
  std::function<void(const Response&)> m_done;
  QString m_path;
  bool m_finished = false;
};

}  // namespace

void offers(const QString& interface, QObject* context, std::function<void(bool)> done) {
  QPointer<QObject> guard(context);
  auto answer = [guard, done = std::move(done)](bool offered) {
    if (guard && done) done(offered);
  };
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [answer] { answer(false); }, Qt::QueuedConnection);
    return;
  }
  // Only a portal that already runs is asked: starting one here would hold the caller back for
  // as long as the bus takes to give up on it.
  QDBusMessage call = QDBusMessage::createMethodCall(
      kService, kPath, QStringLiteral("org.freedesktop.DBus.Introspectable"),
      QStringLiteral("Introspect"));
  call.setAutoStartService(false);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [answer, interface](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     const QDBusPendingReply<QString> reply = *w;
                     answer(!reply.isError() && lists(reply.value(), interface));
                   });
}

void request(const QString& interface, const QString& method, const QVariantList& arguments,
             QVariantMap options, QObject* context, std::function<void(const Response&)> done) {
  new PortalRequest(interface, method, arguments, std::move(options), context, std::move(done));
}

}  // namespace platform::DesktopPortal

#include "DesktopPortal.moc"
