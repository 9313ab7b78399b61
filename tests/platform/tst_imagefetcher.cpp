#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "platform/ImageFetcher.h"
#include "support/NoTlsServer.h"
#include "support/TestEnvironment.h"

namespace {

// A loopback server that answers every request with head, then sends chunks of body one a
// step apart, then closes: a slow server, a stalled one, or a quick one.
class PacedServer : public QObject {
 public:
  QByteArray head;
  QList<QByteArray> chunks;
  int stepMs = 0;
  bool closeAtEnd = true;

  PacedServer() {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
          socket->setProperty("request", request);
          if (!request.contains("\r\n\r\n") || socket->property("answered").toBool()) return;
          socket->setProperty("answered", true);
          socket->write(head);
          auto* timer = new QTimer(socket);
          connect(timer, &QTimer::timeout, socket, [this, socket, timer, next = 0]() mutable {
            if (next == chunks.size()) {
              timer->stop();
              if (closeAtEnd) socket->disconnectFromHost();
              return;
            }
            socket->write(chunks[next++]);
          });
          timer->start(stepMs);
        });
      }
    });
  }
  bool isListening() const { return m_server.isListening(); }
  QUrl url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/picture.png").arg(m_server.serverPort()));
  }
  QByteArray body() const {
    QByteArray all;
    for (const QByteArray& c : chunks) all += c;
    return all;
  }

 private:
  QTcpServer m_server;
};

QByteArray okHead(std::optional<qint64> length, int status = 200) {
  QByteArray head =
      "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: image/png\r\n";
  if (length) head += "Content-Length: " + QByteArray::number(*length) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

// count chunks of size bytes, each of its own letter, so that a byte out of place shows.
QList<QByteArray> chunksOf(int count, int size) {
  QList<QByteArray> chunks;
  for (int i = 0; i < count; ++i) chunks << QByteArray(size, char('a' + i % 26));
  return chunks;
}

std::optional<ImageFetcher::Result> fetched(ImageFetcher& fetcher, const QUrl& url,
                                            int waitMs = 20000) {
  auto result = std::make_shared<std::optional<ImageFetcher::Result>>();
  QObject context;
  fetcher.fetch(url, &context, [result](const ImageFetcher::Result& r) { *result = r; });
  if (!waitUntil([&] { return result->has_value(); }, waitMs)) return std::nullopt;
  return *result;
}

}  // namespace

class TestImageFetcher : public QObject {
  Q_OBJECT
 private slots:
  // The overall deadline: a floor of 0.6 s, plus time for the bytes at the rate given. A body
  // that takes about a second at a steady pace arrives whole when the deadline is fitted to its
  // size (announced, or as it arrives), and only a fixed deadline or a trickle ends it early.
  void deadlineFitsTheBytes_data() {
    QTest::addColumn<bool>("announced");
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<bool>("arrives");
    QTest::newRow("announced, fitted") << true << qint64(500) << 300 << true;
    QTest::newRow("not announced, fitted to what arrives") << false << qint64(500) << 300 << true;
    QTest::newRow("announced, a fixed deadline") << true << qint64(0) << 300 << false;
    QTest::newRow("not announced, a trickle") << false << qint64(500) << 1 << false;
  }
  void deadlineFitsTheBytes() {
    QFETCH(bool, announced);
    QFETCH(qint64, bytesPerSecond);
    QFETCH(int, chunkSize);
    QFETCH(bool, arrives);
    PacedServer server;
    QVERIFY(server.isListening());
    server.chunks = chunksOf(10, chunkSize);
    server.stepMs = 100;
    server.head = okHead(announced ? std::optional<qint64>(server.body().size()) : std::nullopt);
    ImageFetcher fetcher;
    fetcher.setDeadline({600, bytesPerSecond});
    const auto result = fetched(fetcher, server.url());
    QVERIFY(result);
    if (arrives) {
      QVERIFY2(result->ok(), qPrintable(result->errorString));
      QCOMPARE(result->data, server.body());
    } else {
      QVERIFY(!result->ok());
      QVERIFY(result->timedOut);
      QVERIFY2(result->errorString.startsWith("The download did not finish within 0.6"),
               qPrintable(result->errorString));
    }
  }

