#include "localbackend/LocalWebServer.h"

#include <QHostAddress>
#include <QHttpServerResponder>

namespace localbackend {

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

LocalWebServer::LocalWebServer(QObject* parent) : QAbstractHttpServer(parent) {}

bool LocalWebServer::start(quint16 preferredPort) {
  if (m_port) return true;
  if (preferredPort) m_port = listen(QHostAddress::LocalHost, preferredPort);
  if (!m_port) m_port = listen(QHostAddress::LocalHost, 0);
  return m_port != 0;
}

QUrl LocalWebServer::baseUrl() const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port));
}

void LocalWebServer::addHandler(const QString& prefix, WebHandler handler) {
  m_handlers.append({prefix, std::move(handler)});
}

bool LocalWebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  const QString path = request.url().path();
  const WebHandler* best = nullptr;
  QString bestPrefix;
  for (const auto& [prefix, handler] : m_handlers) {
    const bool matches = prefix.endsWith(QLatin1Char('/'))
                             ? path.startsWith(prefix)
                             : (path == prefix || path == prefix + QLatin1Char('/'));
    if (matches && prefix.size() > bestPrefix.size()) {
      best = &handler;
      bestPrefix = prefix;
    }
  }
  WebResponse response = best ? (*best)(request, bestPrefix.endsWith(QLatin1Char('/')) ? path.mid(bestPrefix.size()) : QString()) : WebResponse::notFound();
  QHttpServerResponder responder = makeResponder(request, socket);
  responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(response.status));
  responder.writeHeader("Content-Type", response.contentType);
  responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
  responder.writeHeader("Cache-Control", "no-store");
  for (const auto& h : response.headers) responder.writeHeader(h.first, h.second);
  responder.writeBody(response.body);
  return true;
}

void LocalWebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
  makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

}  // namespace localbackend
