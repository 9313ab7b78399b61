#include <QThreadPool>
#include <QtTest>

#include "platform/BackgroundWork.h"
#include "platform/ImageDecoder.h"
#include "support/HeldThreadPool.h"
#include "views/common/ThumbnailScaler.h"

using thumbnailscaler::Request;

class TestThumbnailScaler : public QObject {
  Q_OBJECT
 private slots:
  void inputThumbnailsLeaveQtsPoolFree_data() {
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("shape");
    QTest::addColumn<QSize>("pixels");
    QImage photo(3000, 2000, QImage::Format_RGB888);
    photo.fill(QColor(30, 120, 200));
    QImage withAlpha(1200, 1600, QImage::Format_ARGB32);
    withAlpha.fill(QColor(200, 40, 60, 160));
    QTest::newRow("rounded square of a photo")
        << photo << int(Request::Shape::roundedSquare) << QSize(200, 200);
    QTest::newRow("stretched picture with alpha")
        << withAlpha << int(Request::Shape::stretched) << QSize(450, 600);
  }
  // The input column's tiles are made on the app's picture pool while Qt's own pool, which the
  // window's painting waits on, is busy: they still end, so none of their work went there.
  void inputThumbnailsLeaveQtsPoolFree() {
    QFETCH(QImage, image);
    QFETCH(int, shape);
    QFETCH(QSize, pixels);
    const Request request{pixels, Request::Shape(shape), 24};
    const std::optional<QImage> scaled = resultBesideHeldGlobalPool(
        this, [image, request] { return thumbnailscaler::scaled(image, request); });
    QVERIFY2(scaled, "the scaling waited for Qt's global pool");
    const QImage& result = *scaled;
    QCOMPARE(result.size(), pixels);
    const QColor middle = result.pixelColor(pixels.width() / 2, pixels.height() / 2);
    const QColor source = image.pixelColor(image.width() / 2, image.height() / 2);
    QVERIFY(qAbs(middle.red() - source.red()) <= 2 && qAbs(middle.green() - source.green()) <= 2 &&
            qAbs(middle.blue() - source.blue()) <= 2 && qAbs(middle.alpha() - source.alpha()) <= 1);
    if (request.shape == Request::Shape::roundedSquare) {
      QCOMPARE(qAlpha(result.pixel(0, 0)), 0);
      QCOMPARE(qAlpha(result.pixel(pixels.width() / 2, 0)), 255);
    }
  }

  // A tile a view shows (a detail's variations, a result, an input) while the grids' look-ahead
  // holds every thread of the picture pool: it is made all the same, not after that work.
  void tilesComeWhileThePicturePoolIsBusy() {
    QImage photo(1600, 1200, QImage::Format_RGB32);
    photo.fill(QColor(40, 160, 90));
    const Request request{QSize(96, 96), Request::Shape::roundedSquare, 12};
    const HeldThreadPool lookAhead;
    QObject view;
    std::optional<QImage> tile;
    QVERIFY(!thumbnailscaler::thumbnail(photo, request, &view,
                                        [&](const QImage& made) { tile = made; }));
    QVERIFY(QTest::qWaitFor([&] { return tile.has_value(); }, 20000));
    QCOMPARE(tile->size(), request.pixels);
  }
};

QTEST_MAIN(TestThumbnailScaler)
#include "tst_thumbnailscaler.moc"
