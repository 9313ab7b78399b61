
/*
 * Runs image requests through the shared FalAIService against a local backend and checks what the
 * caller gets, what the stored document holds, what was charged and what was logged. Most tests
 * set up a GenerationFixture, bend its provider, storage or call controls, and start a request
 * through run(), which turns the event loop until the callback arrives. Two tests make the
 * backend's call fail and write the generation document themselves, with a HoldingServer that
 * keeps downloads open, so that they decide the order of events. Because the service is shared,
 * many tests end by checking that no listener is left behind. The last ones look at input encoding
 * and at ImageFetcher on their own.
 */
#include <QtTest>

#include "GenerationFixture.h"
#include "HoldingServer.h"
#include "backend/Value.h"
#include "localbackend/LocalObjectStorage.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"
#include "services/FalAIService.h"
#include "support/ResidentMemory.h"
#include "support/TestImages.h"

using pictavo::LogCapture;

namespace {

// What one callback delivered. Both optionals stay empty if the wait ran out, and the counter lets
// a test notice a second delivery.
struct Outcome {
  int deliveries = 0;
  std::optional<GenerationListenerResult> result;
  std::optional<FalAIError> error;
};

// Starts a request and waits for its one delivery.
Outcome run(const QString& model, const QString& prompt, const QVariantMap& parameters,
            const QList<InputImage>& inputs = {}, QObject* context = nullptr,
            int timeoutMs = 15000) {
  Outcome out;
  // Without a context of its own the request is tied to the service itself, so nothing cancels it
  // while a test waits.
  auto* ctx = context ? context : &FalAIService::shared();
  FalAIService::shared().generateImage(
      model, prompt, parameters, inputs, ctx,
      [&out](const std::optional<GenerationListenerResult>& r, const std::optional<FalAIError>& e) {
        ++out.deliveries;
        out.result = r;
        out.error = e;
      });
  // The result of the wait is not passed on. After a timeout deliveries is 0 and there is neither
  // result nor error, which callers print as "no delivery".
  waitUntil([&] { return out.deliveries > 0; }, timeoutMs);
  return out;
}

// Starts a request whose document the test writes itself (the backend's call is dropped);
// its identifier, read from the log.
QString startPlayedGeneration(const LogCapture& log, Outcome& out) {
  // The callback keeps a reference to the caller's Outcome, so that object must live until the
  // request has ended.
  FalAIService::shared().generateImage(
      "t2i", "p", {}, {}, &FalAIService::shared(),
      [&out](const std::optional<GenerationListenerResult>& r, const std::optional<FalAIError>& e) {
        ++out.deliveries;
        out.result = r;
        out.error = e;
      });
  const QString prefix = QStringLiteral("🆔 Client-generated ID: ");
  // Takes the first identifier in the log, so the capture must start before this request and hold
  // no earlier one. With no such line the result is empty, which callers check.
  return log.startingWith(prefix).value(0).mid(prefix.size());
}

// A caller whose connections can be counted.
class LongLivedCaller : public QObject {
 public:
  // receivers() is protected in QObject, which is why a subclass is needed to count connections.
  int destroyedReceivers() const { return receivers(SIGNAL(destroyed(QObject*))); }
};

// RGB32 has no alpha channel, so the encoder makes a JPEG of it; see inputEncodingForms().
QImage opaqueImage(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor(30, 120, 200));
  return image;
}

}  // namespace

// Qt Test calls the private slots in the order of declaration. A slot ending in _data fills the
// table for its namesake, which then runs once per row, each time with fresh local state.
class TestGeneration : public QObject {
  Q_OBJECT
 private slots:
  void rejectsBeforeAnyState_data();
  void rejectsBeforeAnyState();
  void textToImageEndToEnd();
  void imageToImageInlineAndUploaded_data();
  void imageToImageInlineAndUploaded();
  void uploadFailureFailsTheRequest();
  void unreadableInputFailsTheRequest();
  void failedGeneration_data();
  void failedGeneration();
  void partialFailureRefundsTheMissingImages();
  void undecodableAndMissingOutputsAreSkippedInOrder();
  void laterOutputReadyFirstWaitsForEarlierOnes();
  void completedOutputsThatDoNotDownload_data();
  void completedOutputsThatDoNotDownload();
  void duplicateCompletedSnapshotGivesOneResult();
  void callableFailingBeforeAnyDocument();
  void rejectedRequestEndsWithTheDocumentsMessage();
  void waitIsBounded();
  void boundNeverEndsACompletedGeneration();
  void endedRequestsHoldNothing();
  void goneCallerGetsNothing();
  void inputEncodingForms();
  void downloadsOnlyFromSafeUrls_data();
  void downloadsOnlyFromSafeUrls();
  void redirectsAreCheckedToo();
};

