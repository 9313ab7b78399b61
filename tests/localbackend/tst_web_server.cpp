#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

#include "localbackend/LocalObjectStorage.h"
#include "localbackend/LocalWebServer.h"
#include "support/TestEnvironment.h"

using localbackend::LocalWebServer;
using localbackend::WebRequest;
using localbackend::WebResponse;

namespace {

// One answer read off a raw connection.
struct Reply {
  int status = 0;
  QByteArray head;
  QByteArray body;
};

// A raw HTTP client, so that tests can send what no well-behaved client would.
class RawClient {
 public:
  explicit RawClient(quint16 port) {
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    m_connected = m_socket.waitForConnected(10000);
  }
  bool isConnected() const { return m_connected; }
  QTcpSocket& socket() { return m_socket; }
  void send(const QByteArray& bytes) {
    m_socket.write(bytes);
    m_socket.flush();
  }
  bool isClosed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
  bool waitClosed() {
    return waitUntil(
        [this] {
          m_pending += m_socket.readAll();
          return isClosed();
        },
        10000);
  }
  // The next final answer (interim 1xx answers are counted and skipped), or nothing when the
  // connection ends first.
  std::optional<Reply> next() {
    std::optional<Reply> reply;
    waitUntil(
        [&] {
          m_pending += m_socket.readAll();
          if (!reply) reply = take();
          return reply || isClosed();
        },
        10000);
    if (!reply) reply = take();
    return reply;
  }
  int interimAnswers() const { return m_interim; }
  QByteArray leftOver() const { return m_pending; }

 private:
  std::optional<Reply> take() {
    for (;;) {
      const qsizetype end = m_pending.indexOf("\r\n\r\n");
      if (end < 0) return std::nullopt;
      Reply r;
      r.head = m_pending.left(end);
      r.status = r.head.mid(9, 3).toInt();
      if (r.status >= 100 && r.status < 200) {
        ++m_interim;
        m_pending.remove(0, end + 4);
        continue;
      }
      qsizetype length = 0;
      for (const QByteArray& line : r.head.split('\n'))
        if (line.toLower().startsWith("content-length:"))
          length = line.mid(15).trimmed().toLongLong();
      const bool headOnly = m_expectHeadOnly > 0;
      if (!headOnly && m_pending.size() < end + 4 + length) return std::nullopt;
      if (headOnly) --m_expectHeadOnly;
      r.body = headOnly ? QByteArray() : m_pending.mid(end + 4, length);
      m_pending.remove(0, end + 4 + (headOnly ? 0 : length));
      return r;
    }
  }

 public:
  int m_expectHeadOnly = 0;  // answers to HEAD carry a length but no body

 private:
  QTcpSocket m_socket;
  QByteArray m_pending;
  bool m_connected = false;
  int m_interim = 0;
};

// A server of its own with two routes: a form that echoes its body's size and method, and
// files that take no body.
struct ServerFixture {
  LocalWebServer server;
  explicit ServerFixture(const LocalWebServer::Limits& limits = {}) {
    server.setLimits(limits);
    server.addHandler("/form", [](const WebRequest& request, const QString&) {
      return WebResponse::text(request.method + ' ' + QByteArray::number(request.body.size()), 200);
    });
    server.addHandler(
        "/files/",
        [](const WebRequest&, const QString& name) {
          return WebResponse::text("file " + name.toUtf8(), 200);
        },
        0);
    ok = server.start();
  }
  QByteArray host() const { return "127.0.0.1:" + QByteArray::number(server.port()); }
  QByteArray get(const QByteArray& path) const {
    return "GET " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  }
  bool ok = false;
};

// Asks for /files/NAME on the client's connection and expects it served.
void expectFileServed(RawClient& client, const ServerFixture& f, const QByteArray& name) {
  client.send(f.get("/files/" + name));
  const auto reply = client.next();
  QVERIFY2(reply, "the client was not answered");
  QCOMPARE(reply->status, 200);
  QCOMPARE(reply->body, "file " + name);
}

// At most maxConnections, and none let go by a time-out however slowly the test runs. A new
// connection's grace is over at once unless a test asks for one (then long enough that no
// load outlasts it).
LocalWebServer::Limits limitsWithoutTimeOuts(int maxConnections, bool newcomerGrace = false) {
  LocalWebServer::Limits limits;
  limits.maxConnections = maxConnections;
  limits.requestTimeoutMs = limits.idleTimeoutMs = limits.maxConnectionLifetimeMs = 600000;
  limits.newcomerGraceMs = newcomerGrace ? 600000 : 0;
  return limits;
}

}  // namespace

