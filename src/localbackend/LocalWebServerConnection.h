#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <optional>
#include <utility>

#include "localbackend/LocalWebServer.h"

class QTcpServer;
class QTcpSocket;

namespace localbackend {

// The server thread's side of LocalWebServer: the listener and the open connections. Lives on
// the server's thread; only that thread calls it, except where the server hands work over with a
// queued call.
class WebServerCore : public QObject {
 public:
  explicit WebServerCore(LocalWebServer& server);
  ~WebServerCore() override;

  quint16 listen(quint16 preferredPort);  // the port, or 0
  void serve();

  // A connection's whole request waits for a main-thread page. Few pages are handed to the
  // main thread at a time, the connection that has had the fewest first, so that neither one
  // connection nor all of them together hold the window up.
  void queuePage(WebConnection* connection);
  // A page handed to the main thread has been answered (also for a connection gone since).
  void pageAnswered();

 private:
  void pumpPages();
  void acceptConnections();
  // Frees a place for a newcomer by closing the connection that has waited longest for nothing;
  // false when every connection is busy answering.
  bool makeRoom();
  void forget(WebConnection* connection);

  LocalWebServer& m_server;
  QTcpServer* m_listener;
  QSet<WebConnection*> m_connections;
  QList<WebConnection*> m_pageQueue;  // in the order they asked
  int m_pagesInFlight = 0;            // handed to the main thread, not answered yet
};

// One client connection of LocalWebServer. It reads one request at a time and never holds more
// of it than the server's limits and the route's body limit allow; an oversized or malformed
// request is answered at once and the connection closed. A connection that is slow to send its
// request, idles between requests or stops reading its answer is closed by a timer; one that has
// served its share of requests, or lived its time, closes after its current answer.
class WebConnection : public QObject {
  Q_OBJECT
 public:
  // Made on the server thread, a child of its core; takes the socket.
  WebConnection(QTcpSocket* socket, LocalWebServer& server, WebServerCore* core);
  ~WebConnection() override;

  // Answers a connection over the server's cap with 503 and frees it at once.
  static void refuse(QTcpSocket* socket);

  // How readily this connection gives its place up to a newcomer: (tier, since when), the lower
  // the sooner. Tier 0 has sent its last answer and only lingers, tier 1 waits for a request
  // that has not begun, tier 2 for the rest of one that has, tier 3 for its reader to take more
  // of an answer; tier 4 waits for a page after it has had pages already (more than a newcomer's
  // share), the one that has had most first; tier 5 is a new connection within its grace for
  // sending its first request, the oldest first. Nothing while it waits for its first page.
  std::optional<std::pair<int, qint64>> evictionKey() const;
  // Main-thread pages answered on this connection.
  int pagesServed() const { return m_pages; }
  // Hands the waiting request to the main thread; its answer comes back through the core.
  void postPage();
  // Looks at bytes that have arrived but were not read yet, which may start or finish a request.
  void readPending();
  // Closes at once, with a 503 when a request had begun or a newcomer is within its grace.
  void evict();

 Q_SIGNALS:
  void finished();  // closed for good: the server deletes it

 private:
  enum class Phase {
    Idle,     // between requests
    Head,     // reading the request line and headers
    Body,     // reading a Content-Length body
    Waiting,  // a main-thread handler is working on the answer
    Writing,  // the answer is being sent; further requests wait
    Closing,  // the last answer is going out; what still arrives is discarded
  };

  // New, nothing of its first request read yet, and within its grace.
  bool inGrace() const;
  void readMore();
  bool readHead();  // false: more bytes are needed, or the request was answered and refused
  bool startRequest(const QByteArray& head);
  void dispatch();
  void answer(const WebResponse& response);
  void lifetimeEnded();
  bool lastAnswer() const;
  void fail(int status, const QByteArray& message);
  void send(const WebResponse& response, bool withBody, bool keepAlive);
  void written();
  void discard();
  void timedOut();
  void close();

  QTcpSocket* m_socket;
  LocalWebServer& m_server;
  LocalWebServer::Limits m_limits;
  WebServerCore* m_core;
  QTimer m_timer;
  QTimer m_lifetime;
  qint64 m_waitingSince = 0;  // steady-clock ns: since when it waits for the peer (to begin a
                              // request, or to read more of an answer)
  qint64 m_requestSince = 0;  // steady-clock ns: the first byte of the current request
  qint64 m_acceptedAt = 0;    // steady-clock ns
  int m_served = 0;
  int m_pages = 0;
  bool m_expired = false;
  Phase m_phase = Phase::Head;
  QByteArray m_buffer;  // bytes of the current request not yet parsed
  WebRequest m_request;
  LocalWebServer::Route m_route;
  qsizetype m_contentLength = 0;
  bool m_keepAlive = true;
  bool m_receivedAny = false;  // some bytes of the current request have arrived
  bool m_halfClosed = false;
  qint64 m_discarded = 0;
  bool m_finished = false;
};

}  // namespace localbackend
