#pragma once

// A bare HTTP/1.0-style server on 127.0.0.1 that answers each path with exactly the bytes it is
// given: a chosen status, a Content-Length that may lie or be left out, a body cut short or run
// long, a stall mid-body, a body trickled a byte at a time, or a huge body streamed as fast as the
// client takes it. Main thread only.
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <memory>

class LoopbackServer : public QObject {
 public:
  struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/octet-stream";
    bool sendLength = true;
    qint64 declaredLength = -1;  // -1: the body's own
    qint64 stallAfter = -1;      // send this many bytes of the body, then hold the connection
    QByteArray location = {};    // a Location header (for redirects)
    int trickleMs = 0;           // > 0: the body one byte per this many ms
    qint64 streamLength = -1;    // >= 0: announced and streamed as filler in place of the body
  };

  LoopbackServer() {
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
      }
    });
  }

  QUrl url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
  }
  void set(const QString& path, Reply reply) { m_routes.insert(path, std::move(reply)); }
  void remove(const QString& path) { m_routes.remove(path); }
  int requests(const QString& path) const { return m_counts.value(path); }
  // Body bytes the client has taken from a streamed reply so far.
  qint64 streamed(const QString& path) const { return m_streamed.value(path); }

 private:
  void answer(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    if (!buffer.contains("\r\n\r\n")) return;
    const QList<QByteArray> line = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QString path = QString::fromLatin1(line.value(1));
    m_buffers.remove(socket);
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    ++m_counts[path];
    Reply reply =
        m_routes.value(path, Reply{404, "<html><body>Not found</body></html>", "text/html"});
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) +
                      " X\r\nContent-Type: " + reply.contentType + "\r\nConnection: close\r\n";
    if (!reply.location.isEmpty()) head += "Location: " + reply.location + "\r\n";
    if (reply.streamLength >= 0) reply.declaredLength = reply.streamLength;
    if (reply.sendLength)
      head +=
          "Content-Length: " +
          QByteArray::number(reply.declaredLength >= 0 ? reply.declaredLength : reply.body.size()) +
          "\r\n";
    socket->write(head + "\r\n");
    if (reply.streamLength >= 0) return stream(socket, path, reply.streamLength);
    if (reply.trickleMs > 0) return trickle(socket, reply.body, reply.trickleMs);
    if (reply.stallAfter >= 0) {
      socket->write(reply.body.left(reply.stallAfter));
      return;
    }
    socket->write(reply.body);
    socket->disconnectFromHost();
  }

  // Keeps about 256 KB queued, so what the client took is what it read, give or take that.
  void stream(QTcpSocket* socket, const QString& path, qint64 length) {
    auto left = std::make_shared<qint64>(length);
    const QByteArray chunk(64 * 1024, 'x');
    auto more = [socket, left, chunk] {
      while (*left > 0 && socket->bytesToWrite() < 256 * 1024) {
        const QByteArray part = chunk.left(qsizetype(std::min<qint64>(*left, chunk.size())));
        socket->write(part);
        *left -= part.size();
      }
      if (*left == 0) socket->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, [this, path, more](qint64 n) {
      m_streamed[path] += n;
      more();
    });
    more();
  }

  void trickle(QTcpSocket* socket, const QByteArray& body, int everyMs) {
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
      if (*sent >= body.size()) {
        timer->stop();
        socket->disconnectFromHost();
        return;
      }
      socket->write(body.mid((*sent)++, 1));
    });
    timer->start(everyMs);
  }

  QTcpServer m_server;
  QHash<QString, Reply> m_routes;
  QHash<QString, int> m_counts;
  QHash<QString, qint64> m_streamed;
  QHash<QTcpSocket*, QByteArray> m_buffers;
};
