#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDataStream>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHash>
#include <QImage>
#include <QMimeData>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include "support/TestImages.h"

// Helpers of the drop tests: a loopback web server of the test's own, synthetic drags, and
// image files of the kinds a file manager hands over.
namespace dropfixture {

// Answers GET /<name> with the body set for it; a name set silent is never answered, and an
// unknown one gets a 404 page.
class WebServer : public QObject {
 public:
  WebServer() {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          m_buffers[socket] += socket->readAll();
          const QByteArray& request = m_buffers[socket];
          if (!request.contains("\r\n\r\n")) return;
          const QByteArray path = request.split(' ').value(1);
          const QByteArray name = path.mid(1).split('?').value(0);
          if (m_silent.contains(name)) return;
          const auto it = m_bodies.constFind(name);
          const bool found = it != m_bodies.constEnd();
          const QByteArray body = found ? it->second : QByteArray("<html>Not found</html>");
          const QByteArray type = found ? it->first : QByteArray("text/html");
          socket->write(QByteArray(found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                        "Content-Type: " + type + "\r\nConnection: close\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
          socket->disconnectFromHost();
        });
      }
    });
  }
  bool isListening() const { return m_server.isListening(); }
  QUrl url(const QString& nameAndQuery) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(nameAndQuery));
  }
  void serve(const QByteArray& name, const QByteArray& body, const QByteArray& type = "image/png") {
    m_bodies.insert(name, {type, body});
  }
  void silent(const QByteArray& name) { m_silent << name; }

 private:
  QTcpServer m_server;
  QHash<QByteArray, std::pair<QByteArray, QByteArray>> m_bodies;
  QList<QByteArray> m_silent;
  QHash<QTcpSocket*, QByteArray> m_buffers;
};

// Answers every request with a 200 and a large Content-Length, then sends the body one byte a
// second: each byte restarts a transfer time-out, so only an overall deadline ends the load. A
// connection gets at most kMaxBytes bytes and is then closed.
class TrickleServer : public QObject {
 public:
  static constexpr int kMaxBytes = 120;
  TrickleServer() {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
          QByteArray request = socket->property("request").toByteArray() + socket->readAll();
          socket->setProperty("request", request);
          if (!request.contains("\r\n\r\n") || socket->property("answered").toBool()) return;
          socket->setProperty("answered", true);
          socket->write(
              "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1000000\r\n\r\n");
          auto* timer = new QTimer(socket);
          connect(timer, &QTimer::timeout, socket, [socket, timer, sent = 0]() mutable {
            if (++sent > kMaxBytes) {
              timer->stop();
              socket->disconnectFromHost();
              return;
            }
            socket->write("x", 1);
          });
          timer->start(1000);
        });
      }
    });
  }
  bool isListening() const { return m_server.isListening(); }
  QUrl url(const QString& name) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(name));
  }

 private:
  QTcpServer m_server;
};

inline QImage solid(const QColor& color, QSize size = QSize(8, 8)) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  return image;
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline quint32 crc32(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= uchar(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
  QByteArray typed = type + data;
  QByteArray chunk;
  QDataStream out(&chunk, QIODevice::WriteOnly);
  out << quint32(data.size());
  out.writeRawData(typed.constData(), int(typed.size()));
  out << crc32(typed);
  return chunk;
}

// A PNG whose header claims 20000 × 20000 pixels: tiny on disk, far over the decoder's budget.
inline QByteArray oversizedPng() {
  QByteArray header;
  QDataStream fields(&header, QIODevice::WriteOnly);
  fields << quint32(20000) << quint32(20000) << quint8(1) << quint8(0) << quint8(0) << quint8(0)
         << quint8(0);
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
         pngChunk("IDAT", qCompress(QByteArray(16, '\0')).mid(4)) + pngChunk("IEND", {});
}

// A drag entering the widget (and, unless it is taken, its parents); whether it was taken.
inline bool enter(QWidget* target, const QMimeData* mime) {
  QDragEnterEvent event(QPoint(4, 4), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  event.ignore();
  QApplication::sendEvent(target, &event);
  return event.isAccepted();
}

// A drag that enters and drops; the drop's answer.
inline bool dropOn(QWidget* target, const QMimeData* mime) {
  if (!enter(target, mime)) return false;
  QDropEvent event(QPointF(4, 4), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  event.ignore();
  QApplication::sendEvent(target, &event);
  return event.isAccepted();
}

}  // namespace dropfixture