class TestWebServer : public QObject {
  Q_OBJECT
 private slots:
  void refusesMalformedAndOversizedRequests_data();
  void refusesMalformedAndOversizedRequests();
  void refusesHugeRequestsWithoutReadingThem_data();
  void refusesHugeRequestsWithoutReadingThem();
  void answersOnlyItsOwnHost_data();
  void answersOnlyItsOwnHost();
  void newcomersTakeThePlaceOfWaitingConnections_data();
  void newcomersTakeThePlaceOfWaitingConnections();
  void aStalledReaderGivesItsPlaceUp();
  void aNewcomerAmongReconnectingPipelinersIsAnswered();
  void aNewcomerIsAnsweredWhenEveryPlaceIsInItsGrace();
  void refusesANewcomerOnlyWhileEveryAnswerIsOwed();
  void clientsThatKeepAskingForPagesGiveTheirPlacesUp();
  void boundsTheRequestsAndLifetimeOfAConnection_data();
  void boundsTheRequestsAndLifetimeOfAConnection();
  void servesObjectsWhileTheMainThreadIsBusy();
  void pageAnswerForAClientThatLeftIsDropped();
  void closesSlowAndIdleConnections();
  void letsGoOfAReaderThatStalls();
  void servesKeptAliveAndPipelinedRequestsInOrder();
  void largeStoredObjectIsServedWhole();
};

void TestWebServer::refusesMalformedAndOversizedRequests_data() {
  QTest::addColumn<QByteArray>("request");
  QTest::addColumn<int>("status");
  QTest::addColumn<QByteArray>("answer");
  const QByteArray form = "POST /form HTTP/1.1\r\nHost: HOST\r\n";
  QTest::newRow("form within its limit")
      << form + "Content-Length: 8192\r\n\r\n" + QByteArray(8192, 'x') << 200
      << QByteArray("POST 8192");
  QTest::newRow("continue before the body")
      << form + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\nhello" << 200
      << QByteArray("POST 5");
  QTest::newRow("form body over its limit")
      << form + "Content-Length: 8193\r\n\r\n" + QByteArray(8193, 'x') << 413 << QByteArray();
  QTest::newRow("512 MB declared") << form + "Content-Length: 536870912\r\n\r\n"
                                   << 413 << QByteArray();
  QTest::newRow("length past 64 bits") << form + "Content-Length: 99999999999999999999999\r\n\r\n"
                                       << 413 << QByteArray();
  QTest::newRow("body where none is taken")
      << QByteArray("POST /files/a HTTP/1.1\r\nHost: HOST\r\nContent-Length: 3\r\n\r\nabc") << 413
      << QByteArray();
  QTest::newRow("chunked body") << form +
                                       "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
                                << 411 << QByteArray();
  QTest::newRow("two lengths") << form + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab" << 400
                               << QByteArray();
  QTest::newRow("length not a number") << form + "Content-Length: 1e3\r\n\r\n"
                                       << 400 << QByteArray();
  QTest::newRow("request line over 8 KB")
      << "GET /files/" + QByteArray(9000, 'a') + " HTTP/1.1\r\nHost: HOST\r\n\r\n"
      << 414 << QByteArray();
  QByteArray manyHeaders = "GET /files/a HTTP/1.1\r\nHost: HOST\r\n";
  for (int i = 0; i < 40; ++i)
    manyHeaders += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(500, 'f') + "\r\n";
  QTest::newRow("headers over 16 KB") << manyHeaders + "\r\n" << 431 << QByteArray();
  QTest::newRow("folded header")
      << QByteArray("GET /files/a HTTP/1.1\r\nHost: HOST\r\nX-A: 1\r\n  folded\r\n\r\n") << 400
      << QByteArray();
  QTest::newRow("target not a path")
      << QByteArray("GET http://evil.example/ HTTP/1.1\r\nHost: HOST\r\n\r\n") << 400
      << QByteArray();
  QTest::newRow("unknown method") << QByteArray("DELETE /files/a HTTP/1.1\r\nHost: HOST\r\n\r\n")
                                  << 405 << QByteArray();
  QTest::newRow("unknown version")
      << QByteArray("GET /files/a HTTP/2.0\r\nHost: HOST\r\n\r\n") << 505 << QByteArray();
}

