#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHttpServerRequest>
#include <QList>
#include <QPair>
#include <QUrl>
#include <functional>

namespace localbackend {

struct WebResponse {
  int status = 200;
  QByteArray contentType = "text/html; charset=utf-8";
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;  // extra headers, e.g. Location

  static WebResponse html(const QString& page, int status = 200);
  static WebResponse text(const QByteArray& body, int status);
  static WebResponse redirect(const QUrl& to);  // 303 See Other
  static WebResponse notFound();
};

using WebHandler = std::function<WebResponse(const QHttpServerRequest& request,
                                             const QString& subPath)>;

// The local backend's loopback HTTP server (127.0.0.1, a free port). Handlers are registered by
// path prefix ("/login", "/storage/"); the longest matching prefix wins. Main thread only.
class LocalWebServer : public QAbstractHttpServer {
  Q_OBJECT
 public:
  explicit LocalWebServer(QObject* parent = nullptr);

  // Listens on 127.0.0.1 at the preferred port, or at a free one when that is taken (or none is
  // given); returns false when both fail.
  bool start(quint16 preferredPort = 0);
  quint16 port() const { return m_port; }
  QUrl baseUrl() const;  // "http://127.0.0.1:PORT/"

  // A prefix ending in "/" matches everything below it, with the rest as subPath; one without
  // matches that exact path only (and the same path with a trailing "/").
  void addHandler(const QString& prefix, WebHandler handler);

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  QList<QPair<QString, WebHandler>> m_handlers;
  quint16 m_port = 0;
};

}  // namespace localbackend