void TestGeneration::rejectsBeforeAnyState_data() {
  QTest::addColumn<QString>("prompt");
  QTest::addColumn<bool>("signedIn");
  QTest::addColumn<QString>("description");
  QTest::newRow("empty prompt") << "" << true << "Please enter a prompt";
  QTest::newRow("nobody signed in") << "a cat" << false << "Please sign in to continue";
}

void TestGeneration::rejectsBeforeAnyState() {
  QFETCH(QString, prompt);
  QFETCH(bool, signedIn);
  QFETCH(QString, description);
  GenerationFixture f;
  QVERIFY(f.setUp());
  // The fixture leaves a user signed in, so only this row has to sign out.
  if (!signedIn) QVERIFY(!f.env.backend().identity()->signOut());
  // Started after the set-up, so an empty log below means that the refused request itself wrote
  // nothing, not even an identifier.
  LogCapture log;
  const Outcome out = run("t2i", prompt, {});
  QCOMPARE(out.deliveries, 1);
  QVERIFY(out.error);
  QCOMPARE(out.error->errorDescription(), description);
  QVERIFY(log.lines().isEmpty());
  QVERIFY(FalAIService::shared().activeListeners().isEmpty());
}

void TestGeneration::textToImageEndToEnd() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  LogCapture log;
  const QVariantMap parameters{{"aspect_ratio", "16:9"}, {"num_images", 2}};
  const Outcome out = run("t2i", " ", parameters);  // a prompt of one space is sent
  QVERIFY2(out.result, out.error ? qPrintable(out.error->errorDescription()) : "no delivery");
  QCOMPARE(out.deliveries, 1);
  QCOMPARE(out.result->images.size(), 2);
  // Two images at 2 credits each, which leaves the 96 of 100 checked below.
  QCOMPARE(out.result->creditCost, 4);
  QCOMPARE(out.result->partialRefundAmount, 0);
  for (const GeneratedImage& image : out.result->images) {
    // 16:9 at a width of 1024 gives 1024 * 9 / 16 = 576.
    QCOMPARE(image.image.size(), QSize(1024, 576));
    QVERIFY(image.imageData && !image.imageData->isEmpty());
    // The optional width and height stay unset here; the size comes from the decoded picture.
    QVERIFY(!image.width && !image.height);
  }
  QVERIFY(out.result->images[0].image != out.result->images[1].image);  // two variations
  QVERIFY(FalAIService::shared().activeListeners().isEmpty());

  // The identifier names the call and the document; the backend charged and counted.
  const QString id = out.result->generationId;
  // Upper-case hexadecimal without braces. QUuid's default text is lower case with braces, so a
  // change in how the identifier is made would fail here.
  QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
              .match(id)
              .hasMatch());
  const auto doc = f.env.backend().store().getDocument("users/" + f.uid + "/generations/" + id);
  QCOMPARE(doc.data.value("status").toString(), QStringLiteral("completed"));
  QCOMPARE(doc.data.value("outputImageUrls").toList().size(), 2);
  // The second image carries the second stored URL: results keep the document's order.
  QCOMPARE(doc.data.value("outputImageUrls").toList()[1].toString(), out.result->images[1].url);
  // The time must be stored as a timestamp value, not as text or a number.
  QCOMPARE(backend::kindOf(doc.data.value("generatedAt")), backend::ValueKind::Timestamp);
  QCOMPARE(doc.data.value("modelName").toString(), QStringLiteral("Text Model"));
  QCOMPARE(f.purchaseCredits(), 96);
  QCOMPARE(f.env.backend().store().getDocument("users/" + f.uid).data.value("totalGenerations"),
           QVariant(qint64(1)));

  QVERIFY(log.contains("🎨 Generating image with model: t2i"));
  QVERIFY(log.contains("🖼️ Input images: 0"));
  QVERIFY(log.contains("🆔 Client-generated ID: " + id));
  QVERIFY(log.contains("👂 Listening to generation: " + id));
  // This line carries just the first 8 characters of the identifier, unlike the two before it.
  QVERIFY(log.contains("📊 [" + id.left(8) + "] Status: completed"));
  QVERIFY(log.contains("💳 Credit cost: 4, partial refund: 0"));
  QVERIFY(log.contains("🎉 Generation complete! 2 images"));
}

void TestGeneration::imageToImageInlineAndUploaded_data() {
  QTest::addColumn<qint64>("encodedBytes");
  QTest::addColumn<bool>("uploaded");
  // Zero stands for a plain 64 x 48 picture; other values ask for a picture that encodes to
  // exactly that many bytes.
  QTest::newRow("small opaque image inline") << qint64(0) << false;
  QTest::newRow("8,999,999 bytes inline") << qint64(8'999'999) << false;
  // The limit applies to the encoded bytes before base64 makes them a third longer, and 9,000,000
  // itself is already uploaded.
  QTest::newRow("9,000,000 bytes uploaded") << qint64(9'000'000) << true;
}