void TestWebServer::refusesMalformedAndOversizedRequests() {
  QFETCH(QByteArray, request);
  QFETCH(int, status);
  QFETCH(QByteArray, answer);
  ServerFixture f;
  QVERIFY(f.ok);
  RawClient client(f.server.port());
  QVERIFY(client.isConnected());
  client.send(request.replace("HOST", f.host()));
  const auto reply = client.next();
  QVERIFY2(reply, "no answer");
  QCOMPARE(reply->status, status);
  if (status == 200) {
    QCOMPARE(reply->body, answer);
    QCOMPARE(client.interimAnswers(), request.contains("100-continue") ? 1 : 0);
    // A good request keeps the connection for the next one.
    client.send(f.get("/files/next"));
    const auto second = client.next();
    QVERIFY(second);
    QCOMPARE(second->body, QByteArray("file next"));
  } else {
    QVERIFY(reply->head.contains("\r\nConnection: close"));
    QVERIFY(client.waitClosed());
  }
}

void TestWebServer::refusesHugeRequestsWithoutReadingThem_data() {
  QTest::addColumn<QByteArray>("head");
  QTest::addColumn<int>("status");
  // The client keeps sending after the head; the answer must come long before it is done.
  QTest::newRow("request line without an end") << QByteArray("GET /files/") << 414;
  QTest::newRow("512 MB form body")
      << QByteArray("POST /form HTTP/1.1\r\nHost: HOST\r\nContent-Length: 536870912\r\n\r\n")
      << 413;
}

void TestWebServer::refusesHugeRequestsWithoutReadingThem() {
  QFETCH(QByteArray, head);
  QFETCH(int, status);
  ServerFixture f;
  QVERIFY(f.ok);
  RawClient client(f.server.port());
  QVERIFY(client.isConnected());
  client.send(head.replace("HOST", f.host()));
  // At most 64 MB go out, a megabyte at a time, and only while the server has not answered.
  const QByteArray chunk(1024 * 1024, 'a');
  std::optional<Reply> reply;
  QByteArray received;
  for (int sent = 0; sent < 64 && !reply && !client.isClosed(); ++sent) {
    client.socket().write(chunk);
    waitUntil(
        [&] { return client.socket().bytesToWrite() < qint64(chunk.size()) || client.isClosed(); },
        2000);
    received += client.socket().readAll();
    if (received.contains("\r\n\r\n")) reply = Reply{received.mid(9, 3).toInt(), received, {}};
  }
  if (!reply) reply = client.next();
  QVERIFY2(reply, "no answer before 64 MB were sent");
  QCOMPARE(reply->status, status);
  QVERIFY(client.waitClosed());
}

void TestWebServer::answersOnlyItsOwnHost_data() {
  QTest::addColumn<QByteArray>("hostLines");
  QTest::addColumn<int>("status");
  QTest::newRow("own address") << QByteArray("Host: 127.0.0.1:PORT\r\n") << 200;
  QTest::newRow("localhost") << QByteArray("Host: localhost:PORT\r\n") << 200;
  QTest::newRow("letter case") << QByteArray("Host: LocalHost:PORT\r\n") << 200;
  QTest::newRow("rebound name") << QByteArray("Host: evil.example:PORT\r\n") << 421;
  QTest::newRow("rebound name, no port") << QByteArray("Host: evil.example\r\n") << 421;
  QTest::newRow("own address, no port") << QByteArray("Host: 127.0.0.1\r\n") << 421;
  QTest::newRow("other port") << QByteArray("Host: 127.0.0.1:1\r\n") << 421;
  QTest::newRow("suffix") << QByteArray("Host: 127.0.0.1:PORT.evil.example\r\n") << 421;
  QTest::newRow("no host") << QByteArray() << 400;
  QTest::newRow("two hosts") << QByteArray("Host: 127.0.0.1:PORT\r\nHost: evil.example\r\n") << 400;
}

