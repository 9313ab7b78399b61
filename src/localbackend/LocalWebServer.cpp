#include "localbackend/LocalWebServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <utility>

#include "localbackend/LocalWebServerConnection.h"
#include "platform/Log.h"

namespace localbackend {

namespace {
// After the process runs out of descriptors the listener pauses; it tries again this much later.
constexpr int kAcceptRetryMs = 500;
constexpr int kListenBacklog = 1024;
// Pages handed to the main thread at once: one it renders, one ready behind it. More would only
// queue there, ahead of the window's own events.
constexpr int kPagesInFlight = 2;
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

LocalWebServer::LocalWebServer(QObject* parent) : QObject(parent) {
  m_thread.setObjectName(QStringLiteral("LocalWebServer"));
  m_core = new WebServerCore(*this);
  m_core->moveToThread(&m_thread);
}

LocalWebServer::~LocalWebServer() {
  // The connections and the listener go on their own thread, before the handlers they call.
  if (m_thread.isRunning()) {
    QMetaObject::invokeMethod(
        m_core, [core = m_core] { delete core; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
  } else {
    delete m_core;
  }
}

void LocalWebServer::listenLater(quint16 preferredPort) {
  if (port() || m_pendingListen) return;
  if (!m_thread.isRunning()) m_thread.start();
  auto opened = std::make_shared<std::promise<quint16>>();
  m_pendingListen = opened->get_future();
  QMetaObject::invokeMethod(
      m_core,
      [core = m_core, preferredPort, opened] { opened->set_value(core->listen(preferredPort)); },
      Qt::QueuedConnection);
}

bool LocalWebServer::listen(quint16 preferredPort) {
  if (port()) return true;
  if (m_pendingListen) {
    const quint16 opened = std::exchange(m_pendingListen, std::nullopt)->get();
    m_port.store(opened);
    if (opened) return true;
  }
  if (!m_thread.isRunning()) m_thread.start();
  quint16 port = 0;
  // Sockets belong to the thread that made them, so the listener opens on the server's thread.
  QMetaObject::invokeMethod(
      m_core, [&] { port = m_core->listen(preferredPort); }, Qt::BlockingQueuedConnection);
  m_port.store(port);
  return port != 0;
}

void LocalWebServer::serve() {
  QMetaObject::invokeMethod(
      m_core, [core = m_core] { core->serve(); }, Qt::QueuedConnection);
}

bool LocalWebServer::start(quint16 preferredPort) {
  if (!listen(preferredPort)) return false;
  serve();
  return true;
}

QUrl LocalWebServer::baseUrl() const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port()));
}

void LocalWebServer::addHandler(const QString& prefix, WebHandler handler, qsizetype maxBodyBytes,
                                HandlerThread thread) {
  QMutexLocker lock(&m_mutex);
  m_handlers.append({prefix, std::move(handler), maxBodyBytes, thread});
}

void LocalWebServer::setLimits(const Limits& limits) {
  QMutexLocker lock(&m_mutex);
  m_limits = limits;
}

LocalWebServer::Limits LocalWebServer::limits() const {
  QMutexLocker lock(&m_mutex);
  return m_limits;
}

WebServerCore::WebServerCore(LocalWebServer& server)
    : m_server(server), m_listener(new QTcpServer(this)) {
  // A burst of connections waits in the kernel until this thread takes them, rather than being
  // dropped there and left to hang in the client's retransmissions.
  m_listener->setListenBacklogSize(kListenBacklog);
  connect(m_listener, &QTcpServer::newConnection, this, &WebServerCore::acceptConnections);
  connect(m_listener, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
    // Out of descriptors: Qt pauses the listener; resume once some may have been freed rather
    // than stay deaf for the rest of the run.
    pictavo::logLine(QStringLiteral("⚠️ Local web server cannot accept: ") +
                     m_listener->errorString());
    QTimer::singleShot(kAcceptRetryMs, m_listener,
                       [listener = m_listener] { listener->resumeAccepting(); });
  });
}

