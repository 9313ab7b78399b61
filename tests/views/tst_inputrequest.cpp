/*
 * Follows one input image from its encoded bytes to the object that a sent request leaves in
 * storage. Each row's test first works out the expected upload itself, by decoding and encoding
 * the whole picture, then lets InputImageActions bring the same bytes into a ModelSession through
 * the file chooser or a URL. It inspects the InputImage the session holds, sends it through
 * FalAIService and compares the stored object byte for byte. A smaller test calls
 * InputImage::fromBytes directly with input that must be refused.
 */
#include <QBuffer>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

#include "localbackend/LocalObjectStorage.h"
#include "platform/ImageDecoder.h"
#include "services/GenerationFixture.h"
#include "services/InputImage.h"
#include "services/InputImageEncoder.h"
#include "support/TestImages.h"
#include "views/generate/InputImageActions.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceFixture.h"
#include "workspace/WorkspaceStore.h"

// An input image from outside, added as the generate screen adds it and then sent: the session
// holds the bytes it came as and a picture at the size the screens show, never the whole decoded
// picture, and the request still sends exactly what decoding the whole picture at the add and
// encoding it gave.
namespace {

// The JPEG writer records the turn as orientation metadata and leaves the pixels alone, so only a
// decoder that honours it sees a 2400x1600 picture as 1600x2400.
QByteArray encodedTurned(const QImage& image, const char* format, bool turned) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (turned) writer.setTransformation(QImageIOHandler::TransformationRotate90);
  // A failed write may leave part of a file in the buffer, so the caller gets an empty array to
  // test for instead.
  return writer.write(image) ? bytes : QByteArray();
}

AIModel imageModel() {
  AIModel::ModelParameters parameters;
  parameters.supportsInputImage = true;
  parameters.maxImages = 4;
  return workspacefixture::model(QStringLiteral("i2i"), parameters);
}

}  // namespace