void TestGeneration::imageToImageInlineAndUploaded() {
  QFETCH(qint64, encodedBytes);
  QFETCH(bool, uploaded);
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  const QImage input = encodedBytes ? imageEncodingTo(encodedBytes) : opaqueImage(64, 48);
  // Makes sure that the helper hit the size exactly. One byte off would put a boundary row on the
  // wrong side of the limit.
  if (encodedBytes) QCOMPARE(InputImageEncoder::encodeImage(input)->data.size(), encodedBytes);
  LogCapture log;
  // The caller's own image_url is there to collide with the value built from the real input; the
  // request has to succeed all the same.
  const QVariantMap callerParameters{{"num_images", 1}, {"image_url", "caller's own"}};
  const Outcome out = run("i2i", "make it blue", callerParameters, {input});
  QVERIFY2(out.result, out.error ? qPrintable(out.error->errorDescription()) : "no delivery");
  QCOMPARE(out.result->creditCost, 3);  // the image-to-image price
  // Exactly one of the two ways may be logged, so a request that did both would fail in either
  // row.
  QCOMPARE(log.contains("⚡ Using base64 encoding"), !uploaded);
  QCOMPARE(log.contains("📤 Large payload, uploading to Storage..."), uploaded);
  if (uploaded) {
    // 9,000,000 bytes read as 9.0MB, so this log counts a megabyte as 1,000,000 bytes, while
    // CacheManager's sizes use 1,048,576.
    QVERIFY(log.contains("📦 Total payload: 9.0MB"));
    QVERIFY(log.contains("✅ Uploaded 1 image(s) to Storage"));
    // The log names the storage's host only; the path, which names the user, stays out.
    const QStringList uploadLines = log.startingWith("✅ Image 1 uploaded: ");
    QCOMPARE(uploadLines.size(), 1);
    QVERIFY(QRegularExpression(R"(^✅ Image 1 uploaded: http://127\.0\.0\.1:\d+$)")
                .match(uploadLines[0])
                .hasMatch());
  }
  const auto doc = f.env.backend().store().getDocument("users/" + f.uid + "/generations/" +
                                                       out.result->generationId);
  // The document lists its one input whichever way it was sent.
  QCOMPARE(doc.data.value("inputImageUrls").toList().size(), 1);
}

void TestGeneration::uploadFailureFailsTheRequest() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  QVERIFY(storage);
  // Upload paths end in an index and an extension, as objectPath() builds them, so this fails one
  // of the two uploads and lets the other through.
  storage->failUploadsContaining = {"_1.png"};
  // Each picture is below the limit by itself, but 2 * 4,600,000 = 9,200,000 is above it: the
  // total decides whether inputs are uploaded.
  const QImage big = imageEncodingTo(4'600'000);
  LogCapture log;
  const Outcome out = run("i2i", "two inputs", {}, {big, big});
  QVERIFY(out.error);
  // Never fewer inputs than the user gave: one failed upload fails the request.
  QCOMPARE(out.error->kind(), FalAIError::Kind::UploadFailed);
  QCOMPARE(log.startingWith("❌ Upload failed: ").size(), 1);
  QVERIFY(log.startingWith("🚀").isEmpty());
  // The request ended before anything was charged.
  QCOMPARE(f.purchaseCredits(), 100);
}

void TestGeneration::unreadableInputFailsTheRequest() {
  GenerationFixture f;
  QVERIFY(f.setUp());
  // The first input is fine and the second is a null image. The message counts inputs from 1, so
  // it names image 2.
  const Outcome out = run("i2i", "p", {}, {opaqueImage(8, 8), QImage()});
  QVERIFY(out.error);
  QCOMPARE(out.error->errorDescription(), QStringLiteral("Could not read input image 2"));
  QVERIFY(FalAIService::shared().activeListeners().isEmpty());
}

void TestGeneration::failedGeneration_data() {
  QTest::addColumn<QString>("providerMessage");
  QTest::addColumn<bool>("refund");
  QTest::addColumn<QString>("description");
  QTest::addColumn<qint64>("creditsAfter");
  // 10 credits, minus 2 for the image, plus 2 back. The provider's text is mapped to a user
  // sentence first, and the refund note is added after it.
  QTest::newRow("refunded") << "Provider timeout after 30s" << true
                            << "Request timed out. Please try again. (2 credits refunded)"
                            << qint64(10);
  // Without a refund the balance stays at 8 and the sentence has no note.
  QTest::newRow("not refunded") << "NSFW content detected" << false
                                << "Content blocked by safety filters" << qint64(8);
}

