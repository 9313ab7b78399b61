#include <QTest>
#include <QUrl>

#include "platform/Browser.h"

// What the log may show of an address: every logged address goes through this one rule.
class TestBrowser : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void loggableAddress_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("logged");
    QTest::newRow("output image: path names the user")
        << "http://127.0.0.1:8123/storage/b/users/u-42/generations/g-7/output_0.jpeg"
        << "http://127.0.0.1:8123";
    QTest::newRow("query, user info and fragment")
        << "https://ada:hunter2@cdn.example.com/a.png?token=secret#top"
        << "https://cdn.example.com";
    QTest::newRow("no port") << "https://cdn.example.com/x"
                             << "https://cdn.example.com";
    QTest::newRow("app link") << "pictavo://auth?token=secret"
                              << "pictavo://auth";
    QTest::newRow("no scheme") << "just/a/path"
                               << "nil";
    QTest::newRow("empty") << ""
                           << "nil";
  }
  void loggableAddress() {
    QFETCH(QString, address);
    QFETCH(QString, logged);
    QCOMPARE(platform::Browser::loggableAddress(QUrl(address)), logged);
  }

  // An error text that quotes the address, in any of its written forms, quotes only the host.
  void withLoggableAddress_data() {
    QTest::addColumn<QString>("form");
    const QUrl url("http://ada:pw@127.0.0.1:9/users/u-1/a b.png?token=secret");
    QTest::newRow("full") << url.toString();
    QTest::newRow("display") << url.toDisplayString();
    QTest::newRow("encoded") << QString::fromUtf8(url.toEncoded());
  }
  void withLoggableAddress() {
    QFETCH(QString, form);
    const QUrl url("http://ada:pw@127.0.0.1:9/users/u-1/a b.png?token=secret");
    QCOMPARE(platform::Browser::withLoggableAddress("Error transferring " + form + " - 404", url),
             QStringLiteral("Error transferring http://127.0.0.1:9 - 404"));
  }
};

QTEST_GUILESS_MAIN(TestBrowser)
#include "tst_browser.moc"