void TestWebServer::answersOnlyItsOwnHost() {
  QFETCH(QByteArray, hostLines);
  QFETCH(int, status);
  // Through the real backend: its pages and its stored objects alike.
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(env.backend().storage());
  QVERIFY(!storage->write("users/u/a.png", "png bytes", "image/png"));
  const quint16 port = env.backend().webServer().port();
  hostLines.replace("PORT", QByteArray::number(port));
  const QByteArray objectPath = QUrl(storage->publicUrl("users/u/a.png")).path().toUtf8();
  for (const QByteArray& path : {QByteArray("/login?redirect=pictavo%3A%2F%2Fauth"), objectPath}) {
    RawClient client(port);
    QVERIFY(client.isConnected());
    client.send("GET " + path + " HTTP/1.1\r\n" + hostLines + "\r\n");
    const auto reply = client.next();
    QVERIFY2(reply, path.constData());
    QCOMPARE(reply->status, status);
    if (status == 200 && path == objectPath) QCOMPARE(reply->body, QByteArray("png bytes"));
    if (status != 200) QVERIFY(!reply->body.contains("<form"));
  }
}

void TestWebServer::newcomersTakeThePlaceOfWaitingConnections_data() {
  QTest::addColumn<QByteArray>("holding");  // what each holder has sent
  QTest::addColumn<int>("evictedStatus");   // what an evicted holder reads (0: nothing)
  QTest::addColumn<QByteArray>("rest");     // what a holder that stays sends next
  QTest::addColumn<QByteArray>("restBody");
  const QByteArray late = "GET /files/late HTTP/1.1\r\nHost: HOST\r\n\r\n";
  // Ordinary keep-alive clients: a request now and then, each answered.
  QTest::newRow("idle between requests")
      << QByteArray("GET /files/held HTTP/1.1\r\nHost: HOST\r\n\r\n") << 0 << late
      << QByteArray("file late");
  QTest::newRow("connected, silent") << QByteArray() << 0 << late << QByteArray("file late");
  QTest::newRow("half a request") << QByteArray("GET /files/held HTT") << 503
                                  << QByteArray("P/1.1\r\nHost: HOST\r\n\r\n")
                                  << QByteArray("file held");
}

void TestWebServer::newcomersTakeThePlaceOfWaitingConnections() {
  QFETCH(QByteArray, holding);
  QFETCH(int, evictedStatus);
  QFETCH(QByteArray, rest);
  QFETCH(QByteArray, restBody);
  // No time-out ever lets the holders go: only a newcomer does.
  ServerFixture f(limitsWithoutTimeOuts(4));
  QVERIFY(f.ok);
  const bool answered = holding.endsWith("\r\n\r\n");
  holding.replace("HOST", f.host());
  std::vector<std::unique_ptr<RawClient>> held;
  auto hold = [&] {
    const int open = f.server.openConnections();
    held.push_back(std::make_unique<RawClient>(f.server.port()));
    QVERIFY(held.back()->isConnected());
    QVERIFY(waitUntil([&] { return f.server.openConnections() == open + 1; }));
    if (!holding.isEmpty()) held.back()->send(holding);
    if (answered) {
      const auto reply = held.back()->next();
      QVERIFY(reply);
      QCOMPARE(reply->status, 200);
    }
  };
  for (int i = 0; i < 4; ++i) {
    hold();
    if (QTest::currentTestFailed()) return;
  }
  // The holder that has waited longest is the one to go: the first, then the second.
  for (int probe = 0; probe < 2; ++probe) {
    RawClient newcomer(f.server.port());
    newcomer.send(f.get("/files/probe"));
    const auto served = newcomer.next();
    QVERIFY2(served, "the newcomer was not answered");
    QCOMPARE(served->status, 200);
    QCOMPARE(served->body, QByteArray("file probe"));
    QVERIFY(held[probe]->waitClosed());
    const QByteArray evictedRead = held[probe]->leftOver();
    if (evictedStatus)
      QVERIFY2(evictedRead.startsWith("HTTP/1.1 " + QByteArray::number(evictedStatus)),
               evictedRead.constData());
    else
      QVERIFY2(evictedRead.isEmpty(), evictedRead.constData());
    // The newcomer leaves and one more holder comes, so that the next newcomer meets holders
    // alone again.
    newcomer.socket().abort();
    QVERIFY(waitUntil([&] { return f.server.openConnections() == 3; }));
    hold();
    if (QTest::currentTestFailed()) return;
  }
  // The holders that were not chosen are still there and still served.
  QCoreApplication::processEvents();
  for (std::size_t i = 2; i < held.size(); ++i) QVERIFY(!held[i]->isClosed());
  held.back()->send(rest.replace("HOST", f.host()));
  const auto late = held.back()->next();
  QVERIFY(late);
  QCOMPARE(late->status, 200);
  QCOMPARE(late->body, restBody);
}

