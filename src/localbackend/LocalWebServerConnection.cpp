#include "localbackend/LocalWebServerConnection.h"

#include <sys/socket.h>

#include <QPointer>
#include <QTcpSocket>
#include <chrono>

namespace localbackend {

namespace {
// Fine enough that connections accepted one after another never tie.
qint64 steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What Qt may take from the kernel before we read it; beyond that TCP holds the sender back.
constexpr qint64 kSocketReadBuffer = 64 * 1024;
constexpr int kMaxHeaderLines = 100;
// After the last answer of a connection, what the peer still sends is discarded for a moment
// (so that it reads the answer instead of a reset), within these bounds.
constexpr int kLingerMs = 2000;
constexpr qint64 kMaxDiscardBytes = 8 * 1024 * 1024;

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 421:
      return "Misdirected Request";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return status < 400 ? "OK" : "Error";
  }
}

// Header names and values from handlers never split a line.
QByteArray oneLine(QByteArray text) {
  text.replace('\r', ' ').replace('\n', ' ');
  return text;
}

bool isDigits(const QByteArray& text) {
  if (text.isEmpty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool hasToken(const QByteArray& list, const QByteArray& token) {
  for (const QByteArray& item : list.split(','))
    if (item.trimmed().toLower() == token) return true;
  return false;
}
}  // namespace

WebConnection::WebConnection(QTcpSocket* socket, LocalWebServer& server, WebServerCore* core)
    : QObject(core), m_socket(socket), m_server(server), m_limits(server.limits()), m_core(core) {
  m_acceptedAt = m_waitingSince = steadyNs();
  m_socket->setParent(this);
  m_socket->setReadBufferSize(kSocketReadBuffer);
  // A response's last short segment is sent at once: held back until the client acknowledged
  // the rest (which it delays), it stalled a picture's download by about 40 ms.
  m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, &WebConnection::timedOut);
  connect(m_socket, &QTcpSocket::readyRead, this, &WebConnection::readMore);
  connect(m_socket, &QTcpSocket::bytesWritten, this, &WebConnection::written);
  connect(m_socket, &QTcpSocket::disconnected, this, &WebConnection::close);
  connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
    if (m_socket->state() != QAbstractSocket::ConnectedState) close();
  });
  m_lifetime.setSingleShot(true);
  connect(&m_lifetime, &QTimer::timeout, this, &WebConnection::lifetimeEnded);
  m_lifetime.start(m_limits.maxConnectionLifetimeMs);
  // A new connection has a few seconds to send its first whole request.
  m_timer.start(m_limits.requestTimeoutMs);
  if (m_socket->bytesAvailable() > 0) readMore();
}

WebConnection::~WebConnection() { m_socket->disconnect(this); }

std::optional<std::pair<int, qint64>> WebConnection::evictionKey() const {
  if (m_finished) return std::nullopt;
  switch (m_phase) {
    case Phase::Closing:
      return std::pair(m_halfClosed ? 0 : 3, m_waitingSince);
    case Phase::Idle:
      return std::pair(1, m_waitingSince);
    case Phase::Head:
      if (m_receivedAny) return std::pair(2, m_requestSince);
      // Within its grace a new connection goes last, and is told so (see evict()).
      if (inGrace()) return std::pair(5, m_acceptedAt);
      return std::pair(1, m_waitingSince);
    case Phase::Body:
      return std::pair(2, m_requestSince);
    case Phase::Writing:
      return std::pair(3, m_waitingSince);
    case Phase::Waiting:
      // A first page comes as soon as the window is free; a client that keeps asking for pages
      // has had its share.
      if (m_pages == 0) return std::nullopt;
      return std::pair(4, -qint64(m_pages));
  }
  Q_UNREACHABLE();
  return std::nullopt;
}

bool WebConnection::inGrace() const {
  return !m_finished && m_served == 0 && m_phase == Phase::Head && !m_receivedAny &&
         steadyNs() - m_acceptedAt < qint64(m_limits.newcomerGraceMs) * 1000000;
}

