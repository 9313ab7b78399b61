#include <QtTest>

#include "backend/Value.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"
#include "services/GenerationItem.h"
#include "services/HistoryDiskCache.h"
#include "services/HistoryImageMap.h"
#include "services/ThumbnailMaker.h"
#include "support/FullDisk.h"
#include "support/TestEnvironment.h"
#include "support/TestImages.h"

using pictavo::LogCapture;
using Kind = HistoryDiskCache::Kind;

namespace {
quint32 crc32Of(const QByteArray& bytes) {
  quint32 c = 0xffffffffu;
  for (char byte : bytes) {
    c ^= quint8(byte);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return c ^ 0xffffffffu;
}

// A small picture whose JPEG is not trivially small.
QImage noiseImage() {
  QImage noise(64, 64, QImage::Format_RGB32);
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgb(x * 4, y * 4, (x * y) % 256));
  return noise;
}

// The bytes one stored list of these images takes on disk (0 when it was not written).
qint64 listBytes(const QString& cachesFolder, const QList<QImage>& images) {
  HistoryDiskCache probe(cachesFolder, {});
  bool written = false;
  probe.write(images, "probe", Kind::Thumbnail, [&] { written = true; });
  if (!QTest::qWaitFor([&] { return written; })) return 0;
  const qint64 bytes = HistoryDiskCache::folderSize(probe.folder());
  probe.clearDisk();
  return bytes;
}
}  // namespace

class TestHistoryCache : public QObject {
  Q_OBJECT
 private slots:
  void readsHistoryDocuments_data();
  void readsHistoryDocuments();
  void readsFieldsWithTheirTypes();
  void recordsReadTogetherShareRepeatedTexts();
  void thumbnailSizes_data();
  void thumbnailSizes();
  void thumbnailsAreOnWhite();
  void decodingIsBounded();
  void diskLookupIsAllOrNothing();
  void failedWriteLeavesNoList();
  void diskNamesAreSafe_data();
  void diskNamesAreSafe();
  void removeTakesOnlyOneGenerationsFiles();
  void aReadRacingARemovalBringsNothingBack_data();
  void aReadRacingARemovalBringsNothingBack();
  void oneWriterPerGeneration();
  void diskLimitEvictsLeastRecentlyUsed();
  void aBurstOfWritesEndsWithinTheLimit();
  void theLimitHoldsWithoutListingAtEachWrite();
  void startCleanByAgeAndSize();
  void oldFoldersAreRemoved();
  void publishedMapsStayWithinBudget();
  void pinnedEntriesStay();
  void viewersCopiesCountInTheBudget();

 private:
  static QImage solid(int w, int h, QColor c = Qt::red) {
    QImage i(w, h, QImage::Format_RGB32);
    i.fill(c);
    return i;
  }
  static void age(const QString& file, const QDateTime& when) {
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
  }
};

void TestHistoryCache::readsHistoryDocuments_data() {
  QTest::addColumn<QVariantMap>("data");
  QTest::addColumn<bool>("kept");
  const QVariantList urls{"https://x/1.png"};
  QTest::newRow("completed with an image")
      << QVariantMap{{"status", "completed"}, {"outputImageUrls", urls}} << true;
  for (const char* status : {"failed", "pending", "processing", "Completed"})
    QTest::newRow(status) << QVariantMap{{"status", status}, {"outputImageUrls", urls}} << false;
  QTest::newRow("no status") << QVariantMap{{"outputImageUrls", urls}} << false;
  QTest::newRow("no urls") << QVariantMap{{"status", "completed"}} << false;
  QTest::newRow("empty urls") << QVariantMap{{"status", "completed"},
                                             {"outputImageUrls", QVariantList{}}}
                              << false;
  QTest::newRow("a url that is no text")
      << QVariantMap{{"status", "completed"}, {"outputImageUrls", QVariantList{"a", qint64(3)}}}
      << false;
}

void TestHistoryCache::readsHistoryDocuments() {
  QFETCH(QVariantMap, data);
  QFETCH(bool, kept);
  const backend::DocumentSnapshot doc{"g1", "users/u/generations/g1", true, data};
  QCOMPARE(GenerationItem::fromHistoryDocument(doc).has_value(), kept);
}

