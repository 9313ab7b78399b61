#include "platform/SingleInstance.h"

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <memory>
#include <utility>

#include "platform/AtomicWrite.h"
#include "platform/Browser.h"
#include "platform/Log.h"

namespace {

const QByteArray kUrlCommand = QByteArrayLiteral("url ");
const QByteArray kActivateCommand = QByteArrayLiteral("activate");
const QByteArray kReply = QByteArrayLiteral("ok\n");
// How many time-outs a launch waits, at most, for the instance that holds the lock to answer.
constexpr int kHandOverAttemptsBound = 3;
// "url " + the longest URL + the newline.
constexpr qsizetype kMaxMessageBytes = SingleInstance::maxUrlBytes + 8;

// A private folder for the socket and its lock: inside the user's runtime folder, owned by this
// user and closed to everyone else. Empty when no such folder can be had (say, a fallback
// location where someone else made it first, or a full disk); problem then says why.
QString privateFolder(QString* problem = nullptr, bool* diskFull = nullptr) {
  const QString folder = SingleInstance::defaultFolder();
  const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  QDir().mkpath(folder);
  const QFileInfo info(folder);
  const bool full = !info.exists() && !info.isSymLink() && platform::isDiskFull(folder);
  QString why;
  if (info.isSymLink())
    why = QStringLiteral("is a symbolic link, not a folder of its own");
  else if (full)
    why = QStringLiteral("cannot be made: the disk it belongs on is full");
  else if (!info.exists())
    why = QStringLiteral("cannot be made");
  else if (!info.isDir())
    why = QStringLiteral("is not a folder");
  else if (info.ownerId() != ::getuid())
    why = QStringLiteral("belongs to another user");
  else if (!QFile::setPermissions(folder, ownerOnly))
    why = QStringLiteral("cannot be closed to other users");
  if (diskFull) *diskFull = full;
  if (problem)
    *problem = why.isEmpty()
                   ? QString()
                   : QStringLiteral("The folder for Pictavo's launch socket %1.").arg(why);
  if (!why.isEmpty()) {
    pictavo::logLine(QStringLiteral("⚠️ No private folder for the single-instance socket"));
    return {};
  }
  return folder;
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
  const QString folder = privateFolder(&m_folderProblem, &m_diskFull);
  if (!folder.isEmpty()) m_serverName = socketIn(folder);
}

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), m_serverName(std::move(serverName)) {}

SingleInstance::~SingleInstance() { stop(); }

void SingleInstance::stop() {
  if (m_server) m_server->close();  // removes the socket file, then the lock goes
  delete std::exchange(m_server, nullptr);
  m_lock.reset();
}

QString SingleInstance::defaultFolder() {
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return runtime.isEmpty() ? QDir::tempPath() + QStringLiteral("/pictavo-%1").arg(::getuid())
                           : runtime + QStringLiteral("/pictavo");
}

QString SingleInstance::socketIn(const QString& folder) {
  return folder + QStringLiteral("/pictavo-%1.socket").arg(::getuid());
}

QString SingleInstance::defaultServerName() {
  const QString folder = privateFolder();
  return folder.isEmpty() ? QString() : socketIn(folder);
}

bool SingleInstance::isAcceptableUrl(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("pictavo") &&
         url.toEncoded().size() <= maxUrlBytes;
}

std::optional<QUrl> SingleInstance::urlFromArguments(const QStringList& arguments) {
  for (const QString& argument : arguments) {
    if (argument.startsWith(QLatin1Char('-'))) continue;
    const QUrl url(argument);
    if (argument.size() <= maxUrlBytes && isAcceptableUrl(url)) return url;
    pictavo::logLine(
        QStringLiteral("⚠️ Ignoring a launch argument that is not a pictavo link: %1")
            .arg(url.isValid() && !url.scheme().isEmpty() ? platform::Browser::loggableAddress(url)
                                                          : QStringLiteral("(not a URL)")));
  }
  return std::nullopt;
}

SingleInstance::Outcome SingleInstance::start(const QStringList& arguments) {
  if (m_server) return Outcome::Primary;
  if (m_serverName.isEmpty()) return Outcome::Failed;
  m_diskFull = false;
  const std::optional<QUrl> url = urlFromArguments(arguments);
  const QByteArray message = url ? kUrlCommand + url->toEncoded() + '\n' : kActivateCommand + '\n';

  // The running instance holds the lock for its whole life, so whoever takes it knows nobody
  // is listening. A launch that finds it held tries the socket again until the holder answers:
  // in a burst of launches, the winner may still be starting to listen.
  auto lock = std::make_unique<QLockFile>(m_serverName + QStringLiteral(".lock"));
  // Held for as long as the instance runs: only a lock whose process has died is stale.
  lock->setStaleLockTime(0);
  QElapsedTimer waited;
  waited.start();
  const int bound = m_timeoutMs * kHandOverAttemptsBound;
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0 || !QFileInfo::exists(m_serverName)) {
      if (lock->tryLock(0)) break;
      // A lock file that cannot even be written on a full disk: no wait makes room, so the
      // launch stops now and says why.
      if (lock->error() != QLockFile::LockFailedError && platform::isDiskFull(m_serverName)) {
        m_diskFull = true;
        pictavo::logLine(QStringLiteral("⚠️ The disk of the single-instance socket is full"));
        return Outcome::Failed;
      }
    }
    if (sendToRunning(message, attempt > 0) == Reach::Delivered) {
      pictavo::logLine(url ? QStringLiteral("📲 Handed %1 to the running instance")
                                 .arg(platform::Browser::loggableAddress(*url))
                           : QStringLiteral("📲 Asked the running instance to show its window"));
      return Outcome::HandedOver;
    }
    if (waited.elapsed() > bound) {
      pictavo::logLine(QStringLiteral("⚠️ No running instance answered within %1 s")
                           .arg(bound / 1000.0, 0, 'f', 1));
      return Outcome::Failed;
    }
    // A short, growing pause, so a burst of launches does not spin against the socket.
    QThread::msleep(std::min(10 + 10 * attempt, 100));
  }

  if (!listen()) return Outcome::Failed;
  m_lock = std::move(lock);
  if (url) {
    const QUrl first = *url;
    QTimer::singleShot(0, this, [this, first] { Q_EMIT urlReceived(first); });
  }
  return Outcome::Primary;
}

