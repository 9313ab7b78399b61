#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include "platform/AtomicWrite.h"
#include "platform/FileWriter.h"
#include "platform/Log.h"
#include "platform/PrivateTempFolder.h"
#include "support/FileSandbox.h"
#include "support/FullDisk.h"
#include "support/TestImages.h"
#include "views/common/ResultImageFiles.h"

namespace {

const QDateTime kNow(QDate(2026, 3, 4), QTime(5, 6, 7));
const QString kDate = QStringLiteral("2026-03-04_05-06-07");

QImage picture() {
  QImage image(24, 16, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 10, y * 15, 90));
  return image;
}

GeneratedImageItem item(const QString& id, std::optional<QString> url, bool withImage = true,
                        std::optional<QByteArray> original = std::nullopt) {
  GeneratedImageItem result;
  result.id = id;
  result.url = std::move(url);
  if (withImage) result.image = picture();
  result.imageData = std::move(original);
  return result;
}

// The format a file's leading bytes say it holds.
QString formatOf(const QByteArray& bytes) {
  if (bytes.startsWith("\x89PNG\r\n\x1a\n")) return QStringLiteral("png");
  if (bytes.startsWith("\xff\xd8\xff")) return QStringLiteral("jpeg");
  if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") return QStringLiteral("webp");
  return QStringLiteral("none");
}

}  // namespace

class ResultImageFilesTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase();
  void init();
  void cleanup();

  void extensionComesFromThePathOnly_data();
  void extensionComesFromThePathOnly();
  void contentMatchesTheName_data();
  void contentMatchesTheName();

  void savesOneResultIntoDownloads();
  void sameSecondSavesKeepBothFiles();
  void downloadsSeveralIntoANewFolder();
  void downloadSkipsResultsWithoutURLOrImage_data();
  void downloadSkipsResultsWithoutURLOrImage();
  void downloadThatWritesNothingLeavesNothing_data();
  void downloadThatWritesNothingLeavesNothing();
  void downloadOnAFullDiskLeavesNoFile();
  void aWriteFailingMidwayKeepsTheFilesBeforeIt();

  void dragCopiesGoToThePrivateFolder();

 private:
  std::unique_ptr<FileSandbox> m_sandbox;
  QString m_downloads;
};

void ResultImageFilesTest::initTestCase() {
  m_sandbox = std::make_unique<FileSandbox>();
  QVERIFY(m_sandbox->isValid());
  QStandardPaths::setTestModeEnabled(true);
  m_downloads = m_sandbox->downloads();
  QCOMPARE(platform::downloadsFolder(), m_downloads);
}

void ResultImageFilesTest::init() { m_sandbox->emptyDownloads(); }

void ResultImageFilesTest::cleanup() {
  platform::setWriteFailureForTests({});
  platform::PrivateTempFolder::shared().clear();
}

void ResultImageFilesTest::extensionComesFromThePathOnly_data() {
  QTest::addColumn<QString>("url");
  QTest::addColumn<QString>("extension");
  QTest::newRow("png") << "https://cdn.example/out/a.png"
                       << "png";
  QTest::newRow("jpg in capitals") << "https://cdn.example/out/a.JPG"
                                   << "JPG";
  QTest::newRow("jpeg") << "https://cdn.example/out/a.jpeg"
                        << "jpeg";
  QTest::newRow("webp") << "https://cdn.example/out/a.webp"
                        << "webp";
  QTest::newRow("query with a dot") << "https://cdn.example/a.png?sig=x.jpg&v=1.2"
                                    << "png";
  QTest::newRow("token in the query") << "https://cdn.example/o/a.jpeg?alt=media&token=ab.cd"
                                      << "jpeg";
  QTest::newRow("fragment") << "https://cdn.example/a.webp#frame.jpg"
                            << "webp";
  QTest::newRow("host only") << "https://images.example.jpg/render"
                             << "png";
  QTest::newRow("user info") << "https://me:pw.jpg@cdn.example/file"
                             << "png";
  QTest::newRow("dot before a slash") << "https://cdn.example/v1.jpg/file"
                                      << "png";
  QTest::newRow("unknown format") << "https://cdn.example/a.gif"
                                  << "png";
  QTest::newRow("trailing dot") << "https://cdn.example/a."
                                << "png";
  QTest::newRow("no extension") << "https://cdn.example/a"
                                << "png";
  QTest::newRow("data URL") << "data:image/jpeg;base64,/9j/4AAQSkZJRg=="
                            << "png";
  QTest::newRow("empty") << ""
                         << "png";
}

void ResultImageFilesTest::extensionComesFromThePathOnly() {
  QFETCH(QString, url);
  QFETCH(QString, extension);
  QCOMPARE(ResultImageFiles::extensionForURL(url), extension);
}

