#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>
#include <functional>
#include <future>
#include <optional>

namespace localbackend {

class WebConnection;
class WebServerCore;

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

// Where a route's handler runs. Handlers that touch the document store, the accounts or other
// main-thread objects run on the main thread (the connection waits for the answer without
// blocking the server); handlers that only read immutable data or files run on the server's own
// thread, so a busy window never delays them.
enum class HandlerThread { Main, Server };

// The local backend's loopback HTTP server (127.0.0.1): a small HTTP/1.1 server with keep-alive
// that any local process can reach, so it holds a bounded number of connections, closes slow and
// idle ones, refuses oversized requests before reading them, and answers only requests addressed
// to itself (a page that rebinds its own name to 127.0.0.1 gets 421). When all its places are
// taken, a new client takes the place of the connection that has waited longest for nothing
// (idle between requests, or stalled inside one), else of the one that has had most pages, so
// holding connections open or asking for page after page locks nobody out; a connection serves
// a bounded number of requests for a bounded time, and has one page at a time waiting for the
// main thread, which gets only a few at once. Handlers are registered by
// path prefix ("/login", "/storage/"); the longest matching prefix wins.
//
// Connections live on a thread of the server's own. The object itself belongs to the thread that
// made it (the main thread): call its members from there; they are safe against the server
// thread.
class LocalWebServer : public QObject {
  Q_OBJECT
 public:
  struct Limits {
    int maxConnections = 128;     // past it, the longest-waiting connection gives its place up
    int requestTimeoutMs = 5000;  // to send one whole request, from its first byte
    int idleTimeoutMs = 10000;    // between requests, and for a reader that stalls
    qsizetype maxRequestLine = 8 * 1024;   // longer: 414
    qsizetype maxHeaderBytes = 16 * 1024;  // larger: 431
    int maxRequestsPerConnection = 100;    // the last answer closes the connection
    // After this the current answer is the connection's last; a connection still open after it
    // and one idle time-out more is closed whatever it is doing.
    int maxConnectionLifetimeMs = 60000;
    // A new connection whose first request has not arrived yet is the last to give its place
    // up for this long, and then with a 503: a client that connects and then sends is never
    // closed before it could ask, nor left without an answer.
    int newcomerGraceMs = 1500;
  };
  // What a form route takes by default; a longer body gets 413 before it is read.
  static constexpr qsizetype kFormBodyLimit = 8 * 1024;

  explicit LocalWebServer(QObject* parent = nullptr);
  ~LocalWebServer() override;

  // Listens on 127.0.0.1 at the preferred port, or at a free one when that is taken (or none is
  // given), and serves; returns false when both fail.
  bool start(quint16 preferredPort = 0);
  // The same in two steps: listen() takes the port, but clients wait in the kernel's queue until
  // serve() (so an owner can finish setting up first).
  bool listen(quint16 preferredPort = 0);
  // Starts the server's thread and its listener without waiting, so an owner can do other work
  // while they come up; the next listen() waits for that listener, whatever port it asks.
  void listenLater(quint16 preferredPort = 0);
  void serve();
  quint16 port() const { return m_port.load(); }
  QUrl baseUrl() const;  // "http://127.0.0.1:PORT/"

  // A prefix ending in "/" matches everything below it, with the rest as subPath; one without
  // matches that exact path only (and the same path with a trailing "/"). maxBodyBytes bounds the
  // request bodies the route accepts (0: none).
  void addHandler(const QString& prefix, WebHandler handler,
                  qsizetype maxBodyBytes = kFormBodyLimit,
                  HandlerThread thread = HandlerThread::Main);

  // Tests and benchmarks tighten the limits; they apply to connections accepted afterwards.
  void setLimits(const Limits& limits);
  Limits limits() const;
  int openConnections() const { return m_openConnections.load(); }
  // Requests whose main-thread page has not been answered yet (handed over or waiting for it).
  int pagesWaiting() const { return m_pagesWaiting.load(); }

 private:
  friend class WebConnection;
  friend class WebServerCore;
  struct Route {
    WebHandler handler;  // empty: no route has this path
    QString subPath;
    qsizetype maxBodyBytes = kFormBodyLimit;
    HandlerThread thread = HandlerThread::Main;
  };
  struct Handler {
    QString prefix;
    WebHandler handler;
    qsizetype maxBodyBytes;
    HandlerThread thread;
  };

  // Safe on any thread.
  Route route(const QString& path) const;
  bool isOwnHost(const QByteArray& host) const;

  QThread m_thread;
  WebServerCore* m_core = nullptr;  // lives on m_thread
  mutable QMutex m_mutex;           // guards the handlers and the limits
  QList<Handler> m_handlers;
  Limits m_limits;
  std::atomic<quint16> m_port{0};
  std::atomic<int> m_openConnections{0};
  std::atomic<int> m_pagesWaiting{0};
  std::optional<std::future<quint16>> m_pendingListen;  // main thread only
};

}  // namespace localbackend