void TestGeneration::failedGeneration() {
  QFETCH(QString, providerMessage);
  QFETCH(bool, refund);
  QFETCH(QString, description);
  QFETCH(qint64, creditsAfter);
  GenerationFixture f;
  QVERIFY(f.setUp(10));
  f.provider->failWith = providerMessage;
  f.provider->refundOnFailure = refund;
  const Outcome out = run("t2i", "a cat", {});
  QVERIFY(out.error);
  QCOMPARE(out.error->kind(), FalAIError::Kind::GenerationFailed);
  QCOMPARE(out.error->errorDescription(), description);
  QCOMPARE(f.purchaseCredits(), creditsAfter);
  QVERIFY(FalAIService::shared().activeListeners().isEmpty());
}

void TestGeneration::partialFailureRefundsTheMissingImages() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  // Image indices count from 0 here, so the second of three fails.
  f.provider->failImages = {1};
  const Outcome out = run("t2i", "three", {{"num_images", 3}});
  QVERIFY(out.result);
  QCOMPARE(out.result->images.size(), 2);
  // The cost is what remains after the refund: 3 images at 2 credits make 6, less 2 for the
  // missing one, and 100 - 4 = 96 are left.
  QCOMPARE(out.result->creditCost, 4);
  QCOMPARE(out.result->partialRefundAmount, 2);
  QCOMPARE(f.purchaseCredits(), 96);
}

void TestGeneration::undecodableAndMissingOutputsAreSkippedInOrder() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  // Of outputs 0 to 3, number 1 holds bytes that are no picture and number 3 does not exist, so 0
  // and 2 remain.
  f.provider->garbageObjects = {1};
  f.provider->missingObjects = {3};
  LogCapture log;
  const Outcome out = run("t2i", "four", {{"num_images", 4}});
  QVERIFY(out.result);
  const auto doc = f.env.backend().store().getDocument("users/" + f.uid + "/generations/" +
                                                       out.result->generationId);
  const QVariantList urls = doc.data.value("outputImageUrls").toList();
  QCOMPARE(urls.size(), 4);
  QCOMPARE(out.result->images.size(), 2);
  // Each image keeps its own URL: the first and the third.
  QCOMPARE(out.result->images[0].url, urls[0].toString());
  QCOMPARE(out.result->images[1].url, urls[2].toString());
  // Joined prefix by prefix, so this list is good only for counting. The order of events is read
  // from log.lines() below.
  const QStringList steps = log.startingWith("✅ Image ") + log.startingWith("⚠️ Failed") +
                            log.startingWith("❌ Failed to download image ");
  // The log counts in two ways: "loaded" lines count from 1, failure lines from 0. "Image 1
  // loaded" is thus the first output and "Failed to decode image 1" the second.
  QVERIFY(log.contains("✅ Image 1 loaded"));
  QVERIFY(log.contains("⚠️ Failed to decode image 1"));
  QVERIFY(log.contains("✅ Image 3 loaded"));
  QCOMPARE(log.startingWith("❌ Failed to download image 3: ").size(), 1);  // a 404 is no image
  const QStringList all = log.lines();
  QVERIFY(all.indexOf("✅ Image 1 loaded") < all.indexOf("⚠️ Failed to decode image 1"));
  QVERIFY(all.indexOf("⚠️ Failed to decode image 1") < all.indexOf("✅ Image 3 loaded"));
  QCOMPARE(steps.size(), 4);
}

void TestGeneration::completedOutputsThatDoNotDownload_data() {
  QTest::addColumn<int>("unavailableReads");  // object reads answered 503 first
  QTest::addColumn<bool>("missing");          // the output points at no object
  QTest::addColumn<int>("images");            // loaded in the end; 0: none could be
  QTest::addColumn<int>("retries");
  // The first read is answered 503 and the second succeeds, which makes one retry.
  QTest::newRow("busy once: fetched again") << 1 << false << 1 << 1;
  // 1000 is more than the attempts could use up. The first attempt is no retry, hence the minus
  // one.
  QTest::newRow("busy for every attempt")
      << 1000 << false << 0 << FalAIService::kOutputAttempts - 1;
  // A missing object is a final answer, unlike a 503, so there is no retry.
  QTest::newRow("no such object: not asked again") << 0 << true << 0 << 0;
}

