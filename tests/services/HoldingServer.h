/*
 * Each added server listens on a port of its own, and all of them feed one shared waiting queue,
 * from which answerOne() takes the oldest request, so a test decides when a response leaves and
 * reads the longest queue from peak.
 */
#pragma once

#include <QTcpServer>
#include <QTcpSocket>

// A web server on loopback that holds every request until the test answers it.
class HoldingServer : public QObject {
 public:
  QList<QTcpServer*> servers;
  QList<QTcpSocket*> waiting;
  int peak = 0;

  QString addUrl() {
    auto* server = new QTcpServer(this);
    if (!server->listen(QHostAddress::LocalHost, 0)) return {};
    connect(server, &QTcpServer::newConnection, this, [this, server] {
      while (QTcpSocket* s = server->nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, this, [this, s] {
          if (!s->readAll().contains("\r\n\r\n") || waiting.contains(s)) return;
          waiting << s;
          peak = std::max(peak, int(waiting.size()));
        });
      }
    });
    servers << server;
    return QStringLiteral("http://127.0.0.1:%1/image.png").arg(server->serverPort());
  }
  void answerOne(const QByteArray& body) {
    // takeFirst() needs a non-empty list, so wait for a held request first.
    QTcpSocket* s = waiting.takeFirst();
    s->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
             QByteArray::number(body.size()) + "\r\n\r\n" + body);
    s->disconnectFromHost();
  }
};
