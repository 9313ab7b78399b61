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
#include "support/TestImages.h"
#include "views/common/ZoomableScrollImageView.h"
#include "views/history/DetailThumbnail.h"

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

  // The History tab makes its detail on the first click and shows it again for the next. Either
  // way the copy of its picture and its variation tiles are asked for as it is given the
  // generation, laid out while hidden, so they are made while its window maps: its first paint
  // shows the picture smoothly scaled, not a stand-in enlarged by nearest pixels, and every tile
  // with its picture, not coming in one by one after it.
  void opensWithItsPicturesIn_data() {
    QTest::addColumn<bool>("again");
    QTest::newRow("made on the click") << false;
    QTest::newRow("shown again") << true;
  }
  void opensWithItsPicturesIn() {
    QFETCH(bool, again);
    DetailFixture f;
    QVERIFY(f.start());
    const QString one = f.generate(1, QStringLiteral("A single fox"));
    const QString four = f.generate(4, QStringLiteral("Four foxes"), "lumen-flash", {}, "1:1");
    QVERIFY(f.loadImages(one) && f.loadImages(four));
    // The listing's own loads over, so that none lands after these pictures and replaces them.
    QVERIFY(waitUntil([] { return HistoryService::shared().runningLoads() == 0; }));
    QVERIFY(waitForPictureWork());
    // Pictures whose smooth scale tells itself apart from any stand-in.
    HistoryService::shared().cacheImages(QList<QImage>(4, testimages::columns(QSize(701, 701))),
                                         four);
    if (again) {
      f.open(one);
      QVERIFY(settle(*f.dialog));
      f.dialog->reject();
      f.dialog->present(four);
    } else {
      f.dialog = new GenerationDetailView(*f.workspace, four, &f.window);
    }
    QVERIFY(waitForPictureWork());
    HeldThreadPool pictures(platform::WorkPools::shownPool());  // nothing more is made from here
    f.dialog->open();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog));
    auto* view = f.find<ZoomableScrollImageView>("imageView");
    const bool smooth = testimages::showsSmoothColumns(view->viewport()->grab().toImage());
    QStringList bare;
    for (int i = 0; i < 4; ++i) {
      auto* tile = f.find<DetailThumbnail>(qPrintable(QStringLiteral("variation%1").arg(i)));
      QVERIFY(tile);
      if (tile->shownPicture().isNull()) bare << tile->objectName();
    }
    QVERIFY2(smooth, "the picture's first paint was a stand-in");
    QVERIFY2(bare.isEmpty(), qPrintable(QStringLiteral("without a picture: ") + bare.join(", ")));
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
