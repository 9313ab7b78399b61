/*
 * Stores objects through the local backend and fetches them back over HTTP from the address it
 * serves. Each test builds its own TestEnvironment, so objects do not carry over between rows.
 * Uploads go through the asynchronous putData(), while the path tests use write(), read() and
 * serve() of LocalObjectStorage directly to see the exact status or error code.
 */
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

#include "localbackend/LocalObjectStorage.h"
#include "support/TestEnvironment.h"

class TestStorage : public QObject {
  Q_OBJECT
 private slots:
  void uploadsAreServedWithTheirContentType();
  void unknownAndEscapingPathsAre404_data();
  void unknownAndEscapingPathsAre404();
  void unsafeObjectPathsAreRefused_data();
  void unsafeObjectPathsAreRefused();

 private:
  struct Answer {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
  };
  // Blocks until the reply has finished. If no HTTP response arrives, the status attribute is
  // missing and toInt() makes it 0, which matches none of the expected codes.
  static Answer get(const QUrl& url) {
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(url));
    waitUntil([&] { return reply->isFinished(); });
    Answer a{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
             reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->readAll()};
    reply->deleteLater();
    return a;
  }
};

void TestStorage::uploadsAreServedWithTheirContentType() {
  TestEnvironment env;
  QVERIFY2(env.isReady(), qPrintable(env.errorText()));
  backend::ObjectStorage* storage = env.backend().storage();
  QVERIFY(storage);
  QVERIFY(storage->publicPrefix().startsWith(env.backend().siteBaseUrl().toString()));
  // The outer optional tells whether the callback has run, the inner one carries its error. So
  // !done means no answer yet, and !*done means an answer without an error.
  std::optional<std::optional<backend::Error>> done;
  QObject context;
  storage->putData("users/u/temp_inputs/42_0.jpeg", "jpeg bytes", "image/jpeg", &context,
                   [&](const auto& e) { done = e; });
  QVERIFY(!done);  // answers come later, like a hosted client's
  QVERIFY(waitUntil([&] { return done.has_value(); }));
  QVERIFY(!*done);
  const Answer a =
      get(QUrl(storage->publicPrefix() + storage->bucket() + "/users/u/temp_inputs/42_0.jpeg"));
  QCOMPARE(a.status, 200);
  QCOMPARE(a.contentType, QByteArray("image/jpeg"));
  QCOMPARE(a.body, QByteArray("jpeg bytes"));

  // A caller that has gone by the time the write lands hears nothing; the object is kept.
  auto* gone = new QObject;
  bool called = false;
  storage->putData("users/u/temp_inputs/43_0.png", "png bytes", "image/png", gone,
                   [&](const auto&) { called = true; });
  // Deleted before the event loop runs again, so the upload's answer is still pending at this
  // point.
  delete gone;
  auto* local = dynamic_cast<localbackend::LocalObjectStorage*>(storage);
  // With no callback to wait for, the test polls the storage itself until the object can be read.
  QVERIFY(waitUntil([&] { return local->read("users/u/temp_inputs/43_0.png").has_value(); }));
  // Gives an answer that was queued by mistake the chance to arrive before the check.
  QCoreApplication::processEvents();
  QVERIFY(!called);
}

void TestStorage::unknownAndEscapingPathsAre404_data() {
  // BUCKET is a placeholder, since the bucket's name is known only once the test has a storage to
  // ask.
  QTest::addColumn<QString>("subPath");
  QTest::newRow("unknown object") << "BUCKET/users/u/none.png";
  QTest::newRow("other bucket") << "elsewhere/users/u/a.png";
  QTest::newRow("bucket only") << "BUCKET/";
  QTest::newRow("parent segments") << "BUCKET/../../documents.sqlite";
  // %2e is a percent-encoded dot, so this row is the one above in another spelling.
  QTest::newRow("encoded parent") << "BUCKET/%2e%2e/%2e%2e/documents.sqlite";
  QTest::newRow("the types folder") << "BUCKET/../types/users/u/a.png";
  QTest::newRow("empty segment") << "BUCKET/users//u/a.png";
}

void TestStorage::unknownAndEscapingPathsAre404() {
  QFETCH(QString, subPath);
  TestEnvironment env;
  QVERIFY(env.isReady());
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(env.backend().storage());
  // A real object makes the near misses meaningful: the rows ending in a.png must fail although
  // users/u/a.png exists.
  QVERIFY(!storage->write("users/u/a.png", "png", "image/png"));
  subPath.replace("BUCKET", storage->bucket());
  // Asked directly and then over HTTP, because the URL and server code in between may treat the
  // path differently.
  QCOMPARE(storage->serve(subPath).status, 404);
  const Answer a = get(QUrl(storage->publicPrefix() + subPath));
  QCOMPARE(a.status, 404);
}

void TestStorage::unsafeObjectPathsAreRefused_data() {
  QTest::addColumn<QString>("path");
  QTest::newRow("empty") << "";
  QTest::newRow("parent") << "users/../../x";
  QTest::newRow("dot") << "users/./x";
  QTest::newRow("leading slash") << "/users/x";
  // The path is users\..\x, where the backslash is a separator on Windows.
  QTest::newRow("backslash") << "users\\..\\x";
}

void TestStorage::unsafeObjectPathsAreRefused() {
  QFETCH(QString, path);
  TestEnvironment env;
  QVERIFY(env.isReady());
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(env.backend().storage());
  const auto error = storage->write(path, "x", "image/png");
  QVERIFY(error);
  QCOMPARE(error->code, QString("invalid-argument"));
  // A refused path must be unreadable too, not just unwritable.
  QVERIFY(!storage->read(path));
}

QTEST_MAIN(TestStorage)
#include "tst_storage.moc"