void ResultImageFilesTest::contentMatchesTheName_data() {
  QTest::addColumn<QString>("asked");
  QTest::addColumn<QString>("originalFormat");  // the item's original bytes, "" for none
  QTest::addColumn<QString>("extension");
  QTest::addColumn<QString>("format");
  QTest::addColumn<bool>("originalKept");
  QTest::newRow("png, encoded") << "png"
                                << ""
                                << "png"
                                << "png" << false;
  QTest::newRow("png, its bytes") << "png"
                                  << "PNG"
                                  << "png"
                                  << "png" << true;
  QTest::newRow("PNG in capitals") << "PNG"
                                   << ""
                                   << "PNG"
                                   << "png" << false;
  QTest::newRow("jpg, encoded") << "jpg"
                                << ""
                                << "jpg"
                                << "jpeg" << false;
  QTest::newRow("JPG, its bytes") << "JPG"
                                  << "JPEG"
                                  << "JPG"
                                  << "jpeg" << true;
  QTest::newRow("jpeg from PNG bytes") << "jpeg"
                                       << "PNG"
                                       << "jpeg"
                                       << "jpeg" << false;
  QTest::newRow("png from JPEG bytes") << "png"
                                       << "JPEG"
                                       << "png"
                                       << "png" << false;
  QTest::newRow("webp, its bytes") << "webp"
                                   << "WEBP"
                                   << "webp"
                                   << "webp" << true;
  QTest::newRow("webp without them") << "webp"
                                     << ""
                                     << "png"
                                     << "png" << false;
  QTest::newRow("webp from PNG bytes") << "webp"
                                       << "PNG"
                                       << "png"
                                       << "png" << true;
}

void ResultImageFilesTest::contentMatchesTheName() {
  QFETCH(QString, asked);
  QFETCH(QString, originalFormat);
  QFETCH(QString, extension);
  QFETCH(QString, format);
  QFETCH(bool, originalKept);
  std::optional<QByteArray> original;
  if (!originalFormat.isEmpty()) {
    original = testimages::encoded(picture(), qPrintable(originalFormat));
    QVERIFY2(!original->isEmpty(), "no writer for the original's format");
  }
  const auto file = ResultImageFiles::encodedFile(item("r", {}, true, original), asked);
  QCOMPARE(file.extension, extension);
  QCOMPARE(formatOf(file.data), format);
  QCOMPARE(original && file.data == *original, originalKept);
  QCOMPARE(ResultImageFiles::encodedImage(item("r", {}, true, original), asked), file.data);
  QVERIFY(!QImage::fromData(file.data).isNull());
}

void ResultImageFilesTest::savesOneResultIntoDownloads() {
  pictavo::LogCapture log;
  QCOMPARE(ResultImageFiles::fileName(kNow, "JPG"), "Pictavo_" + kDate + ".JPG");
  const auto saved =
      ResultImageFiles::saveToDownloads(item("r", "https://cdn.example/a.JPG?token=t.png"), kNow);
  QVERIFY2(saved.ok(), qPrintable(saved.error));
  QCOMPARE(saved.path, m_downloads + "/Pictavo_" + kDate + ".JPG");
  QCOMPARE(formatOf(FileSandbox::read(saved.path)), QStringLiteral("jpeg"));
  QVERIFY(log.contains("✅ Image downloaded: ~/Downloads/Pictavo_" + kDate + ".JPG"));

  // The modal's own success line; a result without URL is a PNG.
  const auto modal = ResultImageFiles::saveToDownloads(item("r", std::nullopt), kNow,
                                                       "✅ Generation modal image downloaded: ");
  QVERIFY(modal.ok());
  QCOMPARE(modal.path, m_downloads + "/Pictavo_" + kDate + ".png");
  QVERIFY(
      log.contains("✅ Generation modal image downloaded: ~/Downloads/Pictavo_" + kDate + ".png"));

  // Without an image nothing is written.
  const auto missing = ResultImageFiles::saveToDownloads(item("r", "https://x/a.png", false), kNow);
  QVERIFY(!missing.ok());
  QVERIFY(log.contains("❌ Failed to process image"));
  QCOMPARE(FileSandbox::entries(m_downloads).size(), 2);
}

void ResultImageFilesTest::sameSecondSavesKeepBothFiles() {
  const auto first = ResultImageFiles::saveToDownloads(item("a", "https://x/a.png"), kNow);
  const auto second = ResultImageFiles::downloadAll({item("b", "https://x/b.png")}, kNow);
  QVERIFY(first.ok());
  QVERIFY2(second.error.isEmpty(), qPrintable(second.error));
  QCOMPARE(second.count, 1);
  QCOMPARE(second.path, m_downloads + "/Pictavo_" + kDate + " (2).png");
  QCOMPARE(FileSandbox::entries(m_downloads),
           QStringList({"Pictavo_" + kDate + " (2).png", "Pictavo_" + kDate + ".png"}));
}

