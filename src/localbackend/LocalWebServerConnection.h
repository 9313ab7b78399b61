#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include "localbackend/LocalWebServer.h"

class QTcpSocket;

namespace localbackend {

// One client connection of LocalWebServer. It reads one request at a time and never holds more
// of it than the server's limits and the route's body limit allow; an oversized or malformed
// request is answered at once and the connection closed. A connection that is slow to send its
// request, idles between requests or stops reading its answer is closed by a timer.
class WebConnection : public QObject {
  Q_OBJECT
 public:
  WebConnection(QTcpSocket* socket, LocalWebServer& server);  // takes the socket
  ~WebConnection() override;

  // Answers a connection over the server's cap with 503 and frees it at once.
  static void refuse(QTcpSocket* socket);

 Q_SIGNALS:
  void finished();  // closed for good: the server deletes it

 private:
  enum class Phase {
    Idle,     // between requests
    Head,     // reading the request line and headers
    Body,     // reading a Content-Length body
    Writing,  // the answer is being sent; further requests wait
    Closing,  // the last answer is going out; what still arrives is discarded
  };

  void readMore();
  bool readHead();  // false: more bytes are needed, or the request was answered and refused
  bool startRequest(const QByteArray& head);
  void dispatch();
  void fail(int status, const QByteArray& message);
  void send(const WebResponse& response, bool withBody, bool keepAlive);
  void written();
  void discard();
  void timedOut();
  void close();

  QTcpSocket* m_socket;
  LocalWebServer& m_server;
  LocalWebServer::Limits m_limits;
  QTimer m_timer;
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