WebServerCore::~WebServerCore() {
  // The connections refer to the core; they go first.
  m_pageQueue.clear();
  const QSet<WebConnection*> connections = std::exchange(m_connections, {});
  qDeleteAll(connections);
  m_server.m_openConnections.store(0);
}

quint16 WebServerCore::listen(quint16 preferredPort) {
  bool ok = preferredPort && m_listener->listen(QHostAddress::LocalHost, preferredPort);
  if (!ok) ok = m_listener->listen(QHostAddress::LocalHost, 0);
  if (!ok) return 0;
  m_listener->pauseAccepting();  // until serve()
  return m_listener->serverPort();
}

void WebServerCore::serve() {
  m_listener->resumeAccepting();
  acceptConnections();  // any that queued meanwhile
}

void WebServerCore::acceptConnections() {
  while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
    if (m_connections.size() >= m_server.limits().maxConnections && !makeRoom()) {
      WebConnection::refuse(socket);
      continue;
    }
    auto* connection = new WebConnection(socket, m_server, this);
    m_connections.insert(connection);
    m_server.m_openConnections.store(int(m_connections.size()));
    connect(connection, &WebConnection::finished, this, [this, connection] { forget(connection); });
  }
}

bool WebServerCore::makeRoom() {
  // Each round either frees a place or sees a connection start answering, so it ends.
  for (qsizetype round = 0, rounds = m_connections.size(); round <= rounds; ++round) {
    WebConnection* victim = nullptr;
    std::optional<std::pair<int, qint64>> best;
    for (WebConnection* c : std::as_const(m_connections)) {
      const auto key = c->evictionKey();
      if (key && (!best || *key < *best)) {
        best = key;
        victim = c;
      }
    }
    if (!victim) return false;
    // Its next request may be waiting unread; then it is no longer the one to go.
    victim->readPending();
    if (!m_connections.contains(victim)) return true;  // it closed by itself
    if (victim->evictionKey() != best) continue;
    victim->evict();
    return true;
  }
  return false;
}

void WebServerCore::queuePage(WebConnection* connection) {
  m_pageQueue.append(connection);
  m_server.m_pagesWaiting.store(int(m_pageQueue.size()) + m_pagesInFlight);
  pumpPages();
}

void WebServerCore::pageAnswered() {
  --m_pagesInFlight;
  pumpPages();
}

void WebServerCore::pumpPages() {
  while (m_pagesInFlight < kPagesInFlight && !m_pageQueue.isEmpty()) {
    // The connection that has had the fewest pages goes first: a newcomer's page never waits
    // behind those of clients that keep asking.
    qsizetype next = 0;
    for (qsizetype i = 1; i < m_pageQueue.size(); ++i)
      if (m_pageQueue[i]->pagesServed() < m_pageQueue[next]->pagesServed()) next = i;
    WebConnection* connection = m_pageQueue.takeAt(next);
    ++m_pagesInFlight;
    connection->postPage();
  }
  m_server.m_pagesWaiting.store(int(m_pageQueue.size()) + m_pagesInFlight);
}

void WebServerCore::forget(WebConnection* connection) {
  if (m_pageQueue.removeOne(connection))
    m_server.m_pagesWaiting.store(int(m_pageQueue.size()) + m_pagesInFlight);
  if (!m_connections.remove(connection)) return;
  m_server.m_openConnections.store(int(m_connections.size()));
  connection->deleteLater();
}

LocalWebServer::Route LocalWebServer::route(const QString& path) const {
  QMutexLocker lock(&m_mutex);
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
  route.thread = best->thread;
  if (best->prefix.endsWith(QLatin1Char('/'))) route.subPath = path.mid(best->prefix.size());
  return route;
}

bool LocalWebServer::isOwnHost(const QByteArray& host) const {
  const QByteArray port = ':' + QByteArray::number(this->port());
  const QByteArray name = host.trimmed().toLower();
  return name == "127.0.0.1" + port || name == "localhost" + port;
}

}  // namespace localbackend
