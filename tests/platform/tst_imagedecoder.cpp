#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/FileWriter.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"
#include "platform/WorkPools.h"
#include "support/TestImages.h"

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
  return path;
}

bool near(QColor a, QColor b) {
  return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 &&
         qAbs(a.blue() - b.blue()) < 24;
}

}  // namespace

class TestImageDecoder : public QObject {
  Q_OBJECT
 private slots:
  void readsHeicFilesAndBytes() {
    QImage source(64, 48, QImage::Format_RGB32);
    source.fill(QColor(200, 40, 60));
    const QByteArray heic = testimages::heicBytes(source);
    if (heic.isEmpty()) QSKIP("libheif has no HEVC encoder here to make a HEIC file");
    // Qt reads no HEIC here: without our reader the file would be refused.
    QVERIFY(ImageFetcher::decode(heic).isNull());

    const QImage fromBytes = platform::ImageDecoder::decode(heic);
    QCOMPARE(fromBytes.size(), QSize(64, 48));
    QVERIFY(near(fromBytes.pixelColor(32, 24), QColor(200, 40, 60)));

    QTemporaryDir dir;
    const QString path = writeFile(dir, "photo.heic", heic);
    QVERIFY(!path.isEmpty());
    const QImage fromFile = platform::ImageDecoder::readFile(path);
    QCOMPARE(fromFile.size(), QSize(64, 48));
    QVERIFY(near(fromFile.pixelColor(5, 5), QColor(200, 40, 60)));
  }

  // Without libheif a HEIC file is refused with the reason logged, other images still read, and
  // the reader works again once the library is there.
  void refusesHeicWithoutLibheif() {
    QImage source(32, 32, QImage::Format_RGB32);
    source.fill(QColor(20, 160, 90));
    const QByteArray heic = testimages::heicBytes(source);
    if (heic.isEmpty()) QSKIP("libheif has no HEVC encoder here to make a HEIC file");
    QTemporaryDir dir;
    const QString path = writeFile(dir, "photo.heic", heic);
    const QString png = writeFile(dir, "plain.png", testimages::encoded(source, "PNG"));
    QVERIFY(!path.isEmpty() && !png.isEmpty());

    platform::ImageDecoder::setHeifLibrary(dir.filePath("libheif-not-here.so.1"));
    pictavo::LogCapture log;
    QVERIFY(platform::ImageDecoder::decode(heic).isNull());
    QVERIFY(platform::ImageDecoder::readFile(path).isNull());
    QCOMPARE(log.startingWith("❌ Cannot read HEIC images").size(), 2);
    QCOMPARE(platform::ImageDecoder::readFile(png).size(), QSize(32, 32));
    // A file of another ISO media kind is no HEIC: refused without that reason.
    log.clear();
    const QByteArray mp4 = QByteArray("\0\0\0\x14", 4) + "ftypisom" + QByteArray(4, '\0') + "mp41";
    QVERIFY(platform::ImageDecoder::decode(mp4).isNull());
    QVERIFY(log.startingWith("❌ Cannot read HEIC images").isEmpty());

    platform::ImageDecoder::setHeifLibrary({});
    QCOMPARE(platform::ImageDecoder::readFile(path).size(), QSize(32, 32));
  }

