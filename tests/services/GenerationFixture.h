#pragma once

#include <QImage>
#include <QRandomGenerator>
#include <QtTest>

#include "backend/Value.h"
#include "localbackend/LocalGenerationControls.h"
#include "localbackend/LocalIdentity.h"
#include "services/FalAIService.h"
#include "services/HistoryService.h"
#include "services/InputImageEncoder.h"
#include "support/TestEnvironment.h"

// The user's "purchase" credits in the backend's own store.
inline void setPurchaseCredits(localbackend::LocalDocumentStore& store, const QString& uid,
                               qint64 amount) {
  store.mergeDocument("users/" + uid,
                      {{"credits", QVariantMap{{"purchase", QVariantMap{{"amount", amount}}}}}});
}
inline qint64 purchaseCreditsOf(localbackend::LocalDocumentStore& store, const QString& uid) {
  return store.getDocument("users/" + uid)
      .data.value("credits")
      .toMap()
      .value("purchase")
      .toMap()
      .value("amount")
      .toLongLong();
}

// A signed-in user with credits and two catalog models on a fresh local backend, for the
// generation and history tests.
struct GenerationFixture {
  TestEnvironment env;
  localbackend::LocalGenerationControls* controls = nullptr;
  ScriptedImageProvider* provider = nullptr;
  QString uid = QStringLiteral("user-1");
  QByteArray m_home = qgetenv("HOME");

  ~GenerationFixture() { qputenv("HOME", m_home); }

  bool setUp(qint64 credits = 100) {
    if (!env.isReady()) return false;
    // The history's disk cache lives under the user's Caches folder: give each test its own
    // home, so test executables running side by side never share one.
    m_home = qgetenv("HOME");
    QDir().mkpath(env.scratchFolder() + "/home");
    qputenv("HOME", QFile::encodeName(env.scratchFolder() + "/home"));
    controls = env.backend().findChild<localbackend::LocalGenerationControls*>();
    if (!controls) return false;
    provider = &env.imageProvider();
    provider->renderDelayMs = 0;
    auto& store = env.backend().store();
    const QVariantMap aspect{
        {"options", QVariantList{"1:1", "16:9", "3:2"}}, {"default", "1:1"}, {"required", true}};
    const QVariantMap numImages{{"min", 1}, {"max", 4}, {"default", 1}, {"required", false}};
    store.setDocument(
        "models/t2i",
        {{"id", "t2i"},
         {"name", "Text Model"},
         {"enabled", true},
         {"credits", 2},
         {"order", 1},
         {"parameters", QVariantMap{{"aspect_ratio", aspect}, {"num_images", numImages}}}});
    store.setDocument("models/i2i", {{"id", "i2i"},
                                     {"name", "Edit Model"},
                                     {"enabled", true},
                                     {"credits", 2},
                                     {"i2iCredits", 3},
                                     {"order", 2},
                                     {"parameters", QVariantMap{{"aspect_ratio", aspect},
                                                                {"num_images", numImages},
                                                                {"supports_input_image", true},
                                                                {"max_images", 4}}}});
    setCredits(credits);
    auto* identity = dynamic_cast<localbackend::LocalIdentity*>(env.backend().identity());
    if (!identity) return false;
    identity->signInWithCustomToken(identity->mintToken(uid, "user@example.com"), nullptr, {});
    return env.backend().currentUid() == uid;
  }

  // One generation through the shared FalAIService; its id once the shared history lists it
  // (also when some of its images failed), empty when it never does.
  QString generateListed(const QString& model, const QString& prompt, const QVariantMap& parameters,
                         const QList<InputImage>& inputs, QObject* context) {
    auto& history = HistoryService::shared();
    QSet<QString> known;
    for (const auto& g : history.generations()) known.insert(*g.id);
    bool done = false;
    FalAIService::shared().generateImage(model, prompt, parameters, inputs, context,
                                         [&](const std::optional<GenerationListenerResult>&,
                                             const std::optional<FalAIError>&) { done = true; });
    if (!waitUntil([&] { return done; }, 15000)) return {};
    QString made;
    waitUntil([&] {
      for (const auto& g : history.generations())
        if (!known.contains(*g.id)) made = *g.id;
      return !made.isEmpty();
    });
    return made;
  }

