#pragma once

#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

// Addresses that give no answer, none of them off this machine: a loopback port nobody listens
// on, a host no resolver finds, and a loopback server that takes each connection and never says
// a word.
namespace deadservers {

// An http address on a loopback port that was free a moment ago and is closed again.
inline QString closedPortUrl() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

// A name under ".invalid", which no resolver may ever find.
inline QString unknownHostUrl() { return QStringLiteral("https://pictavo-test.invalid/"); }

class SilentServer : public QObject {
 public:
  SilentServer() {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) socket->setParent(this);
    });
  }
  bool isListening() const { return m_server.isListening(); }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()); }

 private:
  QTcpServer m_server;
};

}  // namespace deadservers