void TestGeneration::completedOutputsThatDoNotDownload() {
  QFETCH(int, unavailableReads);
  QFETCH(bool, missing);
  QFETCH(int, images);
  QFETCH(int, retries);
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  storage->unavailableReads = unavailableReads;
  if (missing) f.provider->missingObjects = {0};
  LogCapture log;
  const Outcome out = run("t2i", "one", {});
  QCOMPARE(out.deliveries, 1);
  QCOMPARE(log.startingWith("⏳ Image 0 not downloaded yet, trying again: ").size(), retries);
  // Completed and charged either way.
  QCOMPARE(f.purchaseCredits(), 98);
  if (images) {
    QVERIFY(out.result);
    QCOMPARE(out.result->images.size(), images);
    return;
  }
  // Never reported as a failed generation: its images could not be loaded.
  QVERIFY(out.error);
  // A kind of its own keeps this apart from GenerationFailed, and failureTitle() heads it
  // differently, because the user has paid and the images exist.
  QCOMPARE(out.error->kind(), FalAIError::Kind::ImagesNotLoaded);
  QCOMPARE(out.error->errorDescription(),
           "The images could not be loaded. They are kept in your History.");
  QCOMPARE(FalAIError::failureTitle(out.error->errorDescription()), "Generation completed");
  QVERIFY(log.startingWith("❌ Generation failed").isEmpty());
  QVERIFY(FalAIService::shared().activeListeners().isEmpty());
}

void TestGeneration::laterOutputReadyFirstWaitsForEarlierOnes() {
  GenerationFixture f;
  QVERIFY(f.setUp());
  // The test plays the backend, as in boundNeverEndsACompletedGeneration: the first output is
  // a picture that takes a while to decode, the second is no URL (settled the moment the first
  // one's decode starts), the third a small picture fetched while the first decodes.
  f.controls->failCallWith = QStringLiteral("dropped");
  // Keeps each request open until answerOne() is called, so the test decides when a download ends.
  HoldingServer server;
  const QString slowUrl = server.addUrl();
  const QString fastUrl = server.addUrl();
  LogCapture log;
  Outcome out;
  const QString id = startPlayedGeneration(log, out);
  QVERIFY(!id.isEmpty());
  // Stands in for the backend's final write. The service's listener sees a completed document and
  // starts on the outputs.
  f.env.backend().store().setDocument(
      "users/" + f.uid + "/generations/" + id,
      {{"status", "completed"},
       {"outputImageUrls", QVariantList{slowUrl, "no url", fastUrl}},
       {"creditCost", 3}});
  // Just one download is open although two of the outputs have URLs: the third is not asked for
  // until the first has arrived.
  QVERIFY(waitUntil([&] { return server.waiting.size() == 1; }));
  // A 4000 x 4000 picture, so that its decode is still busy when the small one can be fetched.
  server.answerOne(testimages::oversizedPng(4000));
  QVERIFY(waitUntil([&] { return server.waiting.size() == 1; }));
  server.answerOne(testimages::pngBytes(Qt::green));
  QVERIFY(waitUntil([&] { return out.deliveries > 0; }, 15000));
  QVERIFY2(out.result, out.error ? qPrintable(out.error->errorDescription()) : "");
  QCOMPARE(out.deliveries, 1);
  QCOMPARE(out.result->images.size(), 2);
  QCOMPARE(out.result->images[0].url, slowUrl);
  QCOMPARE(out.result->images[0].image.size(), QSize(4000, 4000));
  QCOMPARE(out.result->images[1].url, fastUrl);
  QCOMPARE(out.result->images[1].image.size(), QSize(8, 8));
  const QStringList steps = log.startingWith("✅ Image ") + log.startingWith("⚠️ Invalid URL");
  // Two loaded images and one invalid URL: each output is logged once, whatever became of it.
  QCOMPARE(steps.size(), 3);
  const QStringList all = log.lines();
  QVERIFY(all.indexOf("✅ Image 1 loaded") >= 0);
  // "Invalid URL for image 1" counts from 0 and means the second output. It was settled long
  // before the first finished decoding, yet has to be logged after it.
  QVERIFY(all.indexOf("✅ Image 1 loaded") < all.indexOf("⚠️ Invalid URL for image 1"));
  QVERIFY(all.indexOf("⚠️ Invalid URL for image 1") < all.indexOf("✅ Image 3 loaded"));
  // The summary comes last and counts loaded images only, so 2 of 3.
  QVERIFY(all.indexOf("✅ Image 3 loaded") < all.indexOf("🎉 Successfully loaded 2 images"));
}

