#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <functional>
#include <optional>

#include "platform/QtSplitWork.h"
#include "support/HeldThreadPool.h"

using Work = std::function<QImage()>;
Q_DECLARE_METATYPE(Work)

namespace {

// What Qt cuts into pieces for its pool: each well over its limits (about a hundred spans in one
// fill, 128 KiB in a conversion, 128 Ki pixels in a smooth scale).
QImage canvas() {
  QImage image(400, 900, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  return image;
}

QImage handle() {
  QImage image = canvas();
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 70));
  painter.drawRoundedRect(QRectF(4, 4, 12, 800), 6, 6);
  return image;
}

QImage circle() {
  QImage image = canvas();
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0, 0, 0, 40), 2));
  painter.setBrush(QColor(255, 255, 255, 204));
  painter.drawEllipse(QRectF(10, 10, 300, 300));
  return image;
}

QImage rule() {
  QImage image = canvas();
  QPainter painter(&image);
  painter.fillRect(QRectF(100, 0, 2, 900), QColor(0, 0, 0, 25));
  return image;
}

QImage photo() {
  QImage image(1200, 900, QImage::Format_ARGB32);
  image.fill(QColor(200, 80, 40, 180));
  return image;
}

}  // namespace

class TestQtSplitWork : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QVERIFY2(platform::QtSplitWork::isInPlace(), "Qt's Gui reaches Qt's own"); }

  // With Qt's global pool held, what Qt would cut into pieces for it still ends on the main
  // thread, alike to the same work done with the pool free.
  void mainThreadsSplitWorkRunsThere_data() { splitWork(); }
  void mainThreadsSplitWorkRunsThere() {
    QFETCH(Work, work);
    const QImage expected = work();
    const std::optional<QImage> result = paintBesideHeldGlobalPool(work);
    QVERIFY2(result, "the work waited for Qt's pool");
    QCOMPARE(*result, expected);
  }

  // The same on one of the app's workers, which sit below the main thread: their pieces run
  // there, at that priority, never raised on Qt's pool nor waiting for it.
  void workersSplitWorkRunsThere_data() { splitWork(); }
  void workersSplitWorkRunsThere() {
    QFETCH(Work, work);
    const QImage expected = work();
    QObject context;
    const std::optional<QImage> result = resultBesideHeldGlobalPool(&context, work);
    QVERIFY2(result, "the work waited for Qt's pool");
    QCOMPARE(*result, expected);
  }

  // The app's own hand-over to Qt's pool from the main thread stays a hand-over: it runs on a
  // thread of the pool, later, so a caller that goes on meanwhile never finds it done inline.
  void othersStillGoToThePool() {
    QThread* ranOn = nullptr;
    QSemaphore ran;
    QThreadPool::globalInstance()->start([&] {
      ranOn = QThread::currentThread();
      ran.release();
    });
    QVERIFY(ran.tryAcquire(1, 20000));
    QVERIFY(ranOn != QThread::currentThread());
  }

 private:
  static void splitWork() {
    QTest::addColumn<Work>("work");
    QTest::newRow("a translucent antialiased handle") << Work(handle);
    QTest::newRow("an outlined translucent circle") << Work(circle);
    QTest::newRow("a translucent rule along a column") << Work(rule);
    QTest::newRow("a large picture converted")
        << Work([] { return photo().convertToFormat(QImage::Format_RGB888); });
    QTest::newRow("a large picture smooth-scaled") << Work(
        [] { return photo().scaled(700, 500, Qt::IgnoreAspectRatio, Qt::SmoothTransformation); });
  }
};

QTEST_MAIN(TestQtSplitWork)
#include "tst_qtsplitwork.moc"