  void refusesWhatIsNoImageOrTooLarge_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("tooLarge");
    QTest::newRow("text") << QByteArray("just some notes\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("HEIC header without an image") << QByteArray(
                                                         "\0\0\0\x18"
                                                         "ftypheic\0\0\0\0mif1heic",
                                                         24)
                                                  << false;
    QTest::newRow("over the budget") << testimages::oversizedPng() << true;
  }
  void refusesWhatIsNoImageOrTooLarge() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, tooLarge);
    const auto fromBytes = platform::ImageDecoder::load(bytes);
    QVERIFY(fromBytes.image.isNull());
    QCOMPARE(fromBytes.tooLarge(), tooLarge);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "input.png", bytes);
    QVERIFY(!path.isEmpty());
    const auto fromFile = platform::ImageDecoder::loadFile(path);
    QVERIFY(fromFile.image.isNull());
    QCOMPARE(fromFile.tooLarge(), tooLarge);
    if (tooLarge) QCOMPARE(fromFile.size, QSize(16500, 16500));
  }

  // The oversized fixture is a well-formed PNG: its size is read, only its size refuses it.
  void oversizedFixtureIsAPng() {
    QBuffer buffer;
    buffer.setData(testimages::oversizedPng());
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer);
    QVERIFY(reader.canRead());
    QCOMPARE(reader.size(), QSize(16500, 16500));
    QVERIFY(platform::ImageDecoder::budgetBytes(reader.size()) >
            platform::ImageDecoder::kByteBudget);
  }

  // One budget for every format, checked from the header: under and at it an image loads,
  // over it the image is refused as too large (not as unreadable). Deeper formats, and HEIC
  // with libheif's copies, count more a pixel.
  void budget_data() {
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("wide");  // 16 bits a channel
    QTest::addColumn<bool>("loads");
    for (const QByteArray& format : {QByteArray("PNG"), QByteArray("JPEG")}) {
      QTest::addRow("%s under", format.constData()) << format << QSize(48, 48) << false << true;
      QTest::addRow("%s at", format.constData()) << format << QSize(64, 64) << false << true;
      QTest::addRow("%s over", format.constData()) << format << QSize(66, 64) << false << false;
    }
    QTest::newRow("HEIC under") << QByteArray("HEIC") << QSize(32, 32) << false << true;
    QTest::newRow("HEIC at") << QByteArray("HEIC") << QSize(64, 32) << false << true;
    QTest::newRow("HEIC over") << QByteArray("HEIC") << QSize(64, 34) << false << false;
    QTest::newRow("16-bit PNG at") << QByteArray("PNG") << QSize(64, 32) << true << true;
    QTest::newRow("16-bit PNG over") << QByteArray("PNG") << QSize(64, 34) << true << false;
  }
  void budget() {
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);
    QFETCH(bool, wide);
    QFETCH(bool, loads);
    QImage source(size, wide ? QImage::Format_RGBA64 : QImage::Format_RGB32);
    source.fill(QColor(30, 160, 90));
    const QByteArray bytes = format == "HEIC" ? testimages::heicBytes(source)
                                              : testimages::encoded(source, format.constData());
    if (bytes.isEmpty()) QSKIP("libheif has no HEVC encoder here to make a HEIC file");
    platform::ImageDecoder::setByteBudgetForTest(64 * 64 * 4);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "input." + format.toLower(), bytes);
    const auto fromBytes = platform::ImageDecoder::load(bytes);
    const auto fromFile = platform::ImageDecoder::loadFile(path);
    platform::ImageDecoder::setByteBudgetForTest(0);
    for (const auto& result : {fromBytes, fromFile}) {
      QCOMPARE(result.ok(), loads);
      QCOMPARE(result.tooLarge(), !loads);
      QCOMPARE(result.size, size);
      QCOMPARE(result.image.isNull(), !loads);
      if (loads) QVERIFY(near(result.image.pixelColor(size.width() / 2, 10), QColor(30, 160, 90)));
    }
  }

  // A 35 MP camera photo is over Qt's own default allocation limit (128 MB at 4 bytes a pixel)
  // but within the budget: Qt's limit follows the budget, so the photo loads.
  void cameraPhotoLoads() {
    QImage photo(7000, 5000, QImage::Format_RGB32);
    photo.fill(QColor(90, 120, 200));
    const QByteArray jpeg = testimages::encoded(photo, "JPEG");
    photo = QImage();
    const auto result = platform::ImageDecoder::load(jpeg);
    QVERIFY(result.ok());
    QCOMPARE(result.image.size(), QSize(7000, 5000));
    QVERIFY(near(result.image.pixelColor(3500, 2500), QColor(90, 120, 200)));
  }

  // A decoded HEIC wraps libheif's own pixels; one released only as the process exits, after
  // the reader's own statics have gone, must still find the library it came from.
  void aHeicImageReleasedAtExitFindsItsLibrary() {
    QImage source(40, 30, QImage::Format_RGB32);
    source.fill(QColor(30, 90, 200));
    const QByteArray heic = testimages::heicBytes(source);
    if (heic.isEmpty()) QSKIP("libheif has no HEVC encoder here to make a HEIC file");
    QTemporaryDir dir;
    const QString path = writeFile(dir, "photo.heic", heic);
    QVERIFY(!path.isEmpty());
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--keep-until-exit", path});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
  }

  // The app's end, while picture work holds every turn of the processors (a small machine has
  // one): data work that waits for a turn still runs to its end, and the end does not wait for
  // the picture work. First of the exit tests: from the end on, no work waits for a turn.
  void exitNeverWaitsBehindPictureWorkHoldingTheTurns() {
    const int turns = platform::WorkPools::processorTurns();
    QThreadPool pictures;  // left running: the end does not know it
    pictures.setMaxThreadCount(turns);
    auto release = std::make_shared<QSemaphore>();
    auto holding = std::make_shared<QSemaphore>();
    for (int i = 0; i < turns; ++i)
      platform::WorkPools::start(&pictures, [release, holding] {
        holding->release();
        release->acquire();
      });
    QVERIFY(holding->tryAcquire(turns, 30000));
    auto cleaned = std::make_shared<std::atomic<bool>>(false);
    platform::WorkPools::start(platform::WorkPools::files(), [cleaned] { cleaned->store(true); });
    QTRY_COMPARE_WITH_TIMEOUT(platform::WorkPools::waitingForTurns(), 1, 30000);
    // Lets the pictures go if the end waits for them, so a failure ends.
    std::atomic<bool> ended{false};
    std::atomic<bool> waited{false};
    std::thread watchdog([&] {
      for (int k = 0; k < 1000 && !ended.load(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (ended.load()) return;
      waited.store(true);
      release->release(turns);
    });
    platform::WorkPools::finishForExit();
    ended.store(true);
    watchdog.join();
    QVERIFY(!waited.load());
    QVERIFY(cleaned->load());
    release->release(turns);
    pictures.waitForDone();
  }

  void exitDropsPictureWorkAndFinishesDataWork_data() {
    QTest::addColumn<bool>("decoding");  // a picture job still runs when the app ends
    QTest::newRow("a decode still running") << true;
    QTest::newRow("the picture pool idle") << false;
  }

  // The app's end: a write of the user's data, queued behind a busy pool of its own, runs to its
  // end first; the picture work queued is dropped, and a decode still running is not waited for,
  // which the answer says (the process must then leave without tearing down its statics).
  void exitDropsPictureWorkAndFinishesDataWork() {
    QFETCH(bool, decoding);
    QThreadPool* pictures = platform::ImageDecoder::workPool();
    auto release = std::make_shared<QSemaphore>();
    auto started = std::make_shared<QSemaphore>();
    auto queuedPictureRan = std::make_shared<std::atomic<bool>>(false);
    if (decoding) {
      for (int i = 0; i < pictures->maxThreadCount(); ++i)
        pictures->start([release, started] {
          started->release();
          release->acquire();
        });
      QVERIFY(started->tryAcquire(pictures->maxThreadCount(), 30000));
      pictures->start([queuedPictureRan] { queuedPictureRan->store(true); });
    }
    // Writes that take a while, the second one queued behind the first.
    auto writesDone = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 3; ++i)
      platform::fileWritePool()->start([writesDone] {
        QThread::msleep(100);
        writesDone->fetch_add(1);
      });

    QCOMPARE(platform::WorkPools::finishForExit(), !decoding);
    QCOMPARE(writesDone->load(), 3);
    if (decoding) {
      release->release(pictures->maxThreadCount());
      QVERIFY(pictures->waitForDone(30000));
      QVERIFY(!queuedPictureRan->load());
      delete pictures;  // left to the process's end by finishForExit
    }
    // Pools asked for afterwards are made again and work.
    auto ranAfter = std::make_shared<std::atomic<bool>>(false);
    platform::ImageDecoder::workPool()->start([ranAfter] { ranAfter->store(true); });
    QTRY_VERIFY_WITH_TIMEOUT(ranAfter->load(), 30000);
  }

  void readsOrdinaryFilesAndKnowsTheirSuffixes() {
    QTemporaryDir dir;
    const QString path = writeFile(
        dir, "plain.jpg", testimages::encoded(QImage(10, 6, QImage::Format_RGB32), "JPEG"));
    QCOMPARE(platform::ImageDecoder::readFile(path).size(), QSize(10, 6));
    QVERIFY(platform::ImageDecoder::readFile(dir.filePath("missing.png")).isNull());

    const QString filter = platform::ImageDecoder::nameFilter();
    QVERIFY(filter.startsWith("Images ("));
    for (const char* suffix : {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.tiff", "*.heic"})
      QVERIFY2(filter.contains(QLatin1String(suffix)), suffix);
  }
};

namespace {

// Holds a decoded HEIC in a static made before the decoder's first use, so that it is released
// after everything the decoder made, at the very end of the process.
int keepUntilExit(const QString& path) {
  static QImage kept;
  kept = platform::ImageDecoder::readFile(path);
  return kept.size() == QSize(40, 30) ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  if (arguments.size() == 3 && arguments[1] == "--keep-until-exit")
    return keepUntilExit(arguments[2]);
  TestImageDecoder test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}

#include "tst_imagedecoder.moc"
