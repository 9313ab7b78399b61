#include <QtTest>

#include "HistoryFixture.h"
#include "localbackend/LocalObjectStorage.h"
#include "services/CacheManager.h"
#include "services/HistoryService.h"
#include "support/HeldThreadPool.h"
#include "support/ResidentMemory.h"
#include "support/TestImages.h"

namespace {

GenerationItem unlisted(const QString& id, const QString& url) {
  GenerationItem g;
  g.id = id;
  g.outputImageUrls = {url + QStringLiteral("?") + id};
  return g;
}

bool loadOnDemand(const GenerationItem& g) {
  bool done = false;
  HistoryService::shared().loadImagesOnDemand(g, [&] { done = true; });
  return waitUntil([&] { return done; }, 10000);
}

bool loadThumbnails(const QList<GenerationItem>& generations) {
  bool done = false;
  HistoryService::shared().loadThumbnails(generations, HistoryService::kMaxConcurrentLoads,
                                          [&] { done = true; });
  return waitUntil([&] { return done; }, 60000);
}

// A picture that decodes to 16 MB from a small file: two of them are over what memory keeps of
// the full images nobody asked for.
QString bigPictureUrl(HistoryFixture& f) {
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  if (!storage ||
      storage->write("fixtures/big.png", testimages::pngBytes(Qt::darkCyan, QSize(2048, 2048)),
                     "image/png"))
    return {};
  return storage->publicUrl("fixtures/big.png");
}

// count generations of four outputs at a model's 16:9 size (2.3 MB each decoded), each
// output its own download.
QList<GenerationItem> wideGenerations(HistoryFixture& f, const QString& prefix, int count) {
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  if (!storage || storage->write("fixtures/wide.jpeg",
                                 testimages::encoded(testimages::photo(QSize(1024, 576)), "JPEG"),
                                 "image/jpeg"))
    return {};
  const QString url = storage->publicUrl("fixtures/wide.jpeg");
  QList<GenerationItem> generations;
  for (int k = 0; k < count; ++k) {
    GenerationItem g;
    g.id = QStringLiteral("%1-%2").arg(prefix).arg(k);
    for (int p = 0; p < 4; ++p) g.outputImageUrls << url + QStringLiteral("?%1-%2").arg(k).arg(p);
    generations << g;
  }
  return generations;
}

}  // namespace