class TestInputRequest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before the first test and sends standard locations to separate test folders, away from
  // the user's own files.
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  void sendsTheWholePictureHoldingOnlyWhatShows_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("turned");  // EXIF orientation of a quarter turn
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("heldWhole");
    // The source is both the prefix of the row's name and the switch the test branches on; five
    // pictures by two sources make ten rows.
    for (const QString source : {"chooser", "URL"}) {
      const QByteArray s = source.toLatin1();
      QTest::addRow("%s: JPEG larger than shown", s.data())
          << "JPEG" << QSize(3000, 2000) << false << source << false;
      QTest::addRow("%s: JPEG turned by its orientation", s.data())
          << "JPEG" << QSize(2400, 1600) << true << source << false;
      QTest::addRow("%s: PNG larger than shown", s.data())
          << "PNG" << QSize(1800, 1200) << false << source << false;
      QTest::addRow("%s: HEIC larger than shown", s.data())
          << "HEIC" << QSize(1600, 1200) << false << source << false;
      QTest::addRow("%s: JPEG smaller than shown, held whole", s.data())
          << "JPEG" << QSize(640, 480) << false << source << true;
    }
  }
  void sendsTheWholePictureHoldingOnlyWhatShows() {
    QFETCH(QString, format);
    QFETCH(QSize, size);
    QFETCH(bool, turned);
    QFETCH(QString, source);
    QFETCH(bool, heldWhole);
    const QImage picture = testimages::photo(size);
    const QByteArray bytes = format == "HEIC" ? testimages::heicBytes(picture)
                                              : encodedTurned(picture, qPrintable(format), turned);
    // Only HEIC may lack an encoder; an empty result in another format must fail at the next
    // check.
    if (bytes.isEmpty() && format == "HEIC")
      QSKIP("libheif has no HEVC encoder here to make a HEIC file");
    QVERIFY(!bytes.isEmpty());
    QTemporaryDir dir;
    const QString path = dir.filePath("input." + format.toLower());
    {
      // The inner block destroys the QFile, which flushes and closes it before the decoder or the
      // chooser reads the path.
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    // What a request sent before: the whole picture decoded at the add, encoded at the send.
    const QImage whole = source == "chooser" ? platform::ImageDecoder::loadFile(path).image
                                             : platform::ImageDecoder::load(bytes).image;
    QVERIFY(!whole.isNull());
    const auto expected = InputImageEncoder::encodeImage(whole);
    QVERIFY(expected);

    GenerationFixture f;
    QVERIFY(f.setUp(100));
    auto& workspace = f.env.context().service<WorkspaceStore>();
    // The first session arrives asynchronously, so wait for it before adding the test's own.
    QVERIFY(waitUntil([&] { return !workspace.sessions().isEmpty(); }, 10000));
    ModelSession* session = workspace.addSession(imageModel(), true);
    QVERIFY(session);
    // InputImageActions is given the workspace and no session, so the added session has to be the
    // active one.
    QCOMPARE(workspace.activeSession(), session);
    InputImageActions actions(workspace);
    workspacefixture::ImageServer server(f.env);
    if (source == "chooser") {
      // Stands in for the dialog: it answers at once with the written file.
      actions.setFileChooser(
          [path](const InputImageActions::ChooserRequest&,
                 InputImageActions::ChooserAnswer answer) { answer(QStringList{path}); });
      actions.selectImages();
    } else {
      server.serve("input", bytes);
      session->setImageURL(server.url("input"));
      actions.loadImageFromURL();
    }
    QVERIFY(waitUntil([&] { return session->inputImages().size() == 1; }, 20000));

    // At rest: the picture the screens show, and the whole picture's size.
    const InputImage added = session->inputImages().first();
    QCOMPARE(added.size(), whole.size());
    QCOMPARE(added.holdsWholePicture(), heldWhole);
    const QSize shown = added.shown().size();
    QVERIFY2(qMax(shown.width(), shown.height()) <= InputImage::shownSideForScreens(),
             qPrintable(QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height())));
    // Catches a shown picture that missed the quarter turn: its longer side must lie the same way
    // as the whole picture's.
    QCOMPARE(shown.width() > shown.height(), whole.width() > whole.height());
    if (!heldWhole) QCOMPARE(added.bytes(), bytes);

    // The callback sets done last, so both optionals are final once the wait ends.
    std::optional<GenerationListenerResult> result;
    std::optional<FalAIError> error;
    bool done = false;
    FalAIService::shared().generateImage(
        "i2i", "make it blue", {{"num_images", 1}}, session->inputImages(), session,
        [&](const std::optional<GenerationListenerResult>& r, const std::optional<FalAIError>& e) {
          result = r;
          error = e;
          done = true;
        });
    QVERIFY(waitUntil([&] { return done; }, 30000));
    QVERIFY2(result, error ? qPrintable(error->errorDescription()) : "no result");
    const auto doc = f.env.backend().store().getDocument("users/" + f.uid + "/generations/" +
                                                         result->generationId);
    const QVariantList inputUrls = doc.data.value("inputImageUrls").toList();
    QCOMPARE(inputUrls.size(), 1);
    // Turning a public URL back into a stored path needs the local storage class itself, hence the
    // cast and its null check.
    auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
    QVERIFY(storage);
    const auto inputPath = storage->pathOfPublicUrl(inputUrls.first().toString());
    QVERIFY(inputPath);
    const auto sent = storage->read(*inputPath);
    QVERIFY(sent);
    // The extension is the one encodeImage chose, which need not be that of the input file.
    QVERIFY(inputPath->endsWith("." + expected->ext));
    QVERIFY(sent->bytes == expected->data);
    // Sending leaves the session as it was: still no whole picture held.
    QCOMPARE(session->inputImages().first().holdsWholePicture(), heldWhole);
  }

  // Bytes the decoder refuses whole are refused at the add, before anything is held, whatever
  // size they would be shown at.
  void refusedAsAWholeDecodeWouldBe_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("tooLarge");
    // At four bytes a pixel, 1200 x 1000 needs 4,800,000 bytes, over the test's budget of
    // 4,000,000; scaled to a longer side of 512 it would need only about 874,000.
    QTest::newRow("over the budget at its full size")
        << encodedTurned(testimages::photo(QSize(1200, 1000)), "JPEG", false) << true;
    QTest::newRow("not an image") << QByteArray("not an image at all") << false;
    QTest::newRow("empty") << QByteArray() << false;
  }
  void refusedAsAWholeDecodeWouldBe() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, tooLarge);
    // Room for the shown picture, not for the whole one.
    platform::ImageDecoder::setByteBudgetForTest(1000 * 1000 * 4);
    const InputImage::Loaded loaded = InputImage::fromBytes(bytes, 512);
    // The budget is set through a static function, so it is reset before the checks: a failing
    // QVERIFY returns at once and would leave the small budget to later rows.
    platform::ImageDecoder::setByteBudgetForTest(0);
    QVERIFY(!loaded.ok());
    QVERIFY(loaded.image.isNull());
    QCOMPARE(loaded.tooLarge(), tooLarge);
    // A refusal for size still reports the full dimensions, not those of the scaled picture.
    if (tooLarge) QCOMPARE(loaded.result.size, QSize(1200, 1000));
  }
};

QTEST_MAIN(TestInputRequest)
#include "tst_inputrequest.moc"