  // An https address whose server speaks no TLS: it answers the handshake in plain HTTP, or
  // hangs up on it. Either is told as a failed secure connection; the same server reached over
  // http is no such failure.
  void secureConnectionFails_data() {
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("hangsUp");
    QTest::addColumn<bool>("secureFailure");
    QTest::newRow("https, plain HTTP answer") << "https" << false << true;
    QTest::newRow("https, hangs up") << "https" << true << true;
    QTest::newRow("http, hangs up") << "http" << true << false;
  }
  void secureConnectionFails() {
    QFETCH(QString, scheme);
    QFETCH(bool, hangsUp);
    QFETCH(bool, secureFailure);
    NoTlsServer server(hangsUp);
    QVERIFY(server.isListening());
    ImageFetcher fetcher;
    const QUrl url(server.url(scheme) + QStringLiteral("picture.png"));
    const auto result = fetched(fetcher, url);
    QVERIFY(result);
    QVERIFY(!result->ok());
    QVERIFY(!result->timedOut);
    QCOMPARE(result->secureConnectionFailed, secureFailure);
  }

  // A server that announces a large picture and then sends nothing: the long deadline does not
  // hold the load, the stall timer ends it.
  void stalledServerEndsAtTheStallTimer() {
    PacedServer server;
    QVERIFY(server.isListening());
    server.head = okHead(40LL * 1024 * 1024);
    server.chunks = {QByteArray(100, 'x')};
    server.stepMs = 0;
    server.closeAtEnd = false;
    ImageFetcher fetcher;
    fetcher.setTimeoutMs(300);
    const auto result = fetched(fetcher, server.url());
    QVERIFY(result);
    QVERIFY(!result->ok());
    QVERIFY(result->timedOut);
    QCOMPARE(result->errorString, QString("The server sent nothing for 0.3 s"));
  }

  // The body read as it arrives is the body sent, byte for byte, for an answer and for an error
  // status; one over the cap is refused, announced or not.
  void bodyAsSent_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("announced");
    QTest::addColumn<int>("chunks");
    QTest::addColumn<QString>("error");
    QTest::newRow("ok, announced") << 200 << true << 40 << QString();
    QTest::newRow("ok, not announced") << 200 << false << 40 << QString();
    QTest::newRow("error status") << 404 << true << 3 << QString("HTTP status 404");
    QTest::newRow("announced over the cap")
        << 200 << true << 70 << QString("The download is larger than 1000000 bytes");
    QTest::newRow("sent over the cap, not announced")
        << 200 << false << 70 << QString("The download is larger than 1000000 bytes");
  }
  void bodyAsSent() {
    QFETCH(int, status);
    QFETCH(bool, announced);
    QFETCH(int, chunks);
    QFETCH(QString, error);
    PacedServer server;
    QVERIFY(server.isListening());
    server.chunks = chunksOf(chunks, 16 * 1024 - 7);
    server.head =
        okHead(announced ? std::optional<qint64>(server.body().size()) : std::nullopt, status);
    ImageFetcher fetcher;
    fetcher.setMaxBytes(1000000);
    const auto result = fetched(fetcher, server.url());
    QVERIFY(result);
    QCOMPARE(result->errorString, error);
    QCOMPARE(result->ok(), error.isEmpty());
    if (error.isEmpty() || status != 200) QCOMPARE(result->data, server.body());
    if (!error.isEmpty() && status == 200) QVERIFY(result->data.isEmpty());
  }
};

QTEST_MAIN(TestImageFetcher)
#include "tst_imagefetcher.moc"