void TestWebServer::aStalledReaderGivesItsPlaceUp() {
  ServerFixture f(limitsWithoutTimeOuts(2));
  QVERIFY(f.ok);
  // Answers the kernel cannot take in whole, to clients that read only their first bytes: both
  // places are busy writing, and stay so.
  f.server.addHandler(
      "/big/",
      [](const WebRequest&, const QString&) {
        return WebResponse::text(QByteArray(32 * 1024 * 1024, 'b'), 200);
      },
      0, localbackend::HandlerThread::Server);
  std::vector<std::unique_ptr<RawClient>> readers;
  for (int i = 0; i < 2; ++i) {
    readers.push_back(std::make_unique<RawClient>(f.server.port()));
    readers.back()->socket().setReadBufferSize(1024);
    readers.back()->send(f.get("/big/" + QByteArray::number(i)));
    QVERIFY(waitUntil([&] { return readers.back()->socket().peek(12) == "HTTP/1.1 200"; }));
  }
  // One of them (the one stalled longest) goes for a newcomer, before the newcomer is let in.
  RawClient newcomer(f.server.port());
  newcomer.send(f.get("/files/b"));
  const auto served = newcomer.next();
  QVERIFY(served);
  QCOMPARE(served->body, QByteArray("file b"));
  QCOMPARE(f.server.openConnections(), 2);
}

// Clients that reconnect for each batch of pages keep taking places; a newcomer that has
// connected but whose request has not arrived yet keeps its place, and is served.
void TestWebServer::aNewcomerAmongReconnectingPipelinersIsAnswered() {
  ServerFixture f(limitsWithoutTimeOuts(4, true));
  QVERIFY(f.ok);
  RawClient newcomer(f.server.port());
  QVERIFY(newcomer.isConnected());
  QVERIFY(waitUntil([&] { return f.server.openConnections() == 1; }));
  std::vector<std::unique_ptr<RawClient>> pipeliners;
  auto connectAndAsk = [&] {
    pipeliners.push_back(std::make_unique<RawClient>(f.server.port()));
    RawClient& c = *pipeliners.back();
    QVERIFY(c.isConnected());
    c.send(f.get("/form") + f.get("/form"));
    for (int page = 0; page < 2; ++page) {
      const auto reply = c.next();
      QVERIFY2(reply, "a pipeliner was not answered");
      QCOMPARE(reply->status, 200);
    }
  };
  // The places fill up, then the pipeliners come back on new connections.
  for (int i = 0; i < 6; ++i) {
    connectAndAsk();
    if (QTest::currentTestFailed()) return;
    QVERIFY(f.server.openConnections() <= 4);
  }
  QCoreApplication::processEvents();
  QVERIFY2(!newcomer.isClosed(), "the newcomer was closed before it could ask");
  expectFileServed(newcomer, f, "n");
}

// With every place held by a new connection still within its grace, the one that has waited
// longest gives its place up to one more, and is told so with a 503, never closed unanswered;
// the others keep their places and are served.
void TestWebServer::aNewcomerIsAnsweredWhenEveryPlaceIsInItsGrace() {
  ServerFixture f(limitsWithoutTimeOuts(3, true));
  QVERIFY(f.ok);
  std::vector<std::unique_ptr<RawClient>> early;
  for (int i = 0; i < 3; ++i) {
    early.push_back(std::make_unique<RawClient>(f.server.port()));
    QVERIFY(early.back()->isConnected());
    QVERIFY(waitUntil([&] { return f.server.openConnections() == i + 1; }));
  }
  RawClient late(f.server.port());
  expectFileServed(late, f, "late");
  if (QTest::currentTestFailed()) return;
  early[0]->send(f.get("/files/0"));
  const auto refused = early[0]->next();
  QVERIFY2(refused, "the newcomer that gave its place up was closed unanswered");
  QCOMPARE(refused->status, 503);
  QVERIFY(early[0]->waitClosed());
  for (std::size_t i = 1; i < early.size(); ++i) {
    expectFileServed(*early[i], f, QByteArray::number(int(i)));
    if (QTest::currentTestFailed()) return;
  }
  QCOMPARE(f.server.openConnections(), 3);
}