void TestHistoryCache::readsFieldsWithTheirTypes() {
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
  auto read = [](QVariantMap data) {
    return GenerationItem::read({"g", "users/u/generations/g", true, data});
  };
  QCOMPARE(read({{"creditCost", "5"}}).creditCost, 0);
  QCOMPARE(read({{"creditCost", 2.5}}).creditCost, 0);
  QCOMPARE(read({{"creditCost", 3.0}}).creditCost, 3);
  QCOMPARE(read({{"creditCost", qint64(7)}}).creditCost, 7);
  QVERIFY(!read({}).inputImageUrls);
  QCOMPARE(read({{"inputImageUrls", QVariantList{}}}).inputImageUrls, QStringList());
  QVERIFY(!read({{"parameters", 4}}).resolution);
  const GenerationItem p = read({{"parameters", QVariantMap{{"resolution", "2K"}}}});
  QCOMPARE(p.resolution, QString("2K"));
  QVERIFY(!p.outputFormat);
  QVERIFY(!read({{"generatedAt", "yesterday"}}).generatedAt);
  QCOMPARE(read({{"generatedAt", backend::timestampValue(when)}}).generatedAt, when);
  // A time in a zone (as the store decodes them) is the same instant.
  const QDateTime zoned = when.toTimeZone(QTimeZone(3600));
  QCOMPARE(read({{"generatedAt", zoned}}).generatedAt, when);
  QCOMPARE(read({{"completedAt", zoned}}).completedAt->toMSecsSinceEpoch(),
           when.toMSecsSinceEpoch());
  const GenerationItem g = read({{"jobId", "j"}, {"prompt", "p"}, {"numImages", qint64(2)}});
  QCOMPARE(g.id, QString("g"));
  QCOMPARE(g.jobId, QString("j"));
  QCOMPARE(g.numImages, qint64(2));
  QCOMPARE(g.modelName, QString());
}

void TestHistoryCache::recordsReadTogetherShareRepeatedTexts() {
  const auto document = [](const char* id, const char* prompt, const char* model) {
    return backend::DocumentSnapshot{
        id,
        QStringLiteral("users/u/generations/") + id,
        true,
        {{"status", "completed"},
         {"prompt", prompt},
         {"modelId", model},
         {"modelName", model},
         {"aspectRatio", "16:9"},
         {"parameters", QVariantMap{{"resolution", "2K"}}},
         {"outputImageUrls", QVariantList{QStringLiteral("https://x/%1.png").arg(id)}}}};
  };
  QSet<QString> texts;
  const GenerationItem a = GenerationItem::read(document("a", "a cat", "Flux"), &texts);
  const GenerationItem b = GenerationItem::read(document("b", "a dog", "Flux"), &texts);
  const GenerationItem c = GenerationItem::read(document("c", "a cat", "Nimbus"), &texts);
  // Each record reads as it would alone.
  QCOMPARE(b, GenerationItem::read(document("b", "a dog", "Flux")));
  QCOMPARE(c.modelName, QString("Nimbus"));
  QCOMPARE(c.prompt, QString("a cat"));
  QCOMPARE(b.outputImageUrls, QStringList{"https://x/b.png"});
  QVERIFY(!c.outputFormat);
  // The repeated values are one string each.
  QCOMPARE(b.status.constData(), a.status.constData());
  QCOMPARE(b.modelName.constData(), a.modelName.constData());
  QCOMPARE(b.modelId.constData(), a.modelName.constData());
  QCOMPARE(c.aspectRatio->constData(), a.aspectRatio->constData());
  QCOMPARE(c.resolution->constData(), a.resolution->constData());
  QVERIFY(c.modelName.constData() != a.modelName.constData());
}

void TestHistoryCache::thumbnailSizes_data() {
  QTest::addColumn<QSize>("image");
  QTest::addColumn<QSize>("thumbnail");
  QTest::newRow("1536x1024") << QSize(1536, 1024) << QSize(1000, 666);
  QTest::newRow("1024x1024") << QSize(1024, 1024) << QSize(1000, 1000);
  QTest::newRow("1216x832") << QSize(1216, 832) << QSize(999, 684);
  QTest::newRow("832x1216") << QSize(832, 1216) << QSize(684, 999);
  QTest::newRow("500x250 enlarged") << QSize(500, 250) << QSize(1000, 500);
  QTest::newRow("3000x1 keeps the image") << QSize(3000, 1) << QSize(3000, 1);
}