void ResultImageFilesTest::downloadsSeveralIntoANewFolder() {
  pictavo::LogCapture log;
  const QList<GeneratedImageItem> results = {
      item("1", "https://x/1.png"), item("2", "https://x/2.jpg?v=3"), item("3", "https://x/3.png"),
      item("4", "https://x/4.jpeg"), item("5", "https://x/5.webp")};
  const auto download = ResultImageFiles::downloadAll(results, kNow);
  QVERIFY2(download.error.isEmpty(), qPrintable(download.error));
  QCOMPARE(download.count, 5);
  const QString folder = m_downloads + "/Pictavo_" + kDate;
  QCOMPARE(download.path, folder);
  QCOMPARE(FileSandbox::entries(folder),
           QStringList({"1.png", "2.jpg", "3.png", "4.jpeg", "5.png"}));
  QCOMPARE(formatOf(FileSandbox::read(folder + "/2.jpg")), QStringLiteral("jpeg"));
  QCOMPARE(formatOf(FileSandbox::read(folder + "/4.jpeg")), QStringLiteral("jpeg"));
  QCOMPARE(formatOf(FileSandbox::read(folder + "/5.png")), QStringLiteral("png"));
  QVERIFY(log.contains("✅ 5 images downloaded to: ~/Downloads/Pictavo_" + kDate + "/"));

  // The same second again: a folder of its own, the first one untouched.
  const auto again = ResultImageFiles::downloadAll(results.mid(0, 2), kNow);
  QCOMPARE(again.path, folder + " (2)");
  QCOMPARE(FileSandbox::entries(again.path), QStringList({"1.png", "2.jpg"}));
  QCOMPARE(FileSandbox::entries(folder).size(), 5);
}

void ResultImageFilesTest::downloadSkipsResultsWithoutURLOrImage_data() {
  QTest::addColumn<QList<GeneratedImageItem>>("results");
  QTest::addColumn<QString>("saved");  // the file or the folder's files, relative to Downloads
  QTest::addColumn<int>("count");
  QTest::newRow("second without URL")
      << QList<GeneratedImageItem>{item("1", "https://x/1.png"), item("2", std::nullopt),
                                   item("3", "https://x/3.jpg")}
      << QString("Pictavo_" + kDate + ": 1.png 3.jpg") << 2;
  QTest::newRow("only the second has an image: its own URL names it")
      << QList<GeneratedImageItem>{item("1", std::nullopt, false), item("2", "https://x/2.jpg")}
      << QString("Pictavo_" + kDate + ".jpg") << 1;
  QTest::newRow("first still loading")
      << QList<GeneratedImageItem>{item("1", "https://x/1.png", false),
                                   item("2", "https://x/2.png"), item("3", "https://x/3.png")}
      << QString("Pictavo_" + kDate + ": 2.png 3.png") << 2;
}

void ResultImageFilesTest::downloadSkipsResultsWithoutURLOrImage() {
  QFETCH(QList<GeneratedImageItem>, results);
  QFETCH(QString, saved);
  QFETCH(int, count);
  const auto download = ResultImageFiles::downloadAll(results, kNow);
  QVERIFY2(download.error.isEmpty(), qPrintable(download.error));
  QCOMPARE(download.count, count);
  if (saved.contains(':')) {
    const QString folder = saved.section(':', 0, 0);
    QCOMPARE(download.path, m_downloads + "/" + folder);
    QCOMPARE(FileSandbox::entries(download.path).join(' '), saved.section(": ", 1));
  } else {
    QCOMPARE(download.path, m_downloads + "/" + saved);
    QVERIFY(QFileInfo(download.path).isFile());
  }
  QCOMPARE(FileSandbox::entries(m_downloads).size(), 1);
}

void ResultImageFilesTest::downloadThatWritesNothingLeavesNothing_data() {
  QTest::addColumn<QList<GeneratedImageItem>>("results");
  QTest::addColumn<bool>("writesFail");
  QTest::addColumn<QString>("line");
  QTest::newRow("no results") << QList<GeneratedImageItem>{} << false << "❌ No images to download";
  QTest::newRow("all still loading")
      << QList<GeneratedImageItem>{item("1", "https://x/1.png", false),
                                   item("2", "https://x/2.png", false)}
      << false << "❌ No images to download";
  QTest::newRow("one image without URL") << QList<GeneratedImageItem>{item("1", std::nullopt)}
                                         << false << "❌ No image available for download";
  QTest::newRow("several images, none with a URL")
      << QList<GeneratedImageItem>{item("1", std::nullopt), item("2", std::nullopt)} << false
      << "❌ No images to download";
  QTest::newRow("one write fails") << QList<GeneratedImageItem>{item("1", "https://x/1.png")}
                                   << true << "❌ Failed to save image: No space left on device";
  QTest::newRow("the folder's first write fails")
      << QList<GeneratedImageItem>{item("1", "https://x/1.png"), item("2", "https://x/2.png")}
      << true << "❌ Failed to create folder or save images: No space left on device";
}

