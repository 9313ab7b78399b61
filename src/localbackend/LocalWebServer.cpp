#include "localbackend/LocalWebServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "localbackend/LocalWebServerConnection.h"
#include "platform/Log.h"

namespace localbackend {

namespace {
// After the process runs out of descriptors the listener pauses; it tries again this much later.
constexpr int kAcceptRetryMs = 500;
}  // namespace

QByteArray WebRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

WebResponse WebResponse::html(const QString& page, int status) {
  WebResponse r;
  r.status = status;
  r.body = page.toUtf8();
  return r;
}

WebResponse WebResponse::text(const QByteArray& body, int status) {
  WebResponse r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.body = body;
  return r;
}

WebResponse WebResponse::redirect(const QUrl& to) {
  WebResponse r;
  r.status = 303;
  r.headers.append({"Location", to.toString(QUrl::FullyEncoded).toUtf8()});
  r.body = "Redirecting";
  r.contentType = "text/plain; charset=utf-8";
  return r;
}

WebResponse WebResponse::notFound() { return text("Not Found", 404); }

LocalWebServer::LocalWebServer(QObject* parent)
    : QObject(parent), m_listener(new QTcpServer(this)) {
  connect(m_listener, &QTcpServer::newConnection, this, &LocalWebServer::acceptConnections);
  connect(m_listener, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
    // Out of descriptors: Qt pauses the listener; resume once some may have been freed rather
    // than stay deaf for the rest of the run.
    pictavo::logLine(QStringLiteral("⚠️ Local web server cannot accept: ") +
                     m_listener->errorString());
    QTimer::singleShot(kAcceptRetryMs, m_listener,
                       [listener = m_listener] { listener->resumeAccepting(); });
  });
}

LocalWebServer::~LocalWebServer() {
  // Connections refer to the server; they go first.
  qDeleteAll(m_connections);
  m_connections.clear();
}

bool LocalWebServer::start(quint16 preferredPort) {
  if (m_port) return true;
  if (preferredPort && m_listener->listen(QHostAddress::LocalHost, preferredPort))
    m_port = m_listener->serverPort();
  if (!m_port && m_listener->listen(QHostAddress::LocalHost, 0)) m_port = m_listener->serverPort();
  return m_port != 0;
}

QUrl LocalWebServer::baseUrl() const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port));
}

void LocalWebServer::addHandler(const QString& prefix, WebHandler handler, qsizetype maxBodyBytes) {
  m_handlers.append({prefix, std::move(handler), maxBodyBytes});
}

void LocalWebServer::acceptConnections() {
  while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
    if (m_connections.size() >= m_limits.maxConnections) {
      WebConnection::refuse(socket);
      continue;
    }
    auto* connection = new WebConnection(socket, *this);
    m_connections.insert(connection);
    connect(connection, &WebConnection::finished, this, [this, connection] {
      if (m_connections.remove(connection)) connection->deleteLater();
    });
  }
}

LocalWebServer::Route LocalWebServer::route(const QString& path) const {
  const Handler* best = nullptr;
  for (const Handler& h : m_handlers) {
    const bool matches = h.prefix.endsWith(QLatin1Char('/'))
                             ? path.startsWith(h.prefix)
                             : (path == h.prefix || path == h.prefix + QLatin1Char('/'));
    if (matches && (!best || h.prefix.size() > best->prefix.size())) best = &h;
  }
  Route route;
  if (!best) return route;
  // A copy: handlers added while a body is still arriving must not move this one away.
  route.handler = best->handler;
  route.maxBodyBytes = best->maxBodyBytes;
  if (best->prefix.endsWith(QLatin1Char('/'))) route.subPath = path.mid(best->prefix.size());
  return route;
}

bool LocalWebServer::isOwnHost(const QByteArray& host) const {
  const QByteArray port = ':' + QByteArray::number(m_port);
  const QByteArray name = host.trimmed().toLower();
  return name == "127.0.0.1" + port || name == "localhost" + port;
}

}  // namespace localbackend