void TestGeneration::duplicateCompletedSnapshotGivesOneResult() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  // Once the document completes, the backend writes it again while the downloads run.
  auto& store = f.env.backend().store();
  QObject watcherContext;
  backend::ListenerRegistration echo = store.addQueryListener(
      backend::Query{"users/" + f.uid + "/generations", {}, {}, {}, {}}, &watcherContext,
      [&store](const std::optional<backend::QuerySnapshot>& s,
               const std::optional<backend::Error>&) {
        // The listener is called with either a snapshot or an error; there is nothing to write
        // back on an error.
        if (!s) return;
        // The merge changes a document this listener watches, so the "echo" mark is what ends the
        // cycle: a marked document is not written again.
        for (const auto& d : s->documents)
          if (d.data.value("status") == QVariant("completed") && !d.data.contains("echo"))
            store.mergeDocument(d.path, {{"echo", true}});
      });
  LogCapture log;
  const Outcome out = run("t2i", "once", {});
  QVERIFY(out.result);
  // Waits for a status line and then lets queued events run, so a second delivery would have had
  // its chance before the count is checked.
  QVERIFY(waitUntil([&] { return log.startingWith("📊 Generation status: ").size() >= 1; }));
  QCoreApplication::processEvents();
  QCOMPARE(out.deliveries, 1);
  // One loading line means the repeated snapshot did not start the downloads again, beyond not
  // being delivered twice.
  QCOMPARE(log.startingWith("📸 Loading ").size(), 1);
  QCOMPARE(log.startingWith("🎉 Successfully loaded ").size(), 1);
  echo.remove();
}

void TestGeneration::callableFailingBeforeAnyDocument() {
  GenerationFixture f;
  QVERIFY(f.setUp());
  // The call fails before a document is written, so the listener alone would have nothing to
  // report.
  f.controls->failCallWith = QStringLiteral("Backend unavailable, try later");
  LogCapture log;
  const Outcome out = run("t2i", "a cat", {});
  QVERIFY(out.error);
  QCOMPARE(out.error->errorDescription(), QStringLiteral("Service temporarily unavailable"));
  // The raw text goes to the log, while the caller gets the mapped sentence above.
  QVERIFY(log.contains(
      "⚠️ Function error (will be handled by listener): Backend unavailable, try later"));
  QVERIFY(log.contains("⏳ Waiting for generation document..."));
  QVERIFY(FalAIService::shared().activeListeners().isEmpty());
}

void TestGeneration::rejectedRequestEndsWithTheDocumentsMessage() {
  GenerationFixture f;
  QVERIFY(f.setUp(1));  // the model costs 2
  const Outcome out = run("t2i", "a cat", {});
  QVERIFY(out.error);
  // The refusal comes from the backend: the service starts the request without comparing the
  // balance with the price.
  QCOMPARE(out.error->errorDescription(), QStringLiteral("Not enough credits"));
  QCOMPARE(out.deliveries, 1);
  QCOMPARE(f.purchaseCredits(), 1);
  QVERIFY(FalAIService::shared().activeListeners().isEmpty());
}

void TestGeneration::waitIsBounded() {
  GenerationFixture f;
  QVERIFY(f.setUp());
  // Rendering takes 400 ms against a bound of 30 ms, so the bound is certain to pass first.
  f.provider->renderDelayMs = 400;
  FalAIService::shared().setWaitBoundMs(30);
  const Outcome out = run("t2i", "slow", {});
  QVERIFY(out.error);
  // The same sentence that mapUserMessage() gives for an exceeded deadline, so both kinds of
  // timeout read alike.
  QCOMPARE(out.error->errorDescription(),
           QStringLiteral("Generation is taking longer than expected. Please try again."));
  QVERIFY(FalAIService::shared().activeListeners().isEmpty());
}

void TestGeneration::boundNeverEndsACompletedGeneration() {
  GenerationFixture f;
  QVERIFY(f.setUp());
  // The test plays the backend: the call writes nothing, and the document is completed at
  // once with one output whose download the test holds.
  f.controls->failCallWith = QStringLiteral("dropped");
  HoldingServer server;
  const QString url = server.addUrl();
  constexpr int boundMs = 40;
  FalAIService::shared().setWaitBoundMs(boundMs);
  LogCapture log;
  Outcome out;
  const QString id = startPlayedGeneration(log, out);
  QVERIFY(!id.isEmpty());
  f.env.backend().store().setDocument(
      "users/" + f.uid + "/generations/" + id,
      {{"status", "completed"}, {"outputImageUrls", QVariantList{url}}, {"creditCost", 2}});
  // The open download proves that the service has taken in the completed document, so from here on
  // the bound must no longer count.
  QVERIFY(waitUntil([&] { return server.waiting.size() == 1; }));
  // Outlast the bound while the download is held.
  bool outlasted = false;
  // 3 * 40 = 120 ms. The wait below turns the event loop, so a bound that was still running would
  // fire and show up as a delivery.
  QTimer::singleShot(3 * boundMs, &server, [&] { outlasted = true; });
  QVERIFY(waitUntil([&] { return outlasted; }));
  QCOMPARE(out.deliveries, 0);
  server.answerOne(testimages::pngBytes(Qt::green));
  QVERIFY(waitUntil([&] { return out.deliveries > 0; }));
  QVERIFY2(out.result, out.error ? qPrintable(out.error->errorDescription()) : "");
  QCOMPARE(out.result->images.size(), 1);
  QCOMPARE(out.result->creditCost, 2);
  QCOMPARE(out.deliveries, 1);
}

