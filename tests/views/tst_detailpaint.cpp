#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>

#include "DetailFixture.h"
#include "platform/ImageDecoder.h"
#include "support/HeldThreadPool.h"
#include "views/common/ZoomableScrollImageView.h"

namespace {

// Paints until no picture is being made for the dialog and two grabs are alike.
bool settle(QWidget& widget) {
  QImage last;
  return waitUntil(
      [&] {
        if (platform::ImageDecoder::workPool()->activeThreadCount() > 0) return false;
        QCoreApplication::processEvents();
        const QImage now = widget.grab().toImage();
        const bool same = now == last;
        last = now;
        return same;
      },
      20000);
}

}  // namespace

// The detail at twice the pixels, where its shapes are tall enough for Qt to split their fills.
class TestDetailPaint : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(qApp->devicePixelRatio() == 2, "run at QT_SCALE_FACTOR=2");
  }

  // Qt cuts a fill of a translucent or antialiased shape taller than about a hundred device rows
  // into pieces for its global pool and has the paint wait for them: a scroll bar's handle, the
  // round chevron and its shadow, the capsule of actions, the sidebar's rule and outlines, the
  // spinner. With that pool held, the dialog still paints in every state a user meets: opened,
  // zoomed in until the scroll bars show, with four variations, the chevron shown under the
  // pointer, moved on to the next generation, waiting for its pictures, with a toast and with
  // the delete alert over it.
  void paintsWithoutQtsPool_data() {
    QTest::addColumn<QString>("state");
    QTest::newRow("opened") << "opened";
    QTest::newRow("zoomed in, with scroll bars") << "zoomed";
    QTest::newRow("four variations") << "four";
    QTest::newRow("the next chevron under the pointer") << "chevron";
    QTest::newRow("moved to the next generation") << "next";
    QTest::newRow("pictures still loading") << "loading";
    QTest::newRow("a toast") << "toast";
    QTest::newRow("the delete alert") << "alert";
  }
  void paintsWithoutQtsPool() {
    QFETCH(QString, state);
    DetailFixture f;
    QVERIFY(f.start());
    const QString older = f.generate(1, QStringLiteral("an older fox"));
    const QString four = f.generate(4, QStringLiteral("Four foxes"), "lumen-flash", {}, "1:1");
    const QString one = f.generate(1, QStringLiteral("A single fox under a very long sky"));
    QVERIFY(f.loadImages(one) && f.loadImages(four) && f.loadImages(older));
    if (state == QLatin1String("loading")) f.dropImages(one);
    f.open(state == QLatin1String("four") ? four : one);
    QVERIFY(f.dialog);
    QVERIFY(settle(*f.dialog));
    QWidget* painted = f.dialog;

    if (state == QLatin1String("zoomed")) {
      f.dialog->setZoomScale(3.0);
      auto* view = f.find<ZoomableScrollImageView>("imageView");
      QVERIFY(settle(*f.dialog));
      QVERIFY(view->verticalScrollBar()->isVisible());
    } else if (state == QLatin1String("chevron")) {
      QVERIFY(f.dialog->hasNextGeneration());
      auto* strip = f.find<QWidget>("nextStrip");
      auto* button = f.find<QAbstractButton>("nextButton");
      QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(strip->mapToGlobal(QPoint())));
      QCoreApplication::sendEvent(strip, &enter);
      auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
      QVERIFY(effect);
      QVERIFY(waitUntil([&] { return effect->opacity() == 1.0; }));
    } else if (state == QLatin1String("alert")) {
      f.dialog->confirmDelete();
      QVERIFY(f.dialog->deleteAlert());
      QVERIFY(QTest::qWaitForWindowExposed(f.dialog->deleteAlert()));
      painted = f.dialog->deleteAlert();
      QVERIFY(settle(*painted));
    }

    HeldThreadPool pictures;  // the copies asked for from here on wait; the dialog does not
    if (state == QLatin1String("next")) f.dialog->showNextGeneration();
    if (state == QLatin1String("toast")) f.dialog->presentToast(QStringLiteral("Copied URL"));
    QVERIFY2(grabBesideHeldGlobalPool(*painted), "the paint waited for Qt's pool");
  }
};

int main(int argc, char** argv) {
  // Where the window froze: at twice the pixels, every shape is twice as tall.
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication app(argc, argv);
  TestDetailPaint test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_detailpaint.moc"
