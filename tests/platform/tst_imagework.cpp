/*
 * Checks the app's own picture work against Qt's: conversions must match pixel for pixel, scales
 * within a small mean difference, and flattening and clipping at chosen pixels. Most tests are
 * tables, where a _data slot builds the sources, largely with one synthetic pattern, and the slot
 * of the same name runs a row. The other concern is Qt's global thread pool. One test reads the
 * priority of its threads after a lowered thread has scaled a picture, and the last runs
 * thumbnail, decoding, scaling and encoding work while that pool is held.
 */
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QMutex>
#include <QPainterPath>
#include <QThreadPool>
#include <QtTest>
#include <functional>
#include <thread>

#include "platform/BackgroundWork.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageWork.h"
#include "platform/WorkPools.h"
#include "services/HistoryDiskCache.h"
#include "services/ThumbnailMaker.h"
#include "support/HeldThreadPool.h"
#include "support/TestImages.h"

using Work = std::function<QImage()>;
// Test data columns are stored by metatype, so a std::function needs this before it can be a
// column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Work)

namespace {

// A picture with detail in every channel, so a conversion or a scale that goes wrong shows.
QImage pattern(QSize size, QImage::Format format = QImage::Format_ARGB32) {
  // Drawn in ARGB32 first, since only a 32-bit format lets each scan line be written as QRgb
  // values; the wanted format comes from the conversion at the end.
  QImage image(size, QImage::Format_ARGB32);
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // At x = 10, y = 3 this gives red 70, green 15, blue 39 and alpha 128 + (10 ^ 3) = 137. Alpha
    // stays within 128 to 255, so premultiplying never wipes out a colour.
    for (int x = 0; x < size.width(); ++x)
      line[x] = qRgba((x * 7) & 0xff, (y * 5) & 0xff, ((x + y) * 3) & 0xff, 128 + ((x ^ y) & 0x7f));
  }
  return image.convertToFormat(format);
}

// The mean difference per channel between two images of one size, in levels of 255.
double meanDifference(const QImage& a, const QImage& b) {
  // Both go to one unpremultiplied format, so a difference in storage alone does not count. The
  // loops take their bounds from the first image, so the caller must check that the sizes agree.
  const QImage x = a.convertToFormat(QImage::Format_ARGB32);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32);
  double sum = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col) {
      const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
      sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q)) +
             qAbs(qAlpha(p) - qAlpha(q));
    }
  // Four channels a pixel: if one channel of every pixel is off by 4 levels, the result is 1.
  return sum / (4.0 * x.width() * x.height());
}

// On Linux the nice value belongs to the thread, and PRIO_PROCESS accepts a kernel thread id as
// well as a process id.
int niceOf(pid_t thread) { return getpriority(PRIO_PROCESS, id_t(thread)); }

// The nice value of every thread of Qt's global pool, each found by one of as many pieces of
// work held together.
QList<int> qtPoolNices() {
  QThreadPool* pool = QThreadPool::globalInstance();
  const int threads = pool->maxThreadCount();
  // Each piece reports through the first semaphore and then waits on the second. No thread can
  // finish early and take a second piece, so each one is counted once.
  QSemaphore ran;
  QSemaphore leave;
  QMutex mutex;
  QList<int> nices;
  for (int i = 0; i < threads; ++i)
    pool->start([&] {
      {
        // The lock must end before the wait below: a thread holding it there would keep the others
        // from reporting, and nothing would ever be released.
        QMutexLocker locked(&mutex);
        // The kernel's thread id, which getpriority needs; the handle Qt gives for a thread is a
        // different thing.
        nices.append(niceOf(pid_t(syscall(SYS_gettid))));
      }
      ran.release();
      leave.acquire();
    });
  // Blocks until every piece has recorded its value; only then may any of them go.
  ran.acquire(threads);
  leave.release(threads);
  // The pieces use this function's locals by reference, so none may still run when it returns.
  pool->waitForDone();
  return nices;
}

}  // namespace