void ResultImageFilesTest::downloadThatWritesNothingLeavesNothing() {
  QFETCH(QList<GeneratedImageItem>, results);
  QFETCH(bool, writesFail);
  QFETCH(QString, line);
  pictavo::LogCapture log;
  if (writesFail) platform::setWriteFailureForTests([](const QString&) { return true; });
  const auto download = ResultImageFiles::downloadAll(results, kNow);
  QCOMPARE(download.count, 0);
  QVERIFY(download.path.isEmpty());
  QVERIFY(!download.error.isEmpty());
  QVERIFY2(log.contains(line), qPrintable(log.lines().join('\n')));
  QVERIFY(log.startingWith("✅").isEmpty());
  QCOMPARE(FileSandbox::entries(m_downloads), QStringList());  // no file, no empty folder
}

void ResultImageFilesTest::downloadOnAFullDiskLeavesNoFile() {
  FullDisk disk(m_downloads);
  if (!disk.isMounted()) QSKIP(qPrintable(disk.skipReason()));
  QVERIFY(disk.fill());
  const QStringList before = FileSandbox::entries(m_downloads);
  pictavo::LogCapture log;
  const auto single = ResultImageFiles::saveToDownloads(item("1", "https://x/1.png"), kNow);
  QVERIFY(!single.ok());
  const auto several = ResultImageFiles::downloadAll(
      {item("1", "https://x/1.png"), item("2", "https://x/2.jpg")}, kNow);
  QCOMPARE(several.count, 0);
  QVERIFY(!several.error.isEmpty());
  QCOMPARE(FileSandbox::entries(m_downloads), before);
  QVERIFY(log.startingWith("✅").isEmpty());
  disk.free();
}

void ResultImageFilesTest::aWriteFailingMidwayKeepsTheFilesBeforeIt() {
  pictavo::LogCapture log;
  platform::setWriteFailureForTests([](const QString& path) { return path.endsWith("/2.png"); });
  const auto download = ResultImageFiles::downloadAll(
      {item("1", "https://x/1.png"), item("2", "https://x/2.png"), item("3", "https://x/3.png")},
      kNow);
  QCOMPARE(download.count, 1);
  QVERIFY(!download.error.isEmpty());
  QCOMPARE(FileSandbox::entries(m_downloads + "/Pictavo_" + kDate), QStringList({"1.png"}));
  QVERIFY(log.contains("❌ Failed to create folder or save images: No space left on device"));
  QVERIFY(log.startingWith("✅").isEmpty());
}

void ResultImageFilesTest::dragCopiesGoToThePrivateFolder() {
  const QByteArray jpeg = testimages::encoded(picture(), "JPEG");
  const QList<GeneratedImageItem> items = {item("1", "https://x/1.jpg", true, jpeg),
                                           item("2", "https://x/2.png")};
  const QString folder = platform::PrivateTempFolder::shared().path();
  QStringList names;
  for (const QString& prefix : {QStringLiteral("Pictavo_"), QStringLiteral("Pictavo_DragDrop_")}) {
    for (const auto& result : items) {
      const auto copy = ResultImageFiles::writeDragCopy(result, prefix);
      QVERIFY2(copy.ok(), qPrintable(copy.error));
      QCOMPARE(QFileInfo(copy.path).absolutePath(), folder);
      const QString name = QFileInfo(copy.path).fileName();
      QVERIFY2(QRegularExpression("^" + prefix + "[0-9A-F]{8}\\.png$").match(name).hasMatch(),
               qPrintable(name));
      QCOMPARE(formatOf(FileSandbox::read(copy.path)), QStringLiteral("png"));
      names.append(name);
    }
  }
  QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
  QCOMPARE(FileSandbox::entries(m_downloads), QStringList());

  // A drop into Downloads copies the file; removing the drag copy leaves that one.
  const QString copy = folder + "/" + names.first();
  QVERIFY(QFile::copy(copy, m_downloads + "/" + names.first()));
  platform::PrivateTempFolder::shared().remove(copy);
  QVERIFY(!QFileInfo::exists(copy));
  QCOMPARE(formatOf(FileSandbox::read(m_downloads + "/" + names.first())), QStringLiteral("png"));

  const auto nothing = ResultImageFiles::writeDragCopy(item("3", "https://x/3.png", false), "P_");
  QVERIFY(!nothing.ok());
}

QTEST_MAIN(ResultImageFilesTest)
#include "tst_resultimagefiles.moc"
