#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <functional>

class QTcpServer;

namespace localbackend {

class WebConnection;

// One HTTP request as a route sees it: read whole, within the limits of its route.
struct WebRequest {
  QByteArray method;  // as sent: "GET", "HEAD" or "POST" (others never reach a route)
  QString path;       // percent-decoded
  QUrlQuery query;
  QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case, in the order sent
  QByteArray body;

  bool isPost() const { return method == "POST"; }
  // The first value of a header; the name in lower case.
  QByteArray header(const QByteArray& name) const;
};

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

using WebHandler = std::function<WebResponse(const WebRequest& request, const QString& subPath)>;

// The local backend's loopback HTTP server (127.0.0.1): a small HTTP/1.1 server with keep-alive
// that any local process can reach, so it holds a bounded number of connections, closes slow and
// idle ones, refuses oversized requests before reading them, and answers only requests addressed
// to itself (a page that rebinds its own name to 127.0.0.1 gets 421). Handlers are registered by
// path prefix ("/login", "/storage/"); the longest matching prefix wins. Main thread only.
class LocalWebServer : public QObject {
  Q_OBJECT
 public:
  struct Limits {
    int maxConnections = 128;              // more are answered 503 and closed at once
    int requestTimeoutMs = 5000;           // to send one whole request, from its first byte
    int idleTimeoutMs = 10000;             // between requests, and for a reader that stalls
    qsizetype maxRequestLine = 8 * 1024;   // longer: 414
    qsizetype maxHeaderBytes = 16 * 1024;  // larger: 431
  };
  // What a form route takes by default; a longer body gets 413 before it is read.
  static constexpr qsizetype kFormBodyLimit = 8 * 1024;

  explicit LocalWebServer(QObject* parent = nullptr);
  ~LocalWebServer() override;

  // Listens on 127.0.0.1 at the preferred port, or at a free one when that is taken (or none is
  // given); returns false when both fail.
  bool start(quint16 preferredPort = 0);
  quint16 port() const { return m_port; }
  QUrl baseUrl() const;  // "http://127.0.0.1:PORT/"

  // A prefix ending in "/" matches everything below it, with the rest as subPath; one without
  // matches that exact path only (and the same path with a trailing "/"). maxBodyBytes bounds the
  // request bodies the route accepts (0: none).
  void addHandler(const QString& prefix, WebHandler handler,
                  qsizetype maxBodyBytes = kFormBodyLimit);

  // Tests and benchmarks tighten the limits; they apply to connections accepted afterwards.
  void setLimits(const Limits& limits) { m_limits = limits; }
  const Limits& limits() const { return m_limits; }
  int openConnections() const { return int(m_connections.size()); }

 private:
  friend class WebConnection;
  struct Route {
    WebHandler handler;  // empty: no route has this path
    QString subPath;
    qsizetype maxBodyBytes = kFormBodyLimit;
  };
  struct Handler {
    QString prefix;
    WebHandler handler;
    qsizetype maxBodyBytes;
  };

  void acceptConnections();
  Route route(const QString& path) const;
  bool isOwnHost(const QByteArray& host) const;

  QTcpServer* m_listener;
  QList<Handler> m_handlers;
  QSet<WebConnection*> m_connections;
  Limits m_limits;
  quint16 m_port = 0;
};

}  // namespace localbackend