void TestGeneration::endedRequestsHoldNothing() {
  GenerationFixture f;
  QVERIFY(f.setUp(1000));
  LongLivedCaller caller;
  // Taken before the first request, as other code may already be connected to the caller.
  const int receivers = caller.destroyedReceivers();
  qint64 residentAtStart = 0;
  for (int k = 0; k < 12; ++k) {
    // The caller outlives all twelve requests, like a window that stays open, so whatever a
    // request leaves attached to it would pile up.
    Outcome out = run("t2i", QStringLiteral("four %1").arg(k), {{"num_images", 4}}, {}, &caller);
    QVERIFY2(out.result, out.error ? qPrintable(out.error->errorDescription()) : "no delivery");
    QCOMPARE(out.result->images.size(), 4);
    // Back to the starting count after each request: the connection that watches for the caller's
    // end is taken down with the request.
    QCOMPARE(caller.destroyedReceivers(), receivers);
    // Once delivered, the caller's copy is the only one left.
    const QImage image = out.result->images[0].image;
    const QByteArray bytes = *out.result->images[0].imageData;
    // Qt shares image and byte data between copies. With the result gone, isDetached() is true
    // only if nothing else, such as the service, still refers to the same data.
    out.result.reset();
    QCoreApplication::processEvents();
    // processEvents() alone does not carry out deleteLater(), so these events are sent explicitly.
    // Objects waiting to be deleted could otherwise still hold the data.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(image.isDetached());
    QVERIFY(bytes.isDetached());
    // Measured after two runs, so memory taken once at the start does not count. Ten runs follow:
    // if each kept its 16 MB, growth would be about 160 MB against the 64 MB allowed.
    if (k == 1) residentAtStart = residentKiB();
  }
#ifdef __SANITIZE_ADDRESS__
  QSKIP("AddressSanitizer keeps freed memory in quarantine, so resident memory shows nothing");
#endif
  // Each generation decodes about 16 MB of pixels: ten more held would show.
  QVERIFY2(residentKiB() - residentAtStart < 64 * 1024,
           qPrintable(QStringLiteral("%1 KiB more").arg(residentKiB() - residentAtStart)));
}

void TestGeneration::goneCallerGetsNothing() {
  GenerationFixture f;
  QVERIFY(f.setUp());
  // Keeps the generation running long enough for the caller to be deleted in the middle of it.
  f.provider->renderDelayMs = 50;
  auto* caller = new QObject;
  int deliveries = 0;
  FalAIService::shared().generateImage("t2i", "p", {}, {}, caller,
                                       [&](const auto&, const auto&) { ++deliveries; });
  QCOMPARE(FalAIService::shared().activeListeners().size(), 1);
  delete caller;  // a closed tab
  // Checked without turning the event loop: deleting the caller must remove the listener at once.
  QVERIFY(FalAIService::shared().activeListeners().isEmpty());
  const auto& store = f.env.backend().store();
  // The backend finishes the generation even though nobody waits for it. Only once the document is
  // completed does a count of zero mean that the delivery was held back, rather than not yet due.
  QVERIFY(waitUntil([&] {
    auto docs = const_cast<localbackend::LocalDocumentStore&>(store).runQuery(
        backend::Query{"users/" + f.uid + "/generations", {}, {}, {}, {}});
    return !docs.documents.isEmpty() &&
           docs.documents[0].data.value("status") == QVariant("completed");
  }));
  QCoreApplication::processEvents();
  QCOMPARE(deliveries, 0);
}

void TestGeneration::inputEncodingForms() {
  // The picture's transparency decides the format: this one needs PNG to keep it, while the opaque
  // one becomes a JPEG.
  QImage alpha(4, 4, QImage::Format_ARGB32);
  alpha.fill(Qt::transparent);
  const auto png = InputImageEncoder::encodeImage(alpha);
  const auto jpeg = InputImageEncoder::encodeImage(opaqueImage(4, 4));
  QCOMPARE(png->ext, QStringLiteral("png"));
  QCOMPARE(jpeg->ext, QStringLiteral("jpeg"));
  QVERIFY(!InputImageEncoder::encodeImage(QImage()));
  QCOMPARE(InputImageEncoder::dataUrl(*png),
           "data:image/png;base64," + QString::fromLatin1(png->data.toBase64()));
  QCOMPARE(InputImageEncoder::objectPath("abc", 42, 1, "png"),
           QStringLiteral("users/abc/temp_inputs/42_1.png"));
  // A "%" in a uid is text, never a placeholder.
  QCOMPARE(InputImageEncoder::objectPath("a%2b%1", 42, 1, "png"),
           QStringLiteral("users/a%2b%1/temp_inputs/42_1.png"));
  // A single URL is sent as a plain string and several as a list; no URL at all gives an empty
  // list, not an empty string.
  QCOMPARE(InputImageEncoder::imageUrlValue({"a"}), QVariant("a"));
  QCOMPARE(InputImageEncoder::imageUrlValue({"a", "b"}), QVariant(QVariantList{"a", "b"}));
  QCOMPARE(InputImageEncoder::imageUrlValue({}), QVariant(QVariantList{}));
}