// What memory keeps of the full images a detail shows, whatever the grids load behind it.
class TestHistoryShown : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  // A detail shows one generation while the grids load the thumbnails (and with them the full
  // images) of more generations than memory holds full images for, or large ones nobody asked
  // for, its own card among them: what it shows is never pushed out, at no moment.
  void shownImagesStayWhileOthersLoadBehind_data() {
    QTest::addColumn<bool>("large");
    QTest::addColumn<bool>("cardLoadsToo");
    QTest::addColumn<int>("others");
    QTest::newRow("more than memory holds") << false << false << 45;
    QTest::newRow("its own card and large ones") << true << true << 3;
  }
  void shownImagesStayWhileOthersLoadBehind() {
    QFETCH(bool, large);
    QFETCH(bool, cardLoadsToo);
    QFETCH(int, others);
    HistoryFixture f;
    QVERIFY(f.setUpHistory());
    const QString url = large ? bigPictureUrl(f) : f.imageUrl;
    QVERIFY(!url.isEmpty());
    auto& history = HistoryService::shared();
    QObject detail;
    const GenerationItem shown = unlisted("shown", url);
    history.setImagesShown(&detail, {"shown"});
    QVERIFY(loadOnDemand(shown));
    QCOMPARE(history.loadedImages().value("shown").size(), 1);
    bool lost = false;
    connect(&history, &HistoryService::loadedImagesChanged, &detail,
            [&] { lost = lost || !history.loadedImages().contains("shown"); });
    if (cardLoadsToo) QVERIFY(loadThumbnails({shown}));
    QList<GenerationItem> behind;
    for (int k = 0; k < others; ++k) behind << unlisted(QStringLiteral("behind-%1").arg(k), url);
    QVERIFY(loadThumbnails(behind));
    QVERIFY(!lost);
    QCOMPARE(history.loadedImages().value("shown").size(), 1);
    // No longer shown, it is an entry like any other again: the next loads may push it out.
    history.setImagesShown(&detail, {});
    QList<GenerationItem> more;
    for (int k = 0; k < 45; ++k) more << unlisted(QStringLiteral("more-%1").arg(k), f.imageUrl);
    QVERIFY(loadThumbnails(more));
    QVERIFY(!history.loadedImages().contains("shown"));
  }

  // A generation a view asked for stays asked when the grid's load of its card brings its full
  // images again: it is not dropped as unasked when the next cold loads come in.
  void askedImagesStayAskedWhenTheirCardLoads() {
    HistoryFixture f;
    QVERIFY(f.setUpHistory());
    const QString url = bigPictureUrl(f);
    QVERIFY(!url.isEmpty());
    auto& history = HistoryService::shared();
    const GenerationItem asked = unlisted("asked", url);
    QVERIFY(loadOnDemand(asked));
    QVERIFY(loadThumbnails({asked}));
    for (const char* cold : {"cold-1", "cold-2", "cold-3"})
      QVERIFY(loadThumbnails({unlisted(cold, url)}));
    QVERIFY(history.loadedImages().contains("asked"));
    // Those nobody asked for are held only up to their budget, the newest kept.
    QVERIFY(!history.loadedImages().contains("cold-1"));
    QVERIFY(history.loadedImages().contains("cold-3"));
  }

  // The card's load of a generation a detail shows brings its pictures again, from the same
  // addresses: those held stay the very pictures shown, so the detail neither copies its picture
  // again nor paints nothing of it meanwhile.
  void theCardsLoadLeavesTheShownPicturesAsTheyAre() {
    HistoryFixture f;
    QVERIFY(f.setUpHistory());
    auto& history = HistoryService::shared();
    QObject detail;
    const GenerationItem shown = unlisted("shown", f.imageUrl);
    history.setImagesShown(&detail, {"shown"});
    QVERIFY(loadOnDemand(shown));
    const qint64 held = history.loadedImages().value("shown").value(0).cacheKey();
    QVERIFY(!history.loadedThumbnails().contains("shown"));
    QVERIFY(loadThumbnails({shown}));
    QVERIFY(history.loadedThumbnails().contains("shown"));
    QCOMPARE(history.loadedImages().value("shown").size(), 1);
    QCOMPARE(history.loadedImages().value("shown").value(0).cacheKey(), held);
    QCOMPARE(history.loadedImageData().value("shown").size(), 1);
  }

  // A burst of details opened one after another, their full images loaded from the server or
  // read back from the disk, then let go: once the picture work rests, the memory they took goes
  // back to the system, not only into the allocator's keeping on the idle threads that decoded
  // them.
  void detailsImagesLetGoGiveTheirMemoryBack_data() {
    QTest::addColumn<bool>("fromDisk");
    QTest::newRow("loaded from the server") << false;
    QTest::newRow("read back from the disk") << true;
  }
  void detailsImagesLetGoGiveTheirMemoryBack() {
#ifndef PICTAVO_MIMALLOC
    QSKIP("built with the sanitizer's allocator");
#else
    QFETCH(bool, fromDisk);
    HistoryFixture f;
    QVERIFY(f.setUpHistory());
    auto& history = HistoryService::shared();
    // 90 MB decoded: within what memory keeps of the full images.
    const QList<GenerationItem> details = wideGenerations(f, fromDisk ? "disk" : "server", 10);
    QVERIFY(!details.isEmpty());
    const auto letGo = [&] {
      for (const GenerationItem& g : details) history.removeCachedImages(*g.id);
    };
    if (fromDisk) {
      for (const GenerationItem& g : details) QVERIFY(loadOnDemand(g));
      QVERIFY(waitUntil(
          [&] {
            return QFile::exists(history.diskCache().folder() + QLatin1Char('/') +
                                 HistoryDiskCache::safeId(*details.last().id) +
                                 QStringLiteral("_full.count"));
          },
          10000));
      letGo();
    }
    QObject detail;
    for (const GenerationItem& g : details) {
      history.setImagesShown(&detail, {*g.id});
      if (fromDisk) {
        history.cachedImages(*g.id);
        QVERIFY(waitUntil([&] { return history.loadedImages().value(*g.id).size() == 4; }));
      } else {
        QVERIFY(loadOnDemand(g));
      }
    }
    history.setImagesShown(&detail, {});
    double picturesMiB = 0;
    for (const GenerationItem& g : details)
      for (const QImage& image : history.loadedImages().value(*g.id))
        picturesMiB += double(image.sizeInBytes()) / (1 << 20);
    QVERIFY(picturesMiB > 80);
    const size_t held = allocatorCommitted();
    letGo();
    const auto givenBackMiB = [&] {
      return (double(held) - double(allocatorCommitted())) / double(1 << 20);
    };
    // Nearly all of the pictures' pages; a few the allocator keeps on purpose.
    QVERIFY2(waitUntil([&] { return givenBackMiB() > picturesMiB * 0.75; }, 10000),
             qPrintable(QStringLiteral("%1 MiB given back of %2 MiB let go")
                            .arg(givenBackMiB(), 0, 'f', 0)
                            .arg(picturesMiB, 0, 'f', 0)));
#endif
  }

  // The grids' look-ahead holds every thread of the pool the detail's images would otherwise
  // wait on (the picture pool for the decodes, the history's reads for the disk's copies): the
  // images a detail asks for, downloaded or read back, its inputs too, come all the same.
  void aDetailsImagesComeWhileTheLookAheadHoldsThePools_data() {
    QTest::addColumn<QString>("from");
    QTest::newRow("downloaded") << "download";
    QTest::newRow("read back from the disk") << "disk";
    QTest::newRow("inputs downloaded") << "inputs";
  }
  void aDetailsImagesComeWhileTheLookAheadHoldsThePools() {
    QFETCH(QString, from);
    HistoryFixture f;
    QVERIFY(f.setUpHistory());
    auto& history = HistoryService::shared();
    GenerationItem g = unlisted("shown", f.imageUrl);
    if (from == "inputs") {
      // Its outputs already in memory: only the inputs are due.
      history.cacheImages({testimages::photo(QSize(64, 48))}, "shown");
      g.inputImageUrls = QStringList{f.imageUrl + "?input"};
    }
    if (from == "disk") {
      bool written = false;
      history.diskCache().write({testimages::photo(QSize(64, 48))}, "shown",
                                HistoryDiskCache::Kind::Full, [&] { written = true; });
      QVERIFY(waitUntil([&] { return written; }));
    }
    HeldThreadPool lookAhead(from == "disk" ? platform::WorkPools::named("history reads", 4)
                                            : platform::ImageDecoder::workPool());
    QObject detail;
    history.setImagesShown(&detail, {"shown"});
    QVERIFY(loadOnDemand(g));
    QCOMPARE(history.loadedImages().value("shown").size(), 1);
    if (from == "inputs") QCOMPARE(history.loadedInputImages().value("shown").size(), 1);
    history.setImagesShown(&detail, {});
  }

  // Memory cleared (Clear Image Cache) while a detail shows a generation: its images are loaded
  // again, not left missing under the detail's spinner.
  void clearedImagesOfADetailComeBack() {
    HistoryFixture f;
    QVERIFY(f.listing(3));
    auto& history = HistoryService::shared();
    const GenerationItem shown = history.generations().at(1);
    QObject detail;
    history.setImagesShown(&detail, {*shown.id});
    QVERIFY(loadOnDemand(shown));
    QVERIFY(waitUntil([&] { return history.loadedThumbnails().size() == 3; }));
    CacheManager::shared().clearAll();
    // The thumbnails, which no grid shows here, stay gone.
    QVERIFY(waitUntil([&] { return history.loadedThumbnails().isEmpty(); }));
    QVERIFY(waitUntil([&] { return history.loadedImages().value(*shown.id).size() == 1; }));
    // Only what a detail shows comes back.
    QCOMPARE(history.loadedImages().size(), 1);
  }
};

QTEST_MAIN(TestHistoryShown)
#include "tst_historyshown.moc"
