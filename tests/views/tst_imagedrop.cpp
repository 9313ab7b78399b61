#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImageReader>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

#include "DropFixture.h"
#include "platform/Log.h"
#include "support/HeldThreadPool.h"
#include "support/TestEnvironment.h"
#include "views/generate/ImageDropView.h"

using dropfixture::dropOn;
using dropfixture::enter;
using dropfixture::solid;
using pictavo::LogCapture;
using testimages::encoded;

namespace {

// What one drop view reported.
struct Probe {
  QList<QList<QImage>> deliveries;
  QList<bool> loading;
  QList<bool> dragging;
  QStringList failures;  // the toast texts

  explicit Probe(ImageDropView& view) {
    view.setOnLoadFailed([this](const QString& message) { failures << message; });
    view.setOnImagesDropped([this](const QList<InputImage>& images) {
      deliveries << InputImage::shownPictures(images);
    });
    view.setOnLoadingChanged([this](bool on) { loading << on; });
    view.setOnDraggingChanged([this](bool on) { dragging << on; });
  }
};

QColor firstPixel(const QImage& image) { return image.pixelColor(0, 0); }

// Files in a temporary folder: two pictures, a text file, a picture too large to decode.
struct Files {
  QTemporaryDir dir;
  QString red, blue, notes, huge;
  Files() {
    red = dir.filePath("red.png");
    blue = dir.filePath("blue.jpg");
    notes = dir.filePath("notes.txt");
    huge = dir.filePath("huge.png");
    dropfixture::writeFile(red, encoded(solid(Qt::red)));
    dropfixture::writeFile(blue, encoded(solid(Qt::blue), "JPEG"));
    dropfixture::writeFile(notes, "just words");
    dropfixture::writeFile(huge, dropfixture::oversizedPng());
  }
  static QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }
};

}  // namespace

class ImageDropTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  // Files come in the drag's order; what is no readable picture, or too large, is skipped.
  void localFiles() {
    Files files;
    // The large file is a well-formed picture: only its size keeps it out.
    QCOMPARE(QImageReader(files.huge).size(), QSize(20000, 20000));
    ImageDropView view;
    Probe probe(view);
    LogCapture log;
    QMimeData mime;
    mime.setUrls({Files::url(files.red), Files::url(files.notes), Files::url(files.huge),
                  Files::url(files.blue)});
    QVERIFY(dropOn(&view, &mime));
    QVERIFY(probe.deliveries.isEmpty());  // handed over from the event loop
    QVERIFY(waitUntil([&] { return probe.deliveries.size() == 1; }));
    const QList<QImage> images = probe.deliveries.first();
    QCOMPARE(images.size(), 2);
    QCOMPARE(firstPixel(images[0]), QColor(Qt::red));
    QVERIFY(firstPixel(images[1]).blue() > 200);
    QCOMPARE(probe.dragging, (QList<bool>{true, false}));
    QVERIFY(probe.loading.isEmpty());
    QVERIFY(log.contains("🎯 AppKit drag entered"));
    QVERIFY(log.contains("📦 AppKit performDragOperation"));
    QVERIFY(log.contains("📁 Got 4 URL(s) from pasteboard"));
    QCOMPARE(log.startingWith("✅ Local image loaded: "),
             (QStringList{"✅ Local image loaded: red.png", "✅ Local image loaded: blue.jpg"}));
    QVERIFY(log.contains("✅ Loaded 2 image(s) from file URLs"));
    // The picture over the budget is refused before it is decoded, and the user is told.
    QCOMPARE(probe.failures, QStringList{"Failed to load image from file"});
    QVERIFY(log.contains("❌ Image too large: 20000×20000 pixels, more than 512 MB once decoded"));
  }

  // The drop's own handling never decodes: with the thread pool held, nothing arrives however
  // long the event loop runs; once the pool is free, the images come.
  void dropDecodesOffTheMainThread_data() {
    QTest::addColumn<bool>("asFile");
    QTest::newRow("file") << true;
    QTest::newRow("image data") << false;
  }
  void dropDecodesOffTheMainThread() {
    QFETCH(bool, asFile);
    Files files;
    ImageDropView view;
    Probe probe(view);
    HeldThreadPool pool;
    QMimeData mime;
    if (asFile)
      mime.setUrls({Files::url(files.red)});
    else
      mime.setData("image/png", encoded(solid(Qt::red)));
    const bool taken = dropOn(&view, &mime);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    const qsizetype whileHeld = probe.deliveries.size();
    pool.release();
    QVERIFY(taken);
    QCOMPARE(whileHeld, 0);
    QVERIFY(waitUntil([&] { return probe.deliveries.size() == 1; }));
    QCOMPARE(firstPixel(probe.deliveries.first().first()), QColor(Qt::red));
  }

  // Dropped image data over the budget is refused with the toast, like a file.
  void dataOverTheBudget() {
    ImageDropView view;
    Probe probe(view);
    LogCapture log;
    QMimeData mime;
    mime.setData("image/png", dropfixture::oversizedPng());
    QVERIFY(dropOn(&view, &mime));
    QVERIFY(waitUntil([&] { return log.contains("❌ No compatible image found"); }));
    QCOMPARE(probe.failures, QStringList{"Failed to load image from file"});
    QVERIFY(probe.deliveries.isEmpty());
  }

  // Non-picture files fall through to the data; with none, nothing comes. Files are read off
  // the main thread, so the drop is taken either way.
  void nonImageFilesFallThrough() {
    Files files;
    ImageDropView view;
    Probe probe(view);
    LogCapture log;
    QMimeData onlyText;
    onlyText.setUrls({Files::url(files.notes)});
    QVERIFY(dropOn(&view, &onlyText));
    QVERIFY(waitUntil([&] { return log.contains("❌ No compatible image found"); }));
    QVERIFY(probe.deliveries.isEmpty());

    QMimeData withData;
    withData.setUrls({Files::url(files.notes)});
    withData.setData("image/png", encoded(solid(Qt::green)));
    QVERIFY(dropOn(&view, &withData));
    QVERIFY(waitUntil([&] { return probe.deliveries.size() == 1; }));
    QCOMPARE(firstPixel(probe.deliveries.first().first()), QColor(Qt::green));
    QVERIFY(log.contains("✅ Image loaded from data!"));
  }

  void imageData_data() {
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<QList<QByteArray>>("payloads");
    QTest::addColumn<bool>("delivered");
    const QByteArray png = encoded(solid(Qt::red), "PNG");
    const QByteArray tiff = encoded(solid(Qt::red), "TIFF");
    const QByteArray jpeg = encoded(solid(Qt::red), "JPEG");
    QTest::newRow("png") << QStringList{"image/png"} << QList<QByteArray>{png} << true;
    QTest::newRow("tiff") << QStringList{"image/tiff"} << QList<QByteArray>{tiff} << true;
    QTest::newRow("jpeg") << QStringList{"image/jpeg"} << QList<QByteArray>{jpeg} << true;
    // Only the first format present is tried.
    QTest::newRow("corrupt png with tiff")
        << QStringList{"image/png", "image/tiff"}
        << QList<QByteArray>{png.left(png.size() / 2), tiff} << false;
    // Text that is no address goes straight to the data.
    QTest::newRow("no address text")
        << QStringList{"text/plain", "image/png"}
        << QList<QByteArray>{"not an address at all", png} << true;
  }

  void imageData() {
    QFETCH(QStringList, formats);
    QFETCH(QList<QByteArray>, payloads);
    QFETCH(bool, delivered);
    ImageDropView view;
    Probe probe(view);
    LogCapture log;
    QMimeData mime;
    for (qsizetype i = 0; i < formats.size(); ++i) mime.setData(formats[i], payloads[i]);
    // Decoded off the main thread: the drop is taken before its data is known to be an image.
    QVERIFY(dropOn(&view, &mime));
    QVERIFY(log.startingWith("🔗").isEmpty());
    QVERIFY(waitUntil([&] {
      return !probe.deliveries.isEmpty() || log.contains("❌ No compatible image found");
    }));
    if (delivered) {
      QVERIFY(waitUntil([&] { return probe.deliveries.size() == 1; }));
      QCOMPARE(probe.deliveries.first().size(), 1);
      QVERIFY(firstPixel(probe.deliveries.first().first()).red() > 200);
      QVERIFY(log.contains("✅ Image loaded from data!"));
    } else {
      QVERIFY(log.contains("❌ No compatible image found"));
      QCoreApplication::processEvents();
      QVERIFY(probe.deliveries.isEmpty());
    }
  }

  // Addresses, as a list or as text, are downloaded only through the careful fetcher.
  void addresses_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("asText");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("toasts");
    const QStringList none;
    const QStringList urlFailed{"Failed to load image from URL"};
    QTest::newRow("image in list")
        << "image.png?token=secret" << false << "✅ Remote image downloaded!" << none;
    QTest::newRow("image as text") << "image.png" << true << "✅ Remote image downloaded!" << none;
    QTest::newRow("web page") << "page.html" << false << "❌ Invalid image data" << none;
    QTest::newRow("not found") << "missing.png" << true << "❌ Download error: HTTP status 404"
                               << none;
    QTest::newRow("silent server")
        << "silent.png" << false << "❌ Download error: The server sent nothing for 0.3 s"
        << urlFailed;
    QTest::newRow("over the budget")
        << "huge.png" << false << "❌ Image too large: 20000×20000 pixels" << urlFailed;
    QTest::newRow("plain http elsewhere") << "http://example.invalid/a.png" << true
                                          << "❌ Download error: Refusing to fetch http URL: only "
                                             "https, or http on loopback"
                                          << none;
  }

  void addresses() {
    QFETCH(QString, name);
    QFETCH(bool, asText);
    QFETCH(QString, outcome);
    QFETCH(QStringList, toasts);
    dropfixture::WebServer server;
    QVERIFY(server.isListening());
    server.serve("image.png", encoded(solid(Qt::magenta)));
    server.serve("huge.png", dropfixture::oversizedPng());
    server.serve("page.html", "<html><body>A page</body></html>", "text/html");
    server.silent("silent.png");
    const QUrl url = name.startsWith("http") ? QUrl(name) : server.url(name);
    ImageDropView view;
    view.setDownloadTimeoutMs(300);
    Probe probe(view);
    LogCapture log;
    QMimeData mime;
    if (asText)
      mime.setText(url.toString());
    else
      mime.setUrls({url});
    QVERIFY(dropOn(&view, &mime));
    QVERIFY(waitUntil([&] { return probe.loading.size() == 2; }, 10000));
    QCOMPARE(probe.loading, (QList<bool>{true, false}));
    QVERIFY2(!log.startingWith(outcome).isEmpty(), qPrintable(log.lines().join('\n')));
    const bool image = outcome.startsWith("✅");
    QCOMPARE(probe.deliveries.size(), image ? 1 : 0);
    QCOMPARE(probe.failures, toasts);
    if (image) QCOMPARE(firstPixel(probe.deliveries.first().first()), QColor(Qt::magenta));
    if (asText) {
      QVERIFY(log.contains("🌐 Remote URL, downloading..."));
    } else {
      const QStringList detected = log.startingWith("🌐 Remote URL detected: ");
      QCOMPARE(detected.size(), 1);
      QVERIFY(!detected.first().contains("secret"));
    }
  }

  // The first web address wins: no file of the list is read.
  void filesBeforeAnAddress() {
    Files files;
    dropfixture::WebServer server;
    server.serve("image.png", encoded(solid(Qt::magenta)));
    ImageDropView view;
    Probe probe(view);
    LogCapture log;
    QMimeData mime;
    mime.setUrls({Files::url(files.red), server.url("image.png"), Files::url(files.blue)});
    QVERIFY(dropOn(&view, &mime));
    QVERIFY(waitUntil([&] { return probe.loading.size() == 2; }));
    QCOMPARE(probe.deliveries.size(), 1);
    QCOMPARE(probe.deliveries.first().size(), 1);
    QCOMPARE(firstPixel(probe.deliveries.first().first()), QColor(Qt::magenta));
    QVERIFY(log.startingWith("✅ Local image loaded: ").isEmpty());
    QVERIFY(log.startingWith("✅ Loaded ").isEmpty());
  }

  // A server that sends one byte a second keeps restarting the transfer time-out: the overall
  // deadline ends the download, and the user is told.
  void tricklingServerMeetsTheDeadline() {
    dropfixture::TrickleServer server;
    QVERIFY(server.isListening());
    ImageDropView view;
    view.setDownloadDeadlineMs(1500);
    Probe probe(view);
    LogCapture log;
    QMimeData mime;
    mime.setUrls({server.url("slow.png")});
    QVERIFY(dropOn(&view, &mime));
    QVERIFY(waitUntil([&] { return probe.loading.size() == 2; }, 15000));
    QCOMPARE(probe.failures, QStringList{"Failed to load image from URL"});
    QVERIFY(log.contains("❌ Download error: The download did not finish within 1.5 s"));
    QVERIFY(probe.deliveries.isEmpty());
  }

  // Text from a web page naming a file on this machine is never read.
  void fileAddressAsText() {
    Files files;
    ImageDropView view;
    Probe probe(view);
    LogCapture log;
    QMimeData mime;
    mime.setText(Files::url(files.red).toString());
    QVERIFY(dropOn(&view, &mime));
    QVERIFY(waitUntil([&] { return probe.loading.size() == 2; }));
    QVERIFY(probe.deliveries.isEmpty());
    QVERIFY(log.startingWith("✅").isEmpty());
    QVERIFY(!log.startingWith("❌ Download error: Refusing to fetch file URL").isEmpty());
  }

  void hover() {
    ImageDropView view;
    Probe probe(view);
    LogCapture log;
    QMimeData mime;
    mime.setData("image/png", encoded(solid(Qt::red)));
    QVERIFY(enter(&view, &mime));
    QVERIFY(waitUntil([&] { return probe.dragging.size() == 1; }));
    QDragLeaveEvent leave;
    QApplication::sendEvent(&view, &leave);
    QVERIFY(waitUntil([&] { return probe.dragging.size() == 2; }));
    QCOMPARE(probe.dragging, (QList<bool>{true, false}));
    QVERIFY(log.contains("👋 AppKit drag exited"));
    QVERIFY(probe.deliveries.isEmpty());

    // A drag without any of the taken formats is not taken and changes nothing.
    QMimeData other;
    other.setData("application/x-something", "bytes");
    QVERIFY(!enter(&view, &other));
    QCoreApplication::processEvents();
    QCOMPARE(probe.dragging.size(), 2);
  }
};

QTEST_MAIN(ImageDropTest)
#include "tst_imagedrop.moc"