void WebConnection::readPending() {
  if (m_finished) return;
  m_socket->waitForReadyRead(0);
}

void WebConnection::evict() {
  if (m_finished) return;
  const bool begun = m_receivedAny && (m_phase == Phase::Head || m_phase == Phase::Body ||
                                       m_phase == Phase::Waiting);
  // A newcomer within its grace has surely a request on its way: it is answered too, never
  // closed with nothing.
  const bool owed = begun || inGrace();
  m_socket->disconnect(this);
  if (owed) {
    m_socket->write(
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: 20\r\nConnection: close\r\n\r\nToo many connections");
    m_socket->flush();
  }
  close();
}

void WebConnection::lifetimeEnded() {
  if (m_finished) return;
  // Between requests it goes now; inside one its answer is the last. Past one idle time-out
  // more, it goes whatever it is doing.
  if (m_expired || evictionKey() == std::pair(1, m_waitingSince)) return close();
  m_expired = true;
  m_lifetime.start(m_limits.idleTimeoutMs);
}

bool WebConnection::lastAnswer() const {
  return m_expired || m_served >= m_limits.maxRequestsPerConnection;
}

void WebConnection::refuse(QTcpSocket* socket) {
  static const QByteArray answer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 20\r\nConnection: close\r\n\r\nToo many connections";
  socket->write(answer);
  socket->flush();
  // What the peer has sent already is taken in first: closing with it unread would reset the
  // connection, and a reset can overtake the answer.
  socket->waitForReadyRead(0);
  socket->abort();  // frees the descriptor now, whatever the peer does
  socket->deleteLater();
}

void WebConnection::readMore() {
  if (m_finished) return;
  if (m_phase == Phase::Closing) {
    discard();
    return;
  }
  while (!m_finished) {
    if (m_phase == Phase::Waiting || m_phase == Phase::Writing || m_phase == Phase::Closing)
      return;  // answers go in order
    if (m_phase == Phase::Idle) {
      if (m_buffer.isEmpty() && m_socket->bytesAvailable() == 0) return;
      m_phase = Phase::Head;
      m_timer.start(m_limits.requestTimeoutMs);
    }
    if (m_phase == Phase::Head && !readHead()) return;
    if (m_phase == Phase::Body) {
      const qsizetype fromBuffer = qMin(m_contentLength - m_request.body.size(), m_buffer.size());
      m_request.body += m_buffer.left(fromBuffer);
      m_buffer.remove(0, fromBuffer);
      const qsizetype missing = m_contentLength - m_request.body.size();
      if (missing > 0) m_request.body += m_socket->read(missing);
      if (m_request.body.size() < m_contentLength) return;
      dispatch();
    }
  }
}

bool WebConnection::readHead() {
  const qsizetype headLimit = m_limits.maxRequestLine + m_limits.maxHeaderBytes;
  // Only as much as a head may take; the rest stays in the socket.
  if (m_buffer.size() < headLimit) m_buffer += m_socket->read(headLimit - m_buffer.size());
  while (m_buffer.startsWith("\r\n") || m_buffer.startsWith('\n'))  // blank lines before a request
    m_buffer.remove(0, m_buffer.startsWith('\n') ? 1 : 2);
  if (m_buffer.isEmpty()) return false;
  if (!m_receivedAny) m_requestSince = steadyNs();
  m_receivedAny = true;

  const qsizetype lineEnd = m_buffer.indexOf('\n');
  if (lineEnd < 0 ? m_buffer.size() > m_limits.maxRequestLine : lineEnd > m_limits.maxRequestLine) {
    fail(414, "The request line is too long");
    return false;
  }
  if (lineEnd < 0) return false;
  qsizetype end = -1;
  for (qsizetype pos = lineEnd + 1;;) {
    const qsizetype next = m_buffer.indexOf('\n', pos);
    if (next < 0) break;
    if (next == pos || (next == pos + 1 && m_buffer.at(pos) == '\r')) {
      end = next + 1;
      break;
    }
    pos = next + 1;
  }
  if ((end < 0 && m_buffer.size() >= headLimit) ||
      (end >= 0 && end - lineEnd - 1 > m_limits.maxHeaderBytes)) {
    fail(431, "The request headers are too large");
    return false;
  }
  if (end < 0) return false;
  const QByteArray head = m_buffer.left(end);
  m_buffer.remove(0, end);
  return startRequest(head);
}

bool WebConnection::startRequest(const QByteArray& head) {
  m_request = WebRequest();
  QList<QByteArray> lines = head.split('\n');
  for (QByteArray& line : lines)
    if (line.endsWith('\r')) line.chop(1);

  const QList<QByteArray> parts = lines.value(0).split(' ');
  if (parts.size() != 3 || parts[0].isEmpty() || !parts[1].startsWith('/')) {
    fail(400, "Malformed request line");
    return false;
  }
  const QByteArray& version = parts[2];
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    fail(version.startsWith("HTTP/") ? 505 : 400, "Unsupported HTTP version");
    return false;
  }
  const bool http11 = version == "HTTP/1.1";
  m_request.method = parts[0];

  int hosts = 0;
  QByteArray host, contentLength;
  bool lengthsDiffer = false;
  m_keepAlive = http11;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    if (line.isEmpty()) continue;
    const qsizetype colon = line.indexOf(':');
    const QByteArray name = colon > 0 ? line.left(colon).toLower() : QByteArray();
    // Folded lines and blanks inside a name are refused, as RFC 9112 asks.
    if (name.isEmpty() || line.startsWith(' ') || line.startsWith('\t') || name.contains(' ') ||
        name.contains('\t') || i > kMaxHeaderLines) {
      fail(i > kMaxHeaderLines ? 431 : 400, "Malformed request headers");
      return false;
    }
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "host") {
      ++hosts;
      host = value;
    } else if (name == "content-length") {
      if (!contentLength.isNull() && contentLength != value) lengthsDiffer = true;
      contentLength = value;
    } else if (name == "connection") {
      if (hasToken(value, "close"))
        m_keepAlive = false;
      else if (hasToken(value, "keep-alive"))
        m_keepAlive = true;
    }
    m_request.headers.append({name, value});
  }

  if (hosts != 1) {
    fail(400, "A request needs one Host header");
    return false;
  }
  if (!m_server.isOwnHost(host)) {
    fail(421, "Misdirected request");
    return false;
  }
  if (m_request.method != "GET" && m_request.method != "HEAD" && m_request.method != "POST") {
    fail(405, "Method not allowed");
    return false;
  }
  if (!m_request.header("transfer-encoding").isNull()) {
    fail(411, "A request body needs a Content-Length");
    return false;
  }
  qsizetype length = 0;
  if (!contentLength.isNull()) {
    bool ok = isDigits(contentLength) && !lengthsDiffer;
    if (!ok) {
      fail(400, "Malformed Content-Length");
      return false;
    }
    length = contentLength.size() > 18 ? -1 : qsizetype(contentLength.toLongLong(&ok));
    if (!ok) length = -1;
  }

  const QByteArray target = parts[1];
  const qsizetype question = target.indexOf('?');
  QUrl url;
  url.setPath(QString::fromUtf8(target.left(question < 0 ? target.size() : question)),
              QUrl::TolerantMode);
  if (!url.isValid()) {
    fail(400, "Malformed request target");
    return false;
  }
  m_request.path = url.path();
  if (question >= 0) m_request.query = QUrlQuery(QString::fromUtf8(target.mid(question + 1)));

  m_route = m_server.route(m_request.path);
  if (length < 0 || length > m_route.maxBodyBytes) {
    fail(413, "The request body is too large");
    return false;
  }
  if (length > 0 && hasToken(m_request.header("expect"), "100-continue"))
    m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
  m_contentLength = length;
  m_phase = Phase::Body;
  return true;
}