void TestWebServer::refusesANewcomerOnlyWhileEveryAnswerIsOwed() {
  ServerFixture f(limitsWithoutTimeOuts(1));
  QVERIFY(f.ok);
  // The only place waits for this page's answer, which the main thread owes while it runs the
  // route: a newcomer meanwhile is turned away, and nothing else is lost.
  QByteArray turnedAway;
  bool newcomerClosed = false;
  f.server.addHandler("/owed", [&](const WebRequest&, const QString&) {
    QTcpSocket newcomer;
    newcomer.connectToHost(QHostAddress::LocalHost, f.server.port());
    if (newcomer.waitForConnected(10000)) {
      newcomer.write(f.get("/files/n"));
      QDeadlineTimer deadline(10000);
      while (newcomer.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired() &&
             newcomer.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
        turnedAway += newcomer.readAll();
      turnedAway += newcomer.readAll();
      newcomerClosed = newcomer.state() != QAbstractSocket::ConnectedState;
    }
    return WebResponse::text("owed", 200);
  });
  RawClient owed(f.server.port());
  owed.send(f.get("/owed"));
  const auto reply = owed.next();
  QVERIFY(reply);
  QCOMPARE(reply->body, QByteArray("owed"));
  QVERIFY(newcomerClosed);
  QVERIFY2(turnedAway.isEmpty() || turnedAway.startsWith("HTTP/1.1 503 "), turnedAway.constData());
  // Once answered, the place is free for a newcomer again.
  RawClient again(f.server.port());
  again.send(f.get("/files/b"));
  const auto served = again.next();
  QVERIFY(served);
  QCOMPARE(served->body, QByteArray("file b"));
}

void TestWebServer::clientsThatKeepAskingForPagesGiveTheirPlacesUp() {
  ServerFixture f(limitsWithoutTimeOuts(4));
  QVERIFY(f.ok);
  f.server.addHandler(
      "/objects/",
      [](const WebRequest&, const QString& name) {
        return WebResponse::text("object " + name.toUtf8(), 200);
      },
      0, localbackend::HandlerThread::Server);
  // Every place is taken by a client that has had a page and pipelines more.
  std::vector<std::unique_ptr<RawClient>> askers;
  for (int i = 0; i < 4; ++i) {
    askers.push_back(std::make_unique<RawClient>(f.server.port()));
    askers.back()->send(f.get("/form"));
    const auto first = askers.back()->next();
    QVERIFY(first);
    QCOMPARE(first->status, 200);
  }
  for (auto& asker : askers) asker->send(f.get("/form") + f.get("/form"));
  // While the main thread runs nothing, each place waits for its next page.
  QDeadlineTimer deadline(10000);
  while (f.server.pagesWaiting() < 4 && !deadline.hasExpired()) QThread::yieldCurrentThread();
  QCOMPARE(f.server.pagesWaiting(), 4);

  // A newcomer fetching an object (the app's own kind of request) is let in and served.
  std::atomic<bool> done{false};
  QByteArray received;
  std::thread newcomer([&] {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, f.server.port());
    if (socket.waitForConnected(10000)) {
      socket.write(f.get("/objects/o"));
      QDeadlineTimer until(10000);
      while (!received.endsWith("object o") && socket.state() == QAbstractSocket::ConnectedState &&
             !until.hasExpired() &&
             socket.waitForReadyRead(int(qMax<qint64>(1, until.remainingTime()))))
        received += socket.readAll();
      received += socket.readAll();
    }
    done = true;
  });
  deadline.setRemainingTime(20000);
  while (!done && !deadline.hasExpired()) QThread::yieldCurrentThread();
  newcomer.join();
  QVERIFY2(received.startsWith("HTTP/1.1 200 ") && received.endsWith("object o"),
           received.constData());

  // One asker gave its place up and was told so; the others get every page they asked for.
  int evicted = 0;
  for (auto& asker : askers) {
    const auto reply = asker->next();
    QVERIFY(reply);
    if (reply->status == 503) {
      ++evicted;
      QVERIFY(asker->waitClosed());
      continue;
    }
    QCOMPARE(reply->status, 200);
    const auto second = asker->next();
    QVERIFY(second);
    QCOMPARE(second->status, 200);
  }
  QCOMPARE(evicted, 1);
}