void TestHistoryCache::thumbnailSizes() {
  QFETCH(QSize, image);
  QFETCH(QSize, thumbnail);
  QCOMPARE(ThumbnailMaker::makeThumbnail(solid(image.width(), image.height())).size(), thumbnail);
  QVERIFY(ThumbnailMaker::thumbnailSize(0, 10).isEmpty());  // never divides by zero
}

void TestHistoryCache::thumbnailsAreOnWhite() {
  QImage clear(200, 100, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  const auto [full, thumb] = ThumbnailMaker::fromBytes(testimages::encoded(clear));
  QVERIFY(full.hasAlphaChannel());
  QCOMPARE(qAlpha(full.pixel(5, 5)), 0);
  QCOMPARE(thumb.size(), QSize(1000, 500));
  QCOMPARE(thumb.pixel(5, 5), qRgb(255, 255, 255));
  QVERIFY(ThumbnailMaker::fromBytes("not an image").first.isNull());
}

void TestHistoryCache::decodingIsBounded() {
  // A PNG header that claims 20000 x 20000 pixels is refused before any pixel is allocated.
  auto chunk = [](const QByteArray& type, const QByteArray& data) {
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << quint32(data.size());
    out += type + data;
    QByteArray crc(4, 0);
    const quint32 c = crc32Of(type + data);
    for (int i = 0; i < 4; ++i) crc[i] = char(c >> (24 - 8 * i));
    return out + crc;
  };
  QByteArray ihdr;
  QDataStream h(&ihdr, QIODevice::WriteOnly);
  h << quint32(20000) << quint32(20000) << quint8(8) << quint8(2) << quint8(0) << quint8(0)
    << quint8(0);
  const QByteArray png =
      QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", {});
  QVERIFY(ImageFetcher::decode(png).isNull());
  QVERIFY(ThumbnailMaker::fromBytes(png).first.isNull());
  QVERIFY(ImageFetcher::decode(QByteArray()).isNull());
}

void TestHistoryCache::diskLookupIsAllOrNothing() {
  QTemporaryDir dir;
  HistoryDiskCache cache(dir.path(), {});
  QList<QImage> images;
  for (int i = 0; i < 12; ++i) images << solid(16, 8, QColor(i * 20, 0, 0));
  bool written = false;
  cache.write(images, "abc", Kind::Full, [&] { written = true; });
  QVERIFY(waitUntil([&] { return written; }));
  QCOMPARE(QDir(cache.folder()).entryList({"abc_full_*.jpg"}).size(), 12);
  const auto all = cache.read("abc", Kind::Full);
  QVERIFY(all);
  QCOMPARE(all->images.size(), 12);  // the whole list, not the first ten
  QCOMPARE(all->bytes.size(), 12);
  QVERIFY(!cache.read("abc", Kind::Thumbnail));
  QVERIFY(QFile::remove(cache.folder() + "/abc_full_1.jpg"));
  QVERIFY(!cache.read("abc", Kind::Full));  // never a part as if it were all
}

// A disk that fills while a list is written (here: its third file and its count file fail) leaves
// no list that a lookup would take for whole, and no empty files.
void TestHistoryCache::failedWriteLeavesNoList() {
  QTemporaryDir dir;
  HistoryDiskCache cache(dir.path(), {});
  QList<QImage> images;
  for (int i = 0; i < 4; ++i) images << solid(16, 8, QColor(i * 40, 0, 0));
  bool written = false;
  {
    InjectedWriteFailure full([](const QString& path) {
      return path.endsWith("_full_2.jpg") || path.endsWith(".count");
    });
    cache.write(images, "abc", Kind::Full, [&] { written = true; });
    QVERIFY(waitUntil([&] { return written; }));
  }
  QVERIFY(!cache.read("abc", Kind::Full));
  for (const QFileInfo& file : QDir(cache.folder()).entryInfoList(QDir::Files))
    QVERIFY2(file.size() > 0, qPrintable(file.fileName()));

  // With room again, the next write stores the whole list.
  written = false;
  cache.write(images, "abc", Kind::Full, [&] { written = true; });
  QVERIFY(waitUntil([&] { return written; }));
  const auto all = cache.read("abc", Kind::Full);
  QVERIFY(all);
  QCOMPARE(all->images.size(), 4);
}

void TestHistoryCache::diskNamesAreSafe_data() {
  QTest::addColumn<QString>("id");
  QTest::newRow("plain") << "abc";
  QTest::newRow("parent") << "../../etc";
  QTest::newRow("slash") << "a/b";
  QTest::newRow("dots") << "..";
  QTest::newRow("underscore") << "a_full_1";
  QTest::newRow("long") << QString(300, 'x');
  QTest::newRow("empty") << "";
}

void TestHistoryCache::diskNamesAreSafe() {
  QFETCH(QString, id);
  const QString name = HistoryDiskCache::key(id, Kind::Full, 1);
  QVERIFY(!name.contains('/'));
  QVERIFY(!name.startsWith('.'));
  QVERIFY(name.size() < 200);
  QVERIFY(QRegularExpression("^[A-Za-z0-9%-]+_full_1$").match(name).hasMatch());
  if (id == "abc") QCOMPARE(name, QStringLiteral("abc_full_1"));
  if (id != "abc") QVERIFY(HistoryDiskCache::safeId(id) != HistoryDiskCache::safeId("abc"));
}

void TestHistoryCache::removeTakesOnlyOneGenerationsFiles() {
  QTemporaryDir dir;
  HistoryDiskCache cache(dir.path(), {});
  int writes = 0;
  for (const char* id : {"a", "a-b", "a_b"})
    cache.write({solid(4, 4)}, id, Kind::Thumbnail, [&] { ++writes; });
  QVERIFY(waitUntil([&] { return writes == 3; }));
  cache.remove("a");
  QVERIFY(!cache.read("a", Kind::Thumbnail));
  // A write still under way when its generation goes does not bring it back.
  bool landed = false;
  cache.write({solid(4, 4)}, "a", Kind::Full, [&] { landed = true; });
  cache.remove("a");
  QVERIFY(waitUntil([&] { return landed; }));
  QVERIFY(!cache.read("a", Kind::Full));
  QVERIFY(cache.read("a-b", Kind::Thumbnail));
  QVERIFY(cache.read("a_b", Kind::Thumbnail));
}

// A delete while the generation's files are being read: the read answers nothing (so nothing goes
// back into memory) and leaves no file behind, whichever of the two gets to the files first.
void TestHistoryCache::aReadRacingARemovalBringsNothingBack_data() {
  QTest::addColumn<bool>("readFirst");
  QTest::newRow("removed while the read runs") << true;
  QTest::newRow("read asked while the removal runs") << false;
}

void TestHistoryCache::aReadRacingARemovalBringsNothingBack() {
  QFETCH(bool, readFirst);
  QTemporaryDir dir;
  // The read dates each file it has read: a date of its own shows how far it got.
  const QDateTime readAt = QDateTime::currentDateTimeUtc().addYears(2);
  HistoryDiskCache cache(dir.path(), [readAt] { return readAt; });
  // A list slow enough to read that the removal lands in the middle of it.
  QImage picture(900, 900, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x % 256, y % 256, 90));
  bool written = false;
  cache.write(QList<QImage>(60, picture), "g", Kind::Full, [&] { written = true; });
  QVERIFY(waitUntil([&] { return written; }, 30000));
  const QString first = cache.folder() + "/g_full_0.jpg";

  std::optional<std::optional<HistoryDiskCache::Entry>> answer;
  auto readNow = [&] {
    cache.readLater("g", Kind::Full, 0, &cache,
                    [&](std::optional<HistoryDiskCache::Entry> entry) { answer = entry; });
  };
  if (readFirst) {
    readNow();
    QVERIFY(waitUntil([&] { return QFileInfo(first).lastModified() == readAt; }, 10000));
    QVERIFY2(!answer, "the read ended before the removal could race it");
    cache.remove("g");
  } else {
    cache.remove("g");
    readNow();
  }
  QVERIFY(waitUntil([&] { return answer.has_value(); }, 10000));
  QVERIFY(!*answer);
  QVERIFY(
      waitUntil([&] { return QDir(cache.folder()).entryList({"g_*"}, QDir::Files).isEmpty(); }));
  QVERIFY(!cache.read("g", Kind::Full));
}