  void setCredits(qint64 purchase) { setPurchaseCredits(env.backend().store(), uid, purchase); }

  // A completed generation of the user's history as the backend writes it, the age-th newest
  // (a second apart from the next), made with "Text Model".
  void writeHistoryGeneration(const QString& id, int age, const QString& prompt,
                              const QVariantList& outputs) {
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
    env.backend().store().setDocument(
        QStringLiteral("users/%1/generations/%2").arg(uid, id),
        {{"status", "completed"},
         {"prompt", prompt},
         {"modelName", "Text Model"},
         {"outputImageUrls", outputs},
         {"generatedAt", backend::timestampValue(base.addSecs(-age))}});
  }
  // count completed generations of the user's history, older than any written with
  // writeHistoryGeneration's small ages, each with those outputs and those thumbnails in the
  // history's disk cache (written through it; memory is left alone). True once all are on disk.
  bool writeHistoryWithThumbnails(int count, const QVariantList& outputs,
                                  const QList<QImage>& thumbnails, const QString& prefix = "h") {
    auto& history = HistoryService::shared();
    for (int i = 0; i < count; ++i) {
      const QString id = prefix + QStringLiteral("%1").arg(i, 5, 10, QChar('0'));
      QVariantList urls;
      QStringList urlTexts;
      // Each output its own URL, as a real history has.
      for (const QVariant& output : outputs) {
        urlTexts << output.toString() + QStringLiteral("?g=%1").arg(i);
        urls << urlTexts.last();
      }
      writeHistoryGeneration(id, 1000 + i,
                             QStringLiteral("A lighthouse at dusk, picture %1").arg(i), urls);
      history.diskCache().write(thumbnails, id, HistoryDiskCache::Kind::Thumbnail, {}, urlTexts);
    }
    const QString folder = history.diskCache().folder();
    const QString pattern = HistoryDiskCache::safeId(prefix) + QStringLiteral("*_thumb.count");
    return waitUntil([&] { return QDir(folder).entryList({pattern}).size() == count; },
                     60000 + count * 100);
  }
  // Starts the history's listener; true once it lists that many and reads nothing more.
  bool listenToHistory(int listed) {
    auto& history = env.context().service<HistoryService>();
    history.startListening(uid);
    return waitUntil(
        [&] { return history.generations().size() == listed && !history.isLoading(); });
  }
  qint64 purchaseCredits() { return purchaseCreditsOf(env.backend().store(), uid); }
};

// An image whose encoding by InputImageEncoder is exactly `bytes` long: incompressible pixels
// with an alpha channel (so PNG), padded with short uncompressed text chunks.
inline QImage imageEncodingTo(qint64 bytes) {
  auto encodedSize = [](const QImage& image) {
    return InputImageEncoder::encodeImage(image).value().data.size();
  };
  // Random RGBA pixels do not compress: 4 bytes each plus one filter byte per row.
  const int width = 250;
  const qint64 row = 4 * width + 1;
  auto noise = [width](int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < height; ++y) {
      auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
      for (int x = 0; x < width; ++x) line[x] = rng.generate();
    }
    return image;
  };
  const int first = int(bytes / row) - 40;
  const qint64 overhead = encodedSize(noise(first)) - row * first;
  QImage image = noise(int((bytes - overhead - 300) / row));
  qint64 gap = bytes - encodedSize(image);
  // A text chunk costs 12 bytes of framing, its key, a separator and its text (short texts
  // are stored uncompressed), so the padding is planned without encoding again.
  for (int chunk = 0; gap > 0 && chunk < 100; ++chunk) {
    qint64 cost = qMin<qint64>(gap, 120);
    if (gap - cost > 0 && gap - cost < 20) cost = gap - 20;
    const qint64 textLength = qMax<qint64>(1, cost - 13 - 79);
    const qint64 keyLength = cost - 13 - textLength;
    QString key = QStringLiteral("k%1").arg(chunk, 2, 10, QLatin1Char('0'));
    key += QString(int(keyLength - key.size()), QLatin1Char('k'));
    image.setText(key, QString(int(textLength), QLatin1Char('x')));
    gap -= cost;
  }
  return image;
}
