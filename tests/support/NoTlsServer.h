#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// A loopback server that speaks no TLS, for https addresses whose secure connection fails: it
// answers whatever arrives (a TLS handshake among it) in plain HTTP, or hangs up on it.
class NoTlsServer : public QObject {
 public:
  explicit NoTlsServer(bool hangsUp = false) {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this, hangsUp] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, socket, [socket, hangsUp] {
          socket->readAll();
          if (!hangsUp) socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
          socket->disconnectFromHost();
        });
      }
    });
  }
  bool isListening() const { return m_server.isListening(); }
  // The server's root under the given scheme, ending in "/".
  QString url(const QString& scheme = QStringLiteral("https")) const {
    return QStringLiteral("%1://127.0.0.1:%2/").arg(scheme).arg(m_server.serverPort());
  }

 private:
  QTcpServer m_server;
};