class TestImageWork : public QObject {
  Q_OBJECT
 private slots:
  // First, before any other test has Qt's pool make its threads: a lowered thread whose smooth
  // scale Qt splits over its global pool leaves every thread of that pool at the main thread's
  // priority, as the window's own split paints need them.
  void qtsPoolKeepsTheMainThreadsPriority() {
    QSize scaled;
    // A thread of its own, so that the lowered priority ends with it and the main thread keeps the
    // value used for comparison.
    std::thread lowered([&scaled] {
      platform::WorkPools::lowerThisThread();
      QImage large(3000, 2000, QImage::Format_RGB32);
      large.fill(Qt::red);
      // A new Linux thread starts with the nice value of the thread that creates it. Pool threads
      // first made during this scale would therefore be lowered too, if nothing had prevented it.
      scaled = large.scaled(1500, 1000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).size();
    });
    lowered.join();
    QCOMPARE(scaled, QSize(1500, 1000));
    // The main thread's kernel id equals the process id.
    const int main = niceOf(getpid());
    for (const int nice : qtPoolNices()) QCOMPARE(nice, main);
  }

  void conversionsMatchQts_data() {
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QImage::Format>("format");
    // An odd width makes row padding matter: 701 pixels of 24 bits take 2103 bytes, in a line of
    // 2104. A conversion that took rows as packed would drift by a byte a row.
    const QSize size(701, 503);
    QTest::newRow("24-bit to RGB32")
        << pattern(size, QImage::Format_RGB888) << QImage::Format_RGB32;
    QTest::newRow("ARGB32 to premultiplied")
        << pattern(size) << QImage::Format_ARGB32_Premultiplied;
    QTest::newRow("premultiplied to ARGB32")
        << pattern(size, QImage::Format_ARGB32_Premultiplied) << QImage::Format_ARGB32;
    QTest::newRow("RGBA8888 to premultiplied")
        << pattern(size, QImage::Format_RGBA8888) << QImage::Format_ARGB32_Premultiplied;
    QTest::newRow("grey to RGB32")
        << pattern(size, QImage::Format_Grayscale8) << QImage::Format_RGB32;
    QTest::newRow("indexed to ARGB32")
        << pattern(size, QImage::Format_Indexed8) << QImage::Format_ARGB32;
    // Many pixels but a single row, so there is nothing to divide by rows.
    QTest::newRow("one very wide row")
        << pattern(QSize(70000, 1), QImage::Format_RGB888) << QImage::Format_RGB32;
    QTest::newRow("small, left whole") << pattern(QSize(40, 30)) << QImage::Format_RGB32;
  }
  void conversionsMatchQts() {
    QFETCH(QImage, image);
    QFETCH(QImage::Format, format);
    // Not the default of 1, so a result that loses the ratio is caught.
    image.setDevicePixelRatio(2);
    const QImage ours = platform::ImageWork::converted(image, format);
    const QImage qts = image.convertToFormat(format);
    QCOMPARE(ours.format(), format);
    QCOMPARE(ours.devicePixelRatio(), 2.0);
    // Image equality covers size, format and pixels but not the device pixel ratio, hence the
    // check of its own above.
    QCOMPARE(ours, qts);
  }