void TestWebServer::boundsTheRequestsAndLifetimeOfAConnection_data() {
  QTest::addColumn<int>("maxRequests");
  QTest::addColumn<int>("lifetimeMs");
  QTest::addColumn<int>("answers");  // requests sent one after another; the last closes
  QTest::newRow("requests") << 3 << 600000 << 3;
  QTest::newRow("one request") << 1 << 600000 << 1;
  QTest::newRow("lifetime, idle after it") << 100 << 400 << 1;
}

void TestWebServer::boundsTheRequestsAndLifetimeOfAConnection() {
  QFETCH(int, maxRequests);
  QFETCH(int, lifetimeMs);
  QFETCH(int, answers);
  LocalWebServer::Limits limits;
  limits.requestTimeoutMs = limits.idleTimeoutMs = 600000;
  limits.maxRequestsPerConnection = maxRequests;
  limits.maxConnectionLifetimeMs = lifetimeMs;
  ServerFixture f(limits);
  QVERIFY(f.ok);
  RawClient client(f.server.port());
  QVERIFY(client.isConnected());
  for (int i = 1; i <= answers; ++i) {
    client.send(f.get("/files/" + QByteArray::number(i)));
    const auto reply = client.next();
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QCOMPARE(reply->body, "file " + QByteArray::number(i));
    const bool last = i == maxRequests;
    QCOMPARE(reply->head.contains("\r\nConnection: close"), last);
  }
  // Closed by the server: after its last answer, or once its time is up while it idles.
  QVERIFY(client.waitClosed());
  QVERIFY(waitUntil([&] { return f.server.openConnections() == 0; }));
}

void TestWebServer::servesObjectsWhileTheMainThreadIsBusy() {
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(env.backend().storage());
  QVERIFY(!storage->write("users/u/out.png", "output bytes", "image/png"));
  const quint16 port = env.backend().webServer().port();
  const QByteArray path = QUrl(storage->publicUrl("users/u/out.png")).path().toUtf8();

  // A client on a thread of its own fetches the object while the main thread is blocked and
  // runs no events; the answer must arrive before the block ends.
  std::atomic<bool> answered{false};
  QByteArray received;
  std::thread client([&] {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000)) return;
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nConnection: close\r\n\r\n");
    QDeadlineTimer deadline(10000);
    while (!received.endsWith("output bytes") && !deadline.hasExpired() &&
           socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
      received += socket.readAll();
    answered = received.endsWith("output bytes");
  });
  QElapsedTimer blocked;
  blocked.start();
  bool answeredWhileBlocked = false;
  while (blocked.elapsed() < 10000 && !(answeredWhileBlocked = answered.load())) {
  }
  client.join();
  QVERIFY2(answeredWhileBlocked, received.constData());
  QVERIFY(received.startsWith("HTTP/1.1 200 "));
  QVERIFY(received.contains("\r\nContent-Type: image/png\r\n"));
}

void TestWebServer::pageAnswerForAClientThatLeftIsDropped() {
  ServerFixture f;
  QVERIFY(f.ok);
  int formCalls = 0;
  f.server.addHandler("/count", [&](const WebRequest&, const QString&) {
    ++formCalls;
    return WebResponse::text("counted", 200);
  });
  {
    // The request reaches the server, whose main-thread route waits for this thread; the client
    // is gone before the route runs.
    QTcpSocket leaving;
    leaving.connectToHost(QHostAddress::LocalHost, f.server.port());
    QVERIFY(leaving.waitForConnected(10000));
    leaving.write(f.get("/count"));
    QVERIFY(leaving.waitForBytesWritten(10000));
    QVERIFY(waitUntil([&] { return formCalls == 1 || f.server.openConnections() == 1; }));
    leaving.abort();
  }
  QVERIFY(waitUntil([&] { return formCalls == 1 && f.server.openConnections() == 0; }));
  // The server goes on serving.
  RawClient next(f.server.port());
  next.send(f.get("/count"));
  const auto reply = next.next();
  QVERIFY(reply);
  QCOMPARE(reply->body, QByteArray("counted"));
  QCOMPARE(formCalls, 2);
}