SingleInstance::Reach SingleInstance::sendToRunning(const QByteArray& message, bool quiet) {
  QLocalSocket socket;
  socket.connectToServer(m_serverName);
  if (!socket.waitForConnected(m_timeoutMs)) {
    const auto error = socket.error();
    // Nobody there: no socket file, or a stale one left by a crashed instance.
    if (error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError)
      return Reach::NoServer;
    if (!quiet)
      pictavo::logLine(QStringLiteral("⚠️ Could not reach the running instance: %1")
                           .arg(socket.errorString()));
    return Reach::Failed;
  }
  socket.write(message);
  if (!socket.waitForBytesWritten(m_timeoutMs)) return Reach::Failed;
  QByteArray reply;
  while (!reply.endsWith('\n') && reply.size() < kReply.size() &&
         socket.waitForReadyRead(m_timeoutMs))
    reply += socket.read(kReply.size() - reply.size());
  if (reply != kReply) {
    if (!quiet)
      pictavo::logLine(QStringLiteral("⚠️ The running instance did not take the request"));
    return Reach::Failed;
  }
  return Reach::Delivered;
}

bool SingleInstance::listen() {
  auto* server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  // Room for a burst of launches; those beyond it are refused and try again.
  server->setMaxPendingConnections(64);
  if (!server->listen(m_serverName)) {
    // Under the lock, which a running instance never lets go, a socket file there is stale.
    QLocalServer::removeServer(m_serverName);
    if (!server->listen(m_serverName)) {
      m_diskFull = platform::isDiskFull(m_serverName);
      pictavo::logLine(QStringLiteral("⚠️ Could not listen for other launches: %1")
                           .arg(server->errorString()));
      delete server;
      return false;
    }
  }
  m_server = server;
  connect(server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
  return true;
}

void SingleInstance::acceptConnections() {
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    socket->setParent(this);
    socket->setReadBufferSize(kMaxMessageBytes + 1);
    auto state = std::make_shared<Connection>();
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this,
            [this, socket, state] { readMessage(socket, *state); });
    // A peer that connects and never finishes its message is cut off.
    QTimer::singleShot(m_timeoutMs, socket, [socket, state] {
      if (!state->handled)
        pictavo::logLine(
            QStringLiteral("⚠️ Dropped a launch message that did not arrive in time"));
      socket->abort();
      socket->deleteLater();
    });
    if (socket->bytesAvailable() > 0) readMessage(socket, *state);
  }
}

void SingleInstance::readMessage(QLocalSocket* socket, Connection& state) {
  if (state.handled) {
    socket->readAll();  // one message per connection; anything after it is ignored
    return;
  }
  state.buffer += socket->read(kMaxMessageBytes + 1 - state.buffer.size());
  const qsizetype end = state.buffer.indexOf('\n');
  if (end < 0) {
    if (state.buffer.size() > kMaxMessageBytes) {
      state.handled = true;
      pictavo::logLine(QStringLiteral("⚠️ Dropped an oversized launch message"));
      socket->abort();
      socket->deleteLater();
    }
    return;
  }
  state.handled = true;
  const QByteArray line = state.buffer.left(end);
  state.buffer.clear();
  handleMessage(socket, line);
}

void SingleInstance::handleMessage(QLocalSocket* socket, const QByteArray& line) {
  if (line == kActivateCommand) {
    socket->write(kReply);
    socket->disconnectFromServer();
    Q_EMIT activationRequested();
    return;
  }
  if (line.startsWith(kUrlCommand)) {
    const QByteArray encoded = line.mid(kUrlCommand.size());
    const QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    if (encoded.size() <= maxUrlBytes && isAcceptableUrl(url)) {
      socket->write(kReply);
      socket->disconnectFromServer();
      Q_EMIT urlReceived(url);
      return;
    }
    pictavo::logLine(QStringLiteral("⚠️ Dropped a link from another launch: %1")
                         .arg(url.isValid() && !url.scheme().isEmpty()
                                  ? platform::Browser::loggableAddress(url)
                                  : QStringLiteral("(not a URL)")));
  } else {
    pictavo::logLine(QStringLiteral("⚠️ Dropped an unknown launch message"));
  }
  socket->abort();
  socket->deleteLater();
}