  void scalesMatchQts_data() {
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("reduced") << pattern(QSize(2000, 1200), QImage::Format_RGB32) << QSize(500, 300)
                             << int(Qt::IgnoreAspectRatio) << QSize(500, 300);
    // The factors are about 2.22 across and 2.51 down, so the edges of output pixels fall inside
    // source pixels.
    QTest::newRow("reduced by an odd factor, with alpha")
        << pattern(QSize(1531, 977)) << QSize(691, 389) << int(Qt::IgnoreAspectRatio)
        << QSize(691, 389);
    // Fitting takes the smaller factor: 400/1600 = 0.25 against 400/1000 = 0.4, so 1000 rows
    // become 250.
    QTest::newRow("24-bit source")
        << pattern(QSize(1600, 1000), QImage::Format_RGB888) << QSize(400, 400)
        << int(Qt::KeepAspectRatio) << QSize(400, 250);
    // Expanding takes the larger factor: 300/1600 = 0.1875 against 300/1000 = 0.3, so 1600 columns
    // become 480 and the width overshoots the square.
    QTest::newRow("filling a square")
        << pattern(QSize(1600, 1000), QImage::Format_RGB32) << QSize(300, 300)
        << int(Qt::KeepAspectRatioByExpanding) << QSize(480, 300);
    // Hundreds of source pixels to each output pixel: the weights stay whole shares.
    QTest::newRow("reduced three hundred times")
        << pattern(QSize(9000, 1200), QImage::Format_RGB32) << QSize(30, 4)
        << int(Qt::IgnoreAspectRatio) << QSize(30, 4);
    // Each output pixel covers 300 columns, one of them white, so its average is 255/300, under
    // one level. A scaler that merely sampled the first column would give full white everywhere.
    QImage stripes(9000, 16, QImage::Format_RGB32);
    stripes.fill(Qt::black);
    for (int x = 0; x < stripes.width(); x += 300)
      for (int y = 0; y < stripes.height(); ++y) stripes.setPixel(x, y, qRgb(255, 255, 255));
    QTest::newRow("a bright line at the start of each three hundred")
        << stripes << QSize(30, 16) << int(Qt::IgnoreAspectRatio) << QSize(30, 16);
    QTest::newRow("enlarged") << pattern(QSize(500, 400), QImage::Format_RGB32) << QSize(1100, 900)
                              << int(Qt::IgnoreAspectRatio) << QSize(1100, 900);
    QTest::newRow("small, left to Qt") << pattern(QSize(300, 200)) << QSize(150, 100)
                                       << int(Qt::IgnoreAspectRatio) << QSize(150, 100);
  }
  // Close to what Qt's own smooth scaling gives (both average when reducing and interpolate when
  // enlarging; they round differently).
  void scalesMatchQts() {
    QFETCH(QImage, image);
    QFETCH(QSize, wanted);
    QFETCH(int, mode);
    QFETCH(QSize, expected);
    image.setDevicePixelRatio(2);
    const auto aspect = Qt::AspectRatioMode(mode);
    const QImage ours = platform::ImageWork::scaled(image, wanted, aspect);
    const QImage qts = image.scaled(wanted, aspect, Qt::SmoothTransformation);
    QCOMPARE(ours.size(), expected);
    QCOMPARE(qts.size(), expected);
    QCOMPARE(ours.devicePixelRatio(), 2.0);
    QCOMPARE(ours.hasAlphaChannel(), image.hasAlphaChannel());
    // The mean is taken only after both sizes are known to agree, as the helper requires.
    QVERIFY2(meanDifference(ours, qts) < 2.5,
             qPrintable(QString::number(meanDifference(ours, qts))));
  }

  void scalingKeepsNothingOrTheSame() {
    const QImage image = pattern(QSize(800, 600));
    QVERIFY(platform::ImageWork::scaled(QImage(), QSize(10, 10)).isNull());
    QVERIFY(platform::ImageWork::scaled(image, QSize(0, 10)).isNull());
    // An equal cache key means the result shares the source's pixels: asking for the present size
    // makes no copy.
    QCOMPARE(platform::ImageWork::scaled(image, image.size()).cacheKey(), image.cacheKey());
    // A very thin picture still gets at least a pixel each way.
    const QImage thin = platform::ImageWork::scaled(pattern(QSize(4000, 40)), QSize(400, 1));
    // Keeping the aspect ratio would have given 100 by 1, so this also shows that the default mode
    // stretches to the size asked for.
    QCOMPARE(thin.size(), QSize(400, 1));
  }

  void layingOverAndClipping() {
    QImage halfRed(400, 400, QImage::Format_ARGB32);
    halfRed.fill(QColor(255, 0, 0, 128));
    const QImage flat = platform::ImageWork::over(halfRed, qRgb(255, 255, 255));
    QCOMPARE(flat.format(), QImage::Format_RGB32);
    // Alpha 128 of 255 leaves about 0.498 of the white: green and blue come to 127, and red stays
    // 255. The tolerances allow for rounding.
    const QColor pink = flat.pixelColor(200, 200);
    QVERIFY(qAbs(pink.red() - 255) <= 1 && qAbs(pink.green() - 127) <= 2 &&
            qAbs(pink.blue() - 127) <= 2);

    QImage blue(400, 400, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, 400, 400), 60, 60);
    const QImage cut = platform::ImageWork::clipped(blue, rounded);
    QCOMPARE(cut.format(), QImage::Format_ARGB32_Premultiplied);
    // The corner lies about 84 pixels from the centre of its arc at (60, 60), well outside the
    // radius of 60.
    QCOMPARE(qAlpha(cut.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(cut.pixel(399, 399)), 0);
    QCOMPARE(cut.pixel(200, 200), qRgb(0, 0, 255));
    // The top edge is straight from x = 60 to 340, so its middle is fully covered and must not be
    // softened.
    QCOMPARE(cut.pixel(200, 0), qRgb(0, 0, 255));
    // The middle of this pixel is 42.5 from the arc's centre each way, about 60.1 in all, so the
    // curve runs through it.
    const int edge = qAlpha(cut.pixel(17, 17));  // on the curve: partly covered
    QVERIFY(edge > 0 && edge < 255);
  }