void TestHistoryCache::oneWriterPerGeneration() {
  QTemporaryDir dir;
  HistoryDiskCache cache(dir.path(), {});
  // Two stores of one generation close together, as the listing and a prefetch make them: a
  // slow list of ten large red pictures, then a quick one of a single blue picture.
  const QImage red = solid(2000, 2000, Qt::red);
  const QImage blue = solid(64, 64, Qt::blue);
  QStringList redUrls;
  for (int i = 0; i < 10; ++i) redUrls << QStringLiteral("https://x/red-%1").arg(i);
  int written = 0;
  cache.write(
      QList<QImage>(10, red), "g", Kind::Full, [&] { ++written; }, redUrls);
  cache.write({blue}, "g", Kind::Full, [&] { ++written; }, {"https://x/blue"});
  // Each list's pictures match its URLs: red for the red ones, blue for the blue one.
  auto whole = [](const HistoryDiskCache::Entry& e) {
    if (e.urls.size() != e.images.size()) return false;
    for (int i = 0; i < e.images.size(); ++i) {
      const bool isRed = qRed(e.images[i].pixel(1, 1)) > 200;
      if (isRed != e.urls[i].contains("red")) return false;
    }
    return true;
  };
  // A lookup meanwhile gives a whole list or nothing.
  const QDeadlineTimer deadline(20000);
  while (written < 2) {
    QVERIFY(!deadline.hasExpired());
    if (const auto e = cache.read("g", Kind::Full)) QVERIFY(whole(*e));
    waitUntil([&] { return written == 2; }, 5);
  }
  platform::ImageDecoder::workPool()->waitForDone();
  const auto last = cache.read("g", Kind::Full);
  QVERIFY(last);
  QVERIFY(whole(*last));
  QCOMPARE(last->urls, QStringList{"https://x/blue"});  // the later store wins
}

