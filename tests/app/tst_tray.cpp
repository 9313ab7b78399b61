#include <QApplication>
#include <QDBusConnection>
#include <QMainWindow>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>

#include "app/PictavoApp.h"
#include "support/TestEnvironment.h"
#include "support/XvfbChild.h"

namespace {

// A StatusNotifier watcher on the test's own session bus whose answers wait while it is held:
// it runs on a thread of its own, which a hold keeps busy, so a question to it waits there as a
// slow or stuck desktop service keeps its callers waiting. A hold ends by itself after a few
// seconds, so that a caller that waited gets on and the test can say so.
class HeldWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
 public:
  HeldWatcher() {
    m_thread.start();
    moveToThread(&m_thread);
  }
  ~HeldWatcher() override {
    release();
    if (m_bus.isConnected()) {
      m_bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
      m_bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
      QDBusConnection::disconnectFromBus(m_bus.name());
    }
    m_thread.quit();
    m_thread.wait();
    if (m_watchdog.joinable()) m_watchdog.join();
  }

  bool registerOnSessionBus() {
    m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                          QStringLiteral("pictavo-test-tray-watcher"));
    return m_bus.isConnected() &&
           m_bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                QDBusConnection::ExportAllProperties) &&
           m_bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
  }

  void hold() {
    m_holding = true;
    QMetaObject::invokeMethod(this, [this] { m_released.acquire(); });
    m_watchdog = std::thread([this] {
      if (!m_watchdogStop.tryAcquire(1, 5000)) release();
    });
  }
  void release() {
    if (!m_holding.exchange(false)) return;
    m_released.release();
    m_watchdogStop.release();
  }
  bool holding() const { return m_holding; }
  bool wasAsked() const { return m_asked; }

  // No host: the desktop shows no StatusNotifier items.
  bool isHostRegistered() const {
    m_asked = true;
    return false;
  }

 private:
  QThread m_thread;
  QDBusConnection m_bus{QString()};
  QSemaphore m_released;
  QSemaphore m_watchdogStop;
  std::thread m_watchdog;
  std::atomic<bool> m_holding = false;
  mutable std::atomic<bool> m_asked = false;
};

}  // namespace

// Whether the desktop has a tray is found without the window waiting for the desktop's
// services, under a real X display, where Qt itself asks the session bus.
class TrayTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // The watcher on the bus holds its answer: the window goes on answering meanwhile, and once
  // the answer (no host) comes, with no tray on the screen either, closing the window quits.
  void windowAnswersWhileTheTrayIsAsked() {
    XVFB_CHILD_OR_RETURN("PICTAVO_TRAY_CHILD", "windowAnswersWhileTheTrayIsAsked");
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    HeldWatcher watcher;
    QVERIFY(watcher.registerOnSessionBus());
    QApplication::setQuitOnLastWindowClosed(false);
    watcher.hold();
    PictavoApp app(env.context());
    app.start();
    QVERIFY(QTest::qWaitForWindowExposed(app.mainWindow()));
    int turns = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
    ticker.start(10);
    QVERIFY(QTest::qWaitFor([&] { return turns >= 20; }, 20000));
    QVERIFY2(watcher.holding(), "the window waited for the tray's question");
    watcher.release();
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::quitOnLastWindowClosed(), 20000);
    QVERIFY(watcher.wasAsked());
    QVERIFY(!app.trayIcon());
  }
};

QTEST_MAIN(TrayTest)
#include "tst_tray.moc"