  void imageWorkLeavesQtsPoolFree_data() {
    QTest::addColumn<Work>("work");
    QTest::addColumn<QSize>("size");
    const QImage opaque = pattern(QSize(1500, 1000), QImage::Format_RGB32);
    const QImage alpha = pattern(QSize(1500, 1000));
    const QByteArray png = testimages::encoded(pattern(QSize(1600, 1200)), "PNG");
    const QByteArray jpeg = testimages::encoded(opaque.scaled(3000, 2000), "JPEG");
    const QByteArray oddJpeg = testimages::encoded(opaque.scaled(3001, 1999), "JPEG");
    const QImage deep = pattern(QSize(2000, 1500), QImage::Format_RGB888);
    // The rows run after this function has returned, so each piece of work captures its pictures
    // by value. The height of 666.7 is expected as 666.
    QTest::newRow("thumbnail of an opaque picture")
        << Work([=] { return ThumbnailMaker::makeThumbnail(opaque); }) << QSize(1000, 666);
    QTest::newRow("thumbnail of a picture with alpha")
        << Work([=] { return ThumbnailMaker::makeThumbnail(alpha); }) << QSize(1000, 666);
    QTest::newRow("thumbnail from PNG bytes")
        << Work([=] { return ThumbnailMaker::fromBytes(png).second; }) << QSize(1000, 750);
    QTest::newRow("thumbnail from JPEG bytes")
        << Work([=] { return ThumbnailMaker::thumbnailFromBytes(jpeg); }) << QSize(1000, 666);
    // The height of 291.75 is expected as 292 here: the decoder's sizes are rounded, where the
    // thumbnails above drop the fraction.
    QTest::newRow("PNG decoded at a card's side")
        << Work([=] { return platform::ImageDecoder::loadFitted(png, 389).image; })
        << QSize(389, 292);
    QTest::newRow("JPEG decoded at a card's side")
        << Work([=] { return platform::ImageDecoder::loadFitted(jpeg, 389).image; })
        << QSize(389, 259);
    QTest::newRow("odd-sized JPEG decoded at a card's side")
        << Work([=] { return platform::ImageDecoder::loadFitted(oddJpeg, 389).image; })
        << QSize(389, 259);
    QTest::newRow("thumbnail from odd-sized JPEG bytes")
        << Work([=] { return ThumbnailMaker::thumbnailFromBytes(oddJpeg); }) << QSize(999, 666);
    QTest::newRow("24-bit picture converted") << Work([=] {
      return platform::ImageWork::converted(deep, QImage::Format_ARGB32_Premultiplied);
    }) << QSize(2000, 1500);
    QTest::newRow("picture enlarged")
        << Work([=] { return platform::ImageWork::scaled(opaque, QSize(2000, 1400)); })
        << QSize(2000, 1400);
    QTest::newRow("thumbnail encoded for the disk cache") << Work([=] {
      const QImage thumbnail = ThumbnailMaker::makeThumbnail(alpha);
      // Reading the bytes back checks the encoding too: bytes that cannot be decoded give a null
      // image, whose size fails the row.
      return QImage::fromData(HistoryDiskCache::encode(thumbnail));
    }) << QSize(1000, 666);
  }
  // Qt's own painting waits on its global pool: with that pool busy, the app's picture work on
  // its own pool still ends, so none of it went there.
  void imageWorkLeavesQtsPoolFree() {
    QFETCH(Work, work);
    QFETCH(QSize, size);
    // Empty when the work did not end while the pool was held, so it must be checked before the
    // size is read.
    const std::optional<QImage> result = resultBesideHeldGlobalPool(this, work);
    QVERIFY2(result, "the work waited for Qt's global pool");
    QCOMPARE(result->size(), size);
  }
};

QTEST_MAIN(TestImageWork)
#include "tst_imagework.moc"
