#include <libheif/heif.h>

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"
#include "support/TestImages.h"

namespace {

// Encodes an image as HEIC with libheif's own HEVC encoder; empty when there is none.
QByteArray heicBytes(const QImage& source) {
  if (!heif_have_encoder_for_format(heif_compression_HEVC)) return {};
  const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
  heif_image* image = nullptr;
  if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                        &image)
          .code != heif_error_Ok)
    return {};
  heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < rgb.height(); ++y)
    memcpy(plane + y * stride, rgb.constScanLine(y), size_t(rgb.width() * 3));
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  QByteArray out;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code ==
      heif_error_Ok) {
    heif_encoder_set_lossy_quality(encoder, 90);
    if (heif_context_encode_image(context, image, encoder, nullptr, nullptr).code ==
        heif_error_Ok) {
      heif_writer writer{};
      writer.writer_api_version = 1;
      writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
      };
      heif_context_write(context, &writer, &out);
    }
    heif_encoder_release(encoder);
  }
  heif_context_free(context);
  heif_image_release(image);
  return out;
}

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
    const QByteArray heic = heicBytes(source);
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
    const QByteArray heic = heicBytes(source);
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
    QTest::newRow("text") << QByteArray("just some notes\n");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("HEIC header without an image") << QByteArray(
        "\0\0\0\x18"
        "ftypheic\0\0\0\0mif1heic",
        24);
    QTest::newRow("over the pixel cap") << testimages::oversizedPng();
  }
  void refusesWhatIsNoImageOrTooLarge() {
    QFETCH(QByteArray, bytes);
    QVERIFY(platform::ImageDecoder::decode(bytes).isNull());
    QTemporaryDir dir;
    const QString path = writeFile(dir, "input.png", bytes);
    QVERIFY(!path.isEmpty());
    QVERIFY(platform::ImageDecoder::readFile(path).isNull());
  }

  // The oversized fixture is a well-formed PNG: its size is read, only its size refuses it.
  void oversizedFixtureIsAPng() {
    QBuffer buffer;
    buffer.setData(testimages::oversizedPng());
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer);
    QVERIFY(reader.canRead());
    QCOMPARE(reader.size(), QSize(16500, 16500));
    QVERIFY(qint64(16500) * 16500 > ImageFetcher::kMaxDecodedPixels);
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

QTEST_MAIN(TestImageDecoder)
#include "tst_imagedecoder.moc"