void TestHistoryCache::diskLimitEvictsLeastRecentlyUsed() {
  QTemporaryDir dir;
  const QDateTime t0 = QDateTime::currentDateTimeUtc().addDays(-1);
  QDateTime now = t0;
  HistoryDiskCache probe(dir.path(), {});
  // Three files of known size with distinct ages, under a limit of exactly their total.
  const QString folder = probe.folder();
  auto put = [&](const QString& name, int bytes, int ageSeconds) {
    QFile f(folder + '/' + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
    f.close();
    age(f.fileName(), t0.addSecs(-ageSeconds));
  };
  put("old.jpg", 1000, 30);
  put(".hidden", 1000, 20);
  put("new.jpg", 1000, 10);
  {
    HistoryDiskCache cache(
        dir.path(), [&] { return now; }, 3000);
    LogCapture log;
    cache.enforceDiskLimit();  // exactly at the limit: nothing goes
    QCOMPARE(cache.diskCacheSize(), 3000);
    put("newest.jpg", 1, 0);
    cache.enforceDiskLimit();  // one byte over: the oldest goes, hidden files count
    QVERIFY(!QFile::exists(folder + "/old.jpg"));
    QVERIFY(QFile::exists(folder + "/.hidden"));
    QCOMPARE(cache.diskCacheSize(), 2001);
    QVERIFY(log.contains("🧹 Disk cache cleanup: Deleted 0MB"));
  }
}

// Writes landing while a limit check lists the folder are counted by a later check, so once the
// last done has run the folder is within the limit.
void TestHistoryCache::aBurstOfWritesEndsWithinTheLimit() {
  QTemporaryDir dir;
  const QImage noise = noiseImage();
  // Room for about three of these lists.
  const qint64 one = listBytes(dir.path(), {noise});
  QVERIFY(one > 0);
  HistoryDiskCache cache(dir.path(), {}, 3 * one);
  int done = 0;
  for (int i = 0; i < 24; ++i)
    cache.write({noise}, QStringLiteral("g%1").arg(i), Kind::Thumbnail, [&] { ++done; });
  QVERIFY(QTest::qWaitFor([&] { return done == 24; }));
  QVERIFY(HistoryDiskCache::folderSize(cache.folder()) <= 3 * one);
  // Each done once.
  QTest::qWait(50);
  QCOMPARE(done, 24);
}

// The cache keeps its size as it writes: through many writes the folder stays within the limit,
// its kept size is the folder's, and the folder is listed at the first write and then only when
// the oldest files of a listing are used up, not at every write.
void TestHistoryCache::theLimitHoldsWithoutListingAtEachWrite() {
  QTemporaryDir dir;
  const QImage noise = noiseImage();
  const qint64 one = listBytes(dir.path(), {noise, noise});
  QVERIFY(one > 0);
  const qint64 limit = 8 * one;
  HistoryDiskCache cache(dir.path(), {}, limit);
  const auto writeOne = [&](const QString& id) {
    bool written = false;
    cache.write({noise, noise}, id, Kind::Thumbnail, [&] { written = true; });
    return QTest::qWaitFor([&] { return written; });
  };
  const int writes = 80;
  for (int i = 0; i < writes; ++i) {
    QVERIFY(writeOne(QStringLiteral("g%1").arg(i)));
    const qint64 size = HistoryDiskCache::folderSize(cache.folder());
    QVERIFY2(size <= limit,
             qPrintable(QStringLiteral("%1 > %2 after write %3").arg(size).arg(limit).arg(i)));
    QVERIFY(cache.keptSize());
    QCOMPARE(*cache.keptSize(), size);
  }
  // Replacing a list counts the old files out.
  QVERIFY(writeOne(QStringLiteral("g%1").arg(writes - 1)));
  QCOMPARE(*cache.keptSize(), HistoryDiskCache::folderSize(cache.folder()));
  const int listings = cache.limitListings();
  QVERIFY2(listings >= 2 && listings <= writes / 4, qPrintable(QString::number(listings)));
  // A removal counts its files out without a listing.
  bool removed = false;
  cache.remove(QStringLiteral("g%1").arg(writes - 2));
  cache.write({noise}, QStringLiteral("after"), Kind::Thumbnail, [&] { removed = true; });
  QVERIFY(QTest::qWaitFor([&] { return removed; }));
  QTRY_COMPARE(*cache.keptSize(), HistoryDiskCache::folderSize(cache.folder()));
  // Emptied wholesale: the next write lists the folder again.
  const int beforeClearing = cache.limitListings();
  cache.clearDisk();
  QVERIFY(writeOne(QStringLiteral("fresh")));
  QCOMPARE(cache.limitListings(), beforeClearing + 1);
  QCOMPARE(*cache.keptSize(), HistoryDiskCache::folderSize(cache.folder()));
}

void TestHistoryCache::startCleanByAgeAndSize() {
  QTemporaryDir dir;
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
  HistoryDiskCache cache(
      dir.path(), [&] { return now; }, 2500);
  const QString folder = cache.folder();
  auto put = [&](const QString& name, qint64 ageSeconds) {
    QFile f(folder + '/' + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1000, 'x'));
    f.close();
    age(f.fileName(), now.addSecs(-ageSeconds));
  };
  put("too-old.jpg", 604'801);
  put("just-kept.jpg", 604'800);
  put(".hidden-old", 700'000);
  put("a.jpg", 100);
  put("b.jpg", 50);
  LogCapture log;
  cache.autoCleanDiskCache();
  // The old one goes by age; then the size rule takes the oldest until within 2500 bytes.
  QVERIFY(!QFile::exists(folder + "/too-old.jpg"));
  QVERIFY(!QFile::exists(folder + "/just-kept.jpg"));
  QVERIFY(QFile::exists(folder + "/.hidden-old"));  // hidden files are passed over at start
  QVERIFY(QFile::exists(folder + "/a.jpg"));
  QVERIFY(QFile::exists(folder + "/b.jpg"));
  QVERIFY(log.contains("🧹 Auto-cleaned cache: 2 files, 0MB freed"));

  HistoryDiskCache roomy(dir.path(), [&] { return now; });
  put("kept-by-age.jpg", 604'800);
  roomy.autoCleanDiskCache();
  QVERIFY(QFile::exists(folder + "/kept-by-age.jpg"));
}

void TestHistoryCache::oldFoldersAreRemoved() {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("PictavoImageCache_v2/nested");
  QDir(dir.path()).mkpath("PictavoImageCache_v4");
  HistoryDiskCache cache(dir.path(), {});
  LogCapture log;
  cache.clearOldCacheFolders();
  QVERIFY(!QFileInfo::exists(dir.path() + "/PictavoImageCache_v2"));
  QVERIFY(QFileInfo::exists(dir.path() + "/PictavoImageCache_v4"));
  QCOMPARE(log.lines(),
           QStringList{"🧹 History: Cleared old cache folder: PictavoImageCache_v2"});
}

void TestHistoryCache::publishedMapsStayWithinBudget() {
  const QImage image = solid(100, 100);  // 40,000 bytes
  const QByteArray bytes(1000, 'j');
  HistoryImageMap map(10, 3 * (image.sizeInBytes() + bytes.size() + 64));
  map.insert("a", {{image}, {bytes}, {"https://x/a"}});
  map.insert("b", {{image}, {bytes}, {"https://x/b"}});
  map.insert("c", {{image}, {bytes}, {"https://x/c"}});
  QVERIFY(map.take("a"));  // a use: "b" is now the least recently used
  QCOMPARE(map.insert("d", {{image}, {bytes}, {}}), QStringList{"b"});
  QCOMPARE(map.images().size(), 3);
  QVERIFY(map.contains("a") && !map.contains("b"));
  // An entry's bytes and URLs leave with its images.
  QVERIFY(!map.bytes().contains("b") && !map.urls().contains("b"));
  QCOMPARE(map.bytes().keys().size(), 3);
  QVERIFY(!map.urls().contains("d"));  // stored without them
  map.insert("empty", {});             // an empty list still counts as present
  QCOMPARE(map.take("empty"), std::optional<QList<QImage>>(QList<QImage>{}));

  // The count limit holds as well as the budget.
  HistoryImageMap counted(2, 1'000'000'000);
  counted.insert("x", {{image}, {}, {}});
  counted.insert("y", {{image}, {}, {}});
  QCOMPARE(counted.insert("z", {{image}, {}, {}}), QStringList{"x"});
}

void TestHistoryCache::pinnedEntriesStay() {
  const QImage image = solid(100, 100);
  const qint64 cost = image.sizeInBytes() + 64;
  HistoryImageMap map(10, 2 * cost);
  map.insert("shown1", {{image}, {}, {}});
  map.insert("shown2", {{image}, {}, {}});
  map.setPinned({"shown1", "shown2"});
  // Over the budget with only pinned entries besides it: the new one stays, as the latest load.
  QCOMPARE(map.insert("ahead1", {{image}, {}, {}}), QStringList());
  // The next one pushes out the earlier look-ahead, never what is shown.
  QCOMPARE(map.insert("ahead2", {{image}, {}, {}}), QStringList{"ahead1"});
  QVERIFY(map.contains("shown1") && map.contains("shown2") && map.contains("ahead2"));
  // Once out of view, the budget holds again at once, least recently used first.
  QCOMPARE(map.setPinned({"shown2"}), QStringList{"shown1"});
  QCOMPARE(map.setPinned({}), QStringList());
  QCOMPARE(map.totalBytes(), 2 * cost);

  // The count limit spares them too.
  HistoryImageMap counted(1, 1'000'000'000);
  counted.insert("x", {{image}, {}, {}});
  counted.setPinned({"x"});
  counted.insert("y", {{image}, {}, {}});
  QCOMPARE(counted.insert("z", {{image}, {}, {}}), QStringList{"y"});
  QVERIFY(counted.contains("x"));
}

// A grid keeps a card-sized copy of each published thumbnail: those copies share the budget, so
// memory stays within it however many grids show the history.
void TestHistoryCache::viewersCopiesCountInTheBudget() {
  const QImage image = solid(100, 100);  // 40,000 bytes
  const QByteArray bytes(1000, 'j');
  const qint64 single = image.sizeInBytes() + bytes.size() + 64;
  HistoryImageMap map(10, 4 * single);
  for (const char* id : {"a", "b", "c", "d"}) map.insert(id, {{image}, {bytes}, {}});
  map.setPinned({"a"});
  // A second copy of every image: least recently used first, never what is shown.
  QCOMPARE(map.setImageCopies(2), (QStringList{"b", "c"}));
  QVERIFY(map.contains("a") && map.contains("d"));
  QCOMPARE(map.totalBytes(), 2 * (2 * image.sizeInBytes() + bytes.size() + 64));
  // New entries are counted with the copies too.
  QCOMPARE(map.insert("e", {{image}, {bytes}, {}}), QStringList{"d"});
  QVERIFY(map.totalBytes() <= 4 * single);
  // The grid gone: its copies no longer count and nothing more goes.
  QCOMPARE(map.setImageCopies(1), QStringList());
  QCOMPARE(map.totalBytes(), 2 * single);
  QCOMPARE(map.setImageCopies(0), QStringList());  // the map's own copy always counts
  QCOMPARE(map.imageCopies(), 1);
}

QTEST_MAIN(TestHistoryCache)
#include "tst_historycache.moc"