void TestGeneration::downloadsOnlyFromSafeUrls_data() {
  QTest::addColumn<QString>("url");
  QTest::addColumn<bool>("allowed");
  QTest::newRow("https") << "https://cdn.example.com/a.png" << true;
  // Plain http is accepted for the machine itself only, which is what the local backend needs;
  // other hosts must use https.
  QTest::newRow("http loopback v4") << "http://127.0.0.1:8080/a.png" << true;
  QTest::newRow("http loopback v6") << "http://[::1]:8080/a.png" << true;
  QTest::newRow("http localhost") << "http://localhost/a.png" << true;
  QTest::newRow("http elsewhere") << "http://example.com/a.png" << false;
  // The host begins with the loopback address but is an ordinary name, so the whole host has to be
  // compared, not its beginning.
  QTest::newRow("http lookalike") << "http://127.0.0.1.example.com/a.png" << false;
  QTest::newRow("file") << "file:///etc/passwd" << false;
  QTest::newRow("ftp") << "ftp://example.com/a.png" << false;
  QTest::newRow("data") << "data:image/png;base64,AAAA" << false;
  // Without a scheme QUrl reads all of this as a relative path, so there is no host either.
  QTest::newRow("no scheme") << "example.com/a.png" << false;
}

void TestGeneration::downloadsOnlyFromSafeUrls() {
  QFETCH(QString, url);
  QFETCH(bool, allowed);
  QCOMPARE(ImageFetcher::isAllowedUrl(QUrl(url)), allowed);
  if (allowed) return;
  // A refused URL answers later with a clear error and fetches nothing.
  ImageFetcher fetcher;
  std::optional<ImageFetcher::Result> result;
  fetcher.fetch(QUrl(url), this, [&](const ImageFetcher::Result& r) { result = r; });
  // Not answered yet: even a refusal arrives through the event loop, so callers may rely on
  // fetch() returning before their callback runs.
  QVERIFY(!result);
  QVERIFY(waitUntil([&] { return result.has_value(); }));
  QVERIFY(!result->ok());
  QVERIFY(result->errorString.startsWith("Refusing to fetch"));
}

void TestGeneration::redirectsAreCheckedToo() {
  GenerationFixture f;
  QVERIFY(f.setUp());
  auto& server = f.env.backend().webServer();
  // The server's own address passes the URL check, so only a check of the redirect's target can
  // stop this one.
  server.addHandler("/away", [](const localbackend::WebRequest&, const QString&) {
    return localbackend::WebResponse::redirect(QUrl("http://example.com/a.png"));
  });
  server.addHandler("/missing", [](const localbackend::WebRequest&, const QString&) {
    return localbackend::WebResponse::text("gone", 404);
  });
  ImageFetcher fetcher;
  std::optional<ImageFetcher::Result> away, missing;
  fetcher.fetch(server.baseUrl().resolved(QUrl("away")), this,
                [&](const ImageFetcher::Result& r) { away = r; });
  fetcher.fetch(server.baseUrl().resolved(QUrl("missing")), this,
                [&](const ImageFetcher::Result& r) { missing = r; });
  QVERIFY(waitUntil([&] { return away && missing; }));
  // A refused redirect counts as a failed transfer, whereas a 404 is an HTTP error with its status
  // and body kept.
  QCOMPARE(away->outcome, ImageFetcher::Result::Outcome::TransferFailed);
  QCOMPARE(missing->outcome, ImageFetcher::Result::Outcome::HttpError);
  QCOMPARE(missing->httpStatus, 404);
  QCOMPARE(missing->data, QByteArray("gone"));

  // The size cap ends a transfer that grows past it.
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  QVERIFY(!storage->write("big/object.bin", QByteArray(200'000, 'x'), "image/png"));
  // Set only now, so the two fetches above ran under the default. The object is twice as large as
  // this cap.
  fetcher.setMaxBytes(100'000);
  std::optional<ImageFetcher::Result> big;
  fetcher.fetch(QUrl(storage->publicUrl("big/object.bin")), this,
                [&](const ImageFetcher::Result& r) { big = r; });
  QVERIFY(waitUntil([&] { return big.has_value(); }));
  QVERIFY(!big->ok());
  // The error names the cap, so a caller can tell it from a broken connection.
  QVERIFY(big->errorString.contains("larger than 100000 bytes"));
}

QTEST_MAIN(TestGeneration)
#include "tst_generation.moc"