void WebConnection::dispatch() {
  m_timer.stop();
  if (!m_route.handler) return answer(WebResponse::notFound());
  if (m_route.thread == HandlerThread::Server)
    return answer(m_route.handler(m_request, m_route.subPath));
  m_phase = Phase::Waiting;
  m_core->queuePage(this);
}

void WebConnection::postPage() {
  // The handler runs on the main thread; its answer comes back here, unless this connection has
  // gone meanwhile. The core outlives every call the server queues: both end on the main thread.
  QMetaObject::invokeMethod(
      &m_server,
      [self = QPointer<WebConnection>(this), core = m_core, handler = m_route.handler,
       request = m_request, subPath = m_route.subPath] {
        const WebResponse response = handler(request, subPath);
        QMetaObject::invokeMethod(
            core,
            [self, core, response] {
              core->pageAnswered();
              if (!self) return;
              ++self->m_pages;
              self->answer(response);
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void WebConnection::answer(const WebResponse& response) {
  if (m_finished) return;
  ++m_served;
  send(response, m_request.method != "HEAD", m_keepAlive && !lastAnswer());
}

void WebConnection::fail(int status, const QByteArray& message) {
  WebResponse response = WebResponse::text(message, status);
  if (status == 405)
    response.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD, POST")));
  m_buffer.clear();
  send(response, true, false);
}

void WebConnection::send(const WebResponse& response, bool withBody, bool keepAlive) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                    reasonPhrase(response.status) + "\r\n";
  head += "Content-Type: " + oneLine(response.contentType) + "\r\n";
  head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
  head += "Cache-Control: no-store\r\n";
  if (!keepAlive) head += "Connection: close\r\n";
  for (const auto& [name, value] : response.headers)
    head += oneLine(name) + ": " + oneLine(value) + "\r\n";
  head += "\r\n";
  m_socket->write(head);
  if (withBody && !response.body.isEmpty()) m_socket->write(response.body);

  m_phase = keepAlive ? Phase::Writing : Phase::Closing;
  m_waitingSince = steadyNs();
  m_timer.start(m_limits.idleTimeoutMs);  // a reader that stops reading is let go
  if (m_socket->bytesToWrite() == 0) written();
}

void WebConnection::written() {
  if (m_finished) return;
  if (m_socket->bytesToWrite() > 0) {
    if (m_phase == Phase::Writing || m_phase == Phase::Closing) {
      m_timer.start(m_limits.idleTimeoutMs);
      m_waitingSince = steadyNs();
    }
    return;
  }
  if (m_phase == Phase::Closing) {
    if (m_halfClosed) return;
    // The answer is out: end our side so the peer sees it whole, then wait briefly for it to go.
    m_halfClosed = true;
    m_waitingSince = steadyNs();
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    m_timer.start(kLingerMs);
    discard();
    return;
  }
  if (m_phase == Phase::Writing) {
    if (m_expired) return close();  // its time ended while this answer went out
    m_phase = Phase::Idle;
    m_request = WebRequest();
    m_receivedAny = false;
    m_waitingSince = steadyNs();
    m_timer.start(m_limits.idleTimeoutMs);
    readMore();  // a request that arrived meanwhile
  }
}

void WebConnection::discard() {
  m_discarded += m_socket->skip(m_socket->bytesAvailable());
  if (m_discarded > kMaxDiscardBytes) close();
}

void WebConnection::timedOut() {
  if (m_phase == Phase::Idle || m_phase == Phase::Head || m_phase == Phase::Body) {
    // Bytes that arrived in time but have not been looked at yet still count.
    m_socket->waitForReadyRead(0);
    if (m_finished || m_timer.isActive()) return;
  }
  if ((m_phase == Phase::Head || m_phase == Phase::Body) && m_receivedAny) {
    fail(408, "The request took too long");
    return;
  }
  close();
}

void WebConnection::close() {
  if (m_finished) return;
  m_finished = true;
  m_timer.stop();
  m_socket->disconnect(this);
  m_socket->abort();
  Q_EMIT finished();
}

}  // namespace localbackend