void TestWebServer::closesSlowAndIdleConnections() {
  LocalWebServer::Limits limits;
  limits.requestTimeoutMs = 300;
  limits.idleTimeoutMs = 300;
  ServerFixture f(limits);
  QVERIFY(f.ok);

  RawClient silent(f.server.port());  // connects and sends nothing
  RawClient slow(f.server.port());    // sends half a request
  slow.send("POST /form HTTP/1.1\r\nHost: " + f.host() + "\r\nContent-Length: 10\r\n\r\nabc");
  RawClient idle(f.server.port());  // one request, then nothing
  idle.send(f.get("/files/a"));
  const auto served = idle.next();
  QVERIFY(served);
  QCOMPARE(served->status, 200);

  QVERIFY(silent.waitClosed());
  QVERIFY(silent.leftOver().isEmpty());
  const auto timedOut = slow.next();
  QVERIFY(timedOut);
  QCOMPARE(timedOut->status, 408);
  QVERIFY(slow.waitClosed());
  QVERIFY(idle.waitClosed());
  QVERIFY(waitUntil([&] { return f.server.openConnections() == 0; }));
}

void TestWebServer::letsGoOfAReaderThatStalls() {
  LocalWebServer::Limits limits;
  limits.idleTimeoutMs = 300;
  ServerFixture f(limits);
  QVERIFY(f.ok);
  // More than the kernel's socket buffers hold, to a client that stops reading at once.
  f.server.addHandler("/big", [](const WebRequest&, const QString&) {
    return WebResponse::text(QByteArray(64 * 1024 * 1024, 'b'), 200);
  });
  RawClient client(f.server.port());
  QVERIFY(client.isConnected());
  client.socket().setReadBufferSize(1024);
  client.send(f.get("/big"));
  QVERIFY(waitUntil([&] { return f.server.openConnections() == 1; }));
  QVERIFY(waitUntil([&] { return f.server.openConnections() == 0; }, 20000));
}

void TestWebServer::servesKeptAliveAndPipelinedRequestsInOrder() {
  ServerFixture f;
  QVERIFY(f.ok);
  RawClient client(f.server.port());
  QVERIFY(client.isConnected());
  // Three requests in one write: a body that runs into the next request, a HEAD and a GET.
  client.send("POST /form HTTP/1.1\r\nHost: " + f.host() + "\r\nContent-Length: 4\r\n\r\nabcd" +
              "HEAD /files/h HTTP/1.1\r\nHost: " + f.host() + "\r\n\r\n" + f.get("/files/g"));
  const auto first = client.next();
  QVERIFY(first);
  QCOMPARE(first->body, QByteArray("POST 4"));
  client.m_expectHeadOnly = 1;
  const auto head = client.next();
  QVERIFY(head);
  QCOMPARE(head->status, 200);
  QVERIFY(head->head.contains("Content-Length: 6"));
  client.m_expectHeadOnly = 0;
  const auto third = client.next();
  QVERIFY(third);
  QCOMPARE(third->body, QByteArray("file g"));
  QVERIFY(!client.isClosed());
  // "Connection: close" is honoured after the answer.
  client.send("GET /files/last HTTP/1.1\r\nHost: " + f.host() + "\r\nConnection: close\r\n\r\n");
  const auto last = client.next();
  QVERIFY(last);
  QCOMPARE(last->body, QByteArray("file last"));
  QVERIFY(client.waitClosed());
}

void TestWebServer::largeStoredObjectIsServedWhole() {
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(env.backend().storage());
  QByteArray bytes(24 * 1024 * 1024, Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 31) >> 3);
  QVERIFY(!storage->write("users/u/large.bin", bytes, "application/octet-stream"));
  QNetworkAccessManager network;
  QNetworkReply* reply =
      network.get(QNetworkRequest(QUrl(storage->publicUrl("users/u/large.bin"))));
  QVERIFY(waitUntil([reply] { return reply->isFinished(); }, 60000));
  QCOMPARE(reply->error(), QNetworkReply::NoError);
  QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(),
           QStringLiteral("application/octet-stream"));
  QVERIFY(reply->readAll() == bytes);
  reply->deleteLater();
}

QTEST_MAIN(TestWebServer)
#include "tst_web_server.moc"
