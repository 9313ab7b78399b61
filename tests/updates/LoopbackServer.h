#pragma once

// A bare HTTP/1.0-style server on 127.0.0.1 that answers each path with exactly the bytes it is
// given: a chosen status, a Content-Length that may lie or be left out, a body cut short or run
// long, or a stall mid-body. Main thread only.
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

class LoopbackServer : public QObject {
 public:
  struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/octet-stream";
    bool sendLength = true;
    qint64 declaredLength = -1;  // -1: the body's own
    qint64 stallAfter = -1;      // send this many bytes of the body, then hold the connection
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
    if (reply.sendLength)
      head +=
          "Content-Length: " +
          QByteArray::number(reply.declaredLength >= 0 ? reply.declaredLength : reply.body.size()) +
          "\r\n";
    socket->write(head + "\r\n");
    if (reply.stallAfter >= 0) {
      socket->write(reply.body.left(reply.stallAfter));
      return;
    }
    socket->write(reply.body);
    socket->disconnectFromHost();
  }

  QTcpServer m_server;
  QHash<QString, Reply> m_routes;
  QHash<QString, int> m_counts;
  QHash<QTcpSocket*, QByteArray> m_buffers;
};
