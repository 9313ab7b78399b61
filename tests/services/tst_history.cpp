#include <QtTest>

#include "HistoryFixture.h"
#include "HoldingServer.h"
#include "backend/Value.h"
#include "localbackend/LocalObjectStorage.h"
#include "platform/Browser.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"
#include "services/CacheManager.h"
#include "services/HistoryService.h"
#include "support/HeldThreadPool.h"
#include "support/ResidentMemory.h"
#include "support/TestImages.h"

using pictavo::LogCapture;

namespace {

using testimages::pngBytes;

QStringList ids(const QList<GenerationItem>& list) {
  QStringList out;
  for (const auto& g : list) out << *g.id;
  return out;
}

// The database's answer to a deletion: an error or none; nothing when no answer came.
std::optional<std::optional<backend::Error>> deleteAndWait(HistoryService& history,
                                                           const QString& uid, const QString& id) {
  std::optional<std::optional<backend::Error>> answer;
  QObject context;
  history.deleteGeneration(uid, id, &context, [&](const auto& e) { answer = e; });
  waitUntil([&] { return answer.has_value(); });
  return answer;
}

}  // namespace

class TestHistory : public QObject {
  Q_OBJECT
 private slots:
  void pagesThrough120GenerationsWithEqualTimestamps();
  void liveDeliveryReplacesPagesAndSkipsUnfinished();
  void nextPageGuard();
  void aPageNeverAddsAListedRecord();
  void deletionLeavesTheListAndTheCaches();
  void failedDeletionKeepsEverything();
  void loadsOfADeletedGenerationDeliverNothing_data();
  void loadsOfADeletedGenerationDeliverNothing();
  void pagesOfAnEarlierListingAreDropped_data();
  void pagesOfAnEarlierListingAreDropped();
  void aPageIsListedWhileTheLastPagesThumbnailsLoad();
  void thumbnailsLoadAtMostEightGenerationsAtOnce();
  void cardsInViewLoadFirstThenTheLookAhead();
  void cardsComingIntoViewDoNotWaitForASlot();
  void aCardInViewShowsBeforeItsFullImage_data();
  void aCardInViewShowsBeforeItsFullImage();
  void prefetchQueuesEachGenerationOnce();
  void aBurstOfListingsLoadsEachGenerationOnce();
  void lookupsReadTheDiskOnAWorker_data();
  void lookupsReadTheDiskOnAWorker();
  void thumbnailPathKeepsPositions();
  void fullImagesBytesAndUrlsLeaveTheMapsTogether();
  void aCachedAnswerLeavesTheEntryPublished_data();
  void aCachedAnswerLeavesTheEntryPublished();
  void bytesStayWithTheirImagesUnderLoad();
  void aColdPageLeavesItsUnopenedPicturesOnDisk();
  void onDemandChecksStatusAndKeepsOrder();
  void registersItsCache();
  void workEndsWhileQtsOwnPoolIsBusy_data();
  void workEndsWhileQtsOwnPoolIsBusy();
};

void TestHistory::pagesThrough120GenerationsWithEqualTimestamps() {
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  f.addGenerations(f.uid, 120, "g");
  auto& history = HistoryService::shared();
  LogCapture log;
  history.startListening(f.uid);
  QVERIFY(waitForPage(history, 50));
  QVERIFY(history.hasMoreGenerations());
  QVERIFY(log.contains("✅ Loaded 50 generations from Firestore"));

  bool done = false;
  bool joined = false;
  history.loadNextPage([&] { done = true; });
  history.loadNextPage([&] { joined = true; });  // the second call waits for the same page
  // A page ends when its thumbnails are in, fifty loads on lowered workers: on a loaded machine
  // they take more than the usual wait.
  QVERIFY(waitUntil([&] { return done && joined; }, 30000));
  QCOMPARE(history.generations().size(), 100);
  QVERIFY(log.contains("✅ Loaded 50 more generations (Total: 100)"));
  QCOMPARE(log.lines().count("📄 Loading next page of generations..."), 1);
  QVERIFY(!log.contains("⚠️ Cannot load next page - no more generations or already loading"));
  done = false;
  history.loadNextPage([&] { done = true; });
  QVERIFY(waitUntil([&] { return done; }, 30000));
  QCOMPARE(history.generations().size(), 120);
  QVERIFY(!history.hasMoreGenerations());
  QVERIFY(!history.isLoading());

  // Ties on the timestamp are broken by id: every generation once, none lost at page edges.
  const QStringList listed = ids(history.generations());
  QCOMPARE(QSet<QString>(listed.begin(), listed.end()).size(), 120);
  QVERIFY(
      waitUntil([&] { return log.startingWith("✅ Finished loading all thumbnails").size() == 3; }));
  // Shown at half their size, kept whole as their JPEG bytes.
  QCOMPARE(history.loadedThumbnails().value(listed.last()).first().size(), QSize(500, 250));
  QCOMPARE(ImageFetcher::decode(history.thumbnailData().value(listed.last()).first()).size(),
           QSize(1000, 500));
  history.stopListening();
  QVERIFY(history.generations().isEmpty());
  QVERIFY(history.loadedThumbnails().isEmpty());
  QVERIFY(log.contains("🛑 Stopped listening to generation history"));
}

void TestHistory::liveDeliveryReplacesPagesAndSkipsUnfinished() {
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  const QDateTime old = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  f.addGenerations(f.uid, 47, "done", old);
  f.addGenerations(f.uid, 3, "run", old, "processing");
  f.addGenerations(f.uid, 10, "older", old.addDays(-1));
  auto& history = HistoryService::shared();
  history.startListening(f.uid);
  QVERIFY(waitForPage(history, 47));
  QVERIFY(history.hasMoreGenerations());  // 50 documents, 47 records
  bool done = false;
  history.loadNextPage([&] { done = true; });
  QVERIFY(waitUntil([&] { return done; }));
  QCOMPARE(history.generations().size(), 57);

  // A newly completed generation: the list is the newest page again, the new one first.
  f.addGenerations(f.uid, 1, "fresh", old.addDays(1));
  QVERIFY(waitUntil([&] {
    return !history.generations().isEmpty() && history.generations().first().id == "fresh0000";
  }));
  QVERIFY(history.generations().size() <= 48);
  for (const QString& id : ids(history.generations())) QVERIFY(!id.startsWith("older"));
}

void TestHistory::nextPageGuard() {
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  auto& history = HistoryService::shared();
  LogCapture log;
  bool done = false;
  history.loadNextPage([&] { done = true; });
  QVERIFY(done);
  QCOMPARE(log.lines(),
           QStringList{"⚠️ Cannot load next page - no more generations or already loading"});
  history.startListening(f.uid);  // no documents at all
  QVERIFY(waitUntil([&] { return log.contains("✅ Loaded 0 generations from Firestore"); }));
  QVERIFY(!history.hasMoreGenerations());
}

void TestHistory::aPageNeverAddsAListedRecord() {
  HistoryFixture f;
  QVERIFY(f.listing(60));
  auto& history = HistoryService::shared();
  // A deletion moves the 51st generation into the live page; a next page started before the
  // service has read that delivery still goes from the old cursor and brings the 51st too.
  auto& store = f.env.backend().store();
  QObject context;
  bool paged = false;
  backend::ListenerRegistration afterTheService = store.addQueryListener(
      backend::Query{"users/" + f.uid + "/generations", {}, {}, {}, {}}, &context,
      [&](const std::optional<backend::QuerySnapshot>& s, const std::optional<backend::Error>&) {
        if (s && s->documents.size() == 59) history.loadNextPage([&] { paged = true; });
      });
  QVERIFY(!store.deleteDocument("users/" + f.uid + "/generations/" + *history.generations()[0].id));
  QVERIFY(waitUntil([&] { return paged; }));
  const QStringList listed = ids(history.generations());
  QCOMPARE(QSet<QString>(listed.begin(), listed.end()).size(), listed.size());
  QCOMPARE(listed.size(), 59);
  afterTheService.remove();
}

void TestHistory::deletionLeavesTheListAndTheCaches() {
  HistoryFixture f;
  QVERIFY(f.listing(60));
  auto& history = HistoryService::shared();
  bool paged = false;
  history.loadNextPage([&] { paged = true; });
  // The page ends when its thumbnails are in, and they wait for slots behind the live page's
  // fifty on lowered workers: on a loaded machine that takes more than the usual wait.
  QVERIFY(waitUntil([&] { return paged; }, 30000));
  // One from the live page, one from the next page: both leave at once.
  const QString first = *history.generations()[0].id;
  const QString beyond = *history.generations()[55].id;
  QVERIFY(waitUntil([&] { return history.loadedThumbnails().contains(beyond); }));
  QVERIFY(waitUntil([&] {
    return QDir(history.diskCache().folder())
               .entryList({HistoryDiskCache::safeId(beyond) + "_*"})
               .size() >= 3;
  }));
  for (const QString& id : {beyond, first}) {
    LogCapture log;
    const auto answer = deleteAndWait(history, f.uid, id);
    QVERIFY(answer.has_value());
    QVERIFY(!*answer);
    QVERIFY(!ids(history.generations()).contains(id));
    QVERIFY(!history.loadedThumbnails().contains(id));
    QVERIFY(!history.loadedImageData().contains(id));
    QVERIFY(!history.cachedThumbnails(id));
    QVERIFY(!history.diskCache().read(id, HistoryDiskCache::Kind::Thumbnail));  // nor on disk
    QVERIFY(log.contains("✅ Generation deleted successfully"));
    // The second one may already have come back through a new live page.
    if (id == beyond) QCOMPARE(history.generations().size(), 59);
  }
  // The live page delivers again without the deleted one, which resets paging to 50.
  QVERIFY(waitUntil([&] { return history.generations().size() == 50; }));
  QVERIFY(!ids(history.generations()).contains(first));
}

void TestHistory::failedDeletionKeepsEverything() {
  HistoryFixture f;
  QVERIFY(f.listing(2));
  auto& history = HistoryService::shared();
  const QString id = *history.generations()[0].id;
  QVERIFY(waitUntil([&] { return history.loadedThumbnails().contains(id); }));
  // Another user's generation is refused by the database.
  const auto answer = deleteAndWait(history, "someone-else", id);
  QVERIFY(answer.has_value());
  QVERIFY(answer->has_value());
  QCOMPARE(history.generations().size(), 2);
  QVERIFY(history.loadedThumbnails().contains(id));
}

void TestHistory::loadsOfADeletedGenerationDeliverNothing_data() {
  QTest::addColumn<bool>("duringInputs");
  QTest::addColumn<bool>("elsewhere");
  QTest::addColumn<int>("newer");  // generations listed before it, loading first
  QTest::newRow("deleted while its outputs load") << false << false << 0;
  QTest::newRow("deleted while its inputs load") << true << false << 0;
  QTest::newRow("deleted on another device") << false << true << 0;
  QTest::newRow("deleted while waiting its turn") << false << false << 8;
}

void TestHistory::loadsOfADeletedGenerationDeliverNothing() {
  QFETCH(bool, duringInputs);
  QFETCH(bool, elsewhere);
  QFETCH(int, newer);
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  HoldingServer server;
  const QString path = "users/" + f.uid + "/generations/held";
  const QDateTime when = QDateTime::currentDateTimeUtc();
  f.env.backend().store().setDocument(
      path, {{"status", "completed"},
             {"outputImageUrls", QVariantList{server.addUrl(), server.addUrl()}},
             {"inputImageUrls", QVariantList{server.addUrl()}},
             {"generatedAt", backend::timestampValue(when)}});
  for (int k = 0; k < newer; ++k)
    f.env.backend().store().setDocument(
        QStringLiteral("users/%1/generations/newer-%2").arg(f.uid).arg(k),
        {{"status", "completed"},
         {"outputImageUrls", QVariantList{server.addUrl()}},
         {"generatedAt", backend::timestampValue(when.addSecs(k + 1))}});
  auto& history = HistoryService::shared();
  LogCapture log;
  history.startListening(f.uid);
  QVERIFY(waitForPage(history, newer + 1));
  // The listing's loads: its own, or the eight before it.
  QVERIFY(waitUntil([&] { return server.waiting.size() == (newer ? 8 : 2); }));
  const QByteArray png = pngBytes(Qt::green);
  if (duringInputs) {
    server.answerOne(png);
    server.answerOne(png);
    QVERIFY(waitUntil([&] { return server.waiting.size() == 1; }));
    QVERIFY(history.loadedThumbnails().contains("held"));
  }
  if (elsewhere) {
    QVERIFY(!f.env.backend().store().deleteDocument(path));
    QVERIFY(waitUntil([&] { return history.generations().isEmpty(); }));
  } else {
    const auto answer = deleteAndWait(history, f.uid, "held");
    QVERIFY(answer && !*answer);
  }
  // The held transfers land now.
  auto finished = [&] { return log.contains("✅ Finished loading all thumbnails"); };
  while (!finished()) {
    QVERIFY(waitUntil([&] { return !server.waiting.isEmpty() || finished(); }));
    if (!server.waiting.isEmpty()) server.answerOne(png);
  }
  platform::ImageDecoder::workPool()->waitForDone();  // any disk write under way
  QCoreApplication::processEvents();
  QVERIFY(!history.loadedThumbnails().contains("held"));
  QVERIFY(!history.loadedImages().contains("held"));
  QVERIFY(!history.loadedImageData().contains("held"));
  QVERIFY(!history.loadedInputImages().contains("held"));
  // A write that landed after the delete takes its files away again on the cache's worker.
  QVERIFY(waitUntil(
      [&] { return QDir(history.diskCache().folder()).entryList({"held_*"}).isEmpty(); }));
}

void TestHistory::pagesOfAnEarlierListingAreDropped_data() {
  QTest::addColumn<bool>("switchUser");
  QTest::newRow("stop listening") << false;
  QTest::newRow("switch of user") << true;
}

void TestHistory::pagesOfAnEarlierListingAreDropped() {
  QFETCH(bool, switchUser);
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  f.addGenerations(f.uid, 70, "mine");
  f.addGenerations("user-2", 3, "theirs");
  auto& history = HistoryService::shared();
  history.startListening(f.uid);
  QVERIFY(waitForPage(history, 50));
  bool done = false;
  history.loadNextPage([&] { done = true; });
  if (switchUser) {
    // Another user signs in while the first user's page is on its way.
    auto* identity = dynamic_cast<localbackend::LocalIdentity*>(f.env.backend().identity());
    identity->signInWithCustomToken(identity->mintToken("user-2", "two@example.com"), nullptr, {});
    history.startListening("user-2");
  } else {
    history.stopListening();
  }
  QVERIFY(waitUntil([&] { return done; }));
  if (switchUser) QVERIFY(waitForPage(history, 3));
  QCoreApplication::processEvents();
  for (const QString& id : ids(history.generations())) QVERIFY(id.startsWith("theirs"));
  QCOMPARE(history.generations().size(), switchUser ? 3 : 0);
  for (const QString& id : history.loadedThumbnails().keys()) QVERIFY(!id.startsWith("mine"));
}

// The list pages on while the pictures of the page before are still on their way: reading the
// store never waits behind thumbnail builds.
void TestHistory::aPageIsListedWhileTheLastPagesThumbnailsLoad() {
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  HoldingServer server;
  const QString held = server.addUrl();
  f.addGenerations(f.uid, 50, "a");
  const QDateTime older = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  for (int i = 0; i < 100; ++i)
    f.env.backend().store().setDocument(
        QStringLiteral("users/%1/generations/held%2").arg(f.uid).arg(i, 3, 10, QChar('0')),
        {{"status", "completed"},
         {"outputImageUrls", QVariantList{held + QStringLiteral("?g=%1").arg(i)}},
         {"generatedAt", backend::timestampValue(older.addSecs(-i))}});
  auto& history = HistoryService::shared();
  history.startListening(f.uid);
  QVERIFY(waitForPage(history, 50));
  LogCapture log;
  bool second = false;
  history.loadNextPage([&] { second = true; });
  QVERIFY(waitForPage(history, 100));
  // Its pictures wait at the server; the next page is read all the same.
  QVERIFY(waitUntil([&] { return !server.waiting.isEmpty(); }));
  QVERIFY(!second);
  bool third = false;
  history.loadNextPage([&] { third = true; });
  QVERIFY(waitForPage(history, 150));
  QVERIFY(!server.waiting.isEmpty());
  QVERIFY(!second);
  QVERIFY(!log.contains("⚠️ Cannot load next page - no more generations or already loading"));
  QCOMPARE(log.lines().count("📄 Loading next page of generations..."), 2);
  // Each caller still hears when its page's pictures are in.
  const QByteArray png = pngBytes(Qt::green);
  while (!(second && third)) {
    QVERIFY(waitUntil([&] { return !server.waiting.isEmpty() || (second && third); }));
    if (!server.waiting.isEmpty()) server.answerOne(png);
  }
}

void TestHistory::thumbnailsLoadAtMostEightGenerationsAtOnce() {
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  auto& history = HistoryService::shared();
  HoldingServer server;
  QList<GenerationItem> generations;
  for (int i = 0; i < 20; ++i) {
    GenerationItem g;
    g.id = QStringLiteral("held-%1").arg(i);
    g.status = "completed";
    g.outputImageUrls = {server.addUrl()};
    generations << g;
  }
  LogCapture log;
  bool done = false;
  history.loadThumbnails(generations, 8, [&] { done = true; });
  QVERIFY(log.contains("📥 Loading 20 thumbnails with max 8 concurrent tasks..."));
  QVERIFY(waitUntil([&] { return server.waiting.size() == 8; }));
  // Nothing more starts while eight are loading ...
  QVERIFY(!waitUntil([&] { return server.waiting.size() > 8; }, 200));
  const QByteArray png = pngBytes(Qt::green);
  server.answerOne(png);
  // ... and each finished load lets the next one in.
  QVERIFY(waitUntil([&] { return server.waiting.size() == 8; }));
  while (!done) {
    QVERIFY(waitUntil([&] { return !server.waiting.isEmpty() || done; }));
    if (!server.waiting.isEmpty()) server.answerOne(png);
    QVERIFY(history.runningLoads() <= HistoryService::kMaxConcurrentLoads);
    QCoreApplication::processEvents();
  }
  QCOMPARE(server.peak, 8);
  QCOMPARE(log.startingWith("✅ Finished loading all thumbnails").size(), 1);
  QCOMPARE(history.loadedThumbnails().size(), 20);
  // Everything is cached now: a second call logs nothing at all.
  log.clear();
  done = false;
  history.loadThumbnails(generations, 8, [&] { done = true; });
  QVERIFY(done);
  QVERIFY(log.lines().isEmpty());
}

void TestHistory::aBurstOfListingsLoadsEachGenerationOnce() {
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  auto& history = HistoryService::shared();
  HoldingServer server;
  QList<GenerationItem> generations;
  for (int i = 0; i < 4; ++i) {
    GenerationItem g;
    g.id = QStringLiteral("burst-%1").arg(i);
    g.status = "completed";
    g.outputImageUrls = {server.addUrl()};
    generations << g;
  }
  LogCapture log;
  // As a live listing does for each snapshot of a quick series: the same uncached generations,
  // one batch all at once, one a generation at a time, one more all at once.
  int finished = 0;
  history.loadThumbnails(generations, 8, [&] { ++finished; });
  history.loadThumbnails(generations, 1, [&] { ++finished; });
  history.loadThumbnails(generations, 8, [&] { ++finished; });
  QVERIFY(waitUntil([&] { return server.waiting.size() == 4; }));
  QVERIFY(!waitUntil([&] { return server.waiting.size() > 4; }, 200));
  const QByteArray png = pngBytes(Qt::green);
  while (!server.waiting.isEmpty()) server.answerOne(png);
  QVERIFY(waitUntil([&] { return finished == 3; }));
  // Each downloaded once; every batch still ends, and ends once.
  QVERIFY(!waitUntil([&] { return !server.waiting.isEmpty(); }, 200));
  QCOMPARE(server.peak, 4);
  QCOMPARE(log.startingWith("✅ Cached ").size(), 4);
  QCOMPARE(log.startingWith("✅ Finished loading all thumbnails").size(), 3);
  QCOMPARE(history.loadedThumbnails().size(), 4);
}

// With every slot busy, the loads that wait start in the order the grid needs them now: the
// cards in view (which take no slot), then the look-ahead nearest first, whatever order they were
// asked in; a view that moves takes its new cards ahead of the rest.
void TestHistory::cardsInViewLoadFirstThenTheLookAhead() {
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  HoldingServer server;
  const auto listed = f.listeningWithEverySlotHeld(server, 50);
  QVERIFY(listed);
  const QHash<quint16, int>& rowOfPort = *listed;
  auto& history = HistoryService::shared();
  const auto idsOf = [&](int from, int to) {
    QStringList out;
    for (int row = from; row < to; ++row) out << *history.generations()[row].id;
    return out;
  };
  QObject grid;
  const QStringList inView = idsOf(30, 36);
  history.setThumbnailsInView(&grid, QSet<QString>(inView.begin(), inView.end()), idsOf(36, 46));
  // Asked as a grid asks: the rows around the view first, then the twenty from it on.
  history.prefetchThumbnails(25, 36, 8);
  history.prefetchThumbnails(30, 50, 0);
  QSet<QTcpSocket*> seen(server.waiting.begin(), server.waiting.end());
  const QByteArray png = pngBytes(Qt::green);
  // Answers one request and returns the row of the load that took its slot.
  const auto next = [&]() -> int {
    server.answerOne(png);
    QTcpSocket* started = nullptr;
    waitUntil(
        [&] {
          for (QTcpSocket* s : std::as_const(server.waiting))
            if (!seen.contains(s)) started = s;
          return started != nullptr;
        },
        20000);
    if (!started) return -1;
    seen.insert(started);
    return rowOfPort.value(started->localPort(), -1);
  };
  QSet<int> first;
  for (int n = 0; n < 6; ++n) first << next();
  QCOMPARE(first, (QSet<int>{30, 31, 32, 33, 34, 35}));
  QCOMPARE(next(), 36);
  QCOMPARE(next(), 37);
  // The view moves on: its new cards go before the look-ahead it left.
  const QStringList moved = idsOf(46, 48);
  history.setThumbnailsInView(&grid, QSet<QString>(moved.begin(), moved.end()), idsOf(48, 50));
  QSet<int> then;
  for (int n = 0; n < 2; ++n) then << next();
  QCOMPARE(then, (QSet<int>{46, 47}));
  QCOMPARE(next(), 48);
  history.stopListening();
  while (!server.waiting.isEmpty()) server.answerOne(png);
}

// Every slot held by loads of cards the grid has left: the cards that come into view start
// loading at once, beside them, and the rest still waits for a slot.
void TestHistory::cardsComingIntoViewDoNotWaitForASlot() {
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  HoldingServer server;
  const auto listed = f.listeningWithEverySlotHeld(server, 30);
  QVERIFY(listed);
  const QHash<quint16, int>& rowOfPort = *listed;
  auto& history = HistoryService::shared();
  const QSet<QTcpSocket*> held(server.waiting.begin(), server.waiting.end());
  QStringList inView;
  for (int row = 20; row < 24; ++row) inView << *history.generations()[row].id;
  QObject grid;
  history.setThumbnailsInView(&grid, QSet<QString>(inView.begin(), inView.end()), {});
  history.prefetchThumbnails(16, 30, 8);
  // Nothing was answered: the four in view started anyway, and nothing else did.
  QVERIFY(
      waitUntil([&] { return server.waiting.size() == HistoryService::kMaxConcurrentLoads + 4; }));
  QVERIFY(!waitUntil(
      [&] { return server.waiting.size() > HistoryService::kMaxConcurrentLoads + 4; }, 300));
  QSet<int> started;
  for (QTcpSocket* s : std::as_const(server.waiting))
    if (!held.contains(s)) started << rowOfPort.value(s->localPort(), -1);
  QCOMPARE(started, (QSet<int>{20, 21, 22, 23}));
  history.stopListening();
  const QByteArray png = pngBytes(Qt::green);
  while (!server.waiting.isEmpty()) server.answerOne(png);
}

void TestHistory::aCardInViewShowsBeforeItsFullImage_data() {
  QTest::addColumn<QByteArray>("format");
  QTest::newRow("JPEG, decoded at a reduced size") << QByteArray("JPEG");
  QTest::newRow("PNG, decoded whole") << QByteArray("PNG");
}

// A card in view waits only for its pictures decoded at the side cards show them at: the full
// images and the disk's thumbnails are look-ahead work, made on the picture pool once it has
// room, and they join the very pictures shown (a wider card later decodes them again from the
// thumbnails' files).
void TestHistory::aCardInViewShowsBeforeItsFullImage() {
  QFETCH(QByteArray, format);
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  auto& history = HistoryService::shared();
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  const QString path = QStringLiteral("fixtures/wide.") + QString::fromLatin1(format).toLower();
  QVERIFY(!storage->write(path,
                          testimages::encoded(testimages::photo(QSize(1024, 576)), format),
                          "image/" + QString::fromLatin1(format).toLower()));
  GenerationItem g;
  g.id = QStringLiteral("in-view");
  g.status = "completed";
  g.outputImageUrls = {storage->publicUrl(path) + "?0", storage->publicUrl(path) + "?1"};
  QObject grid;
  history.setShownThumbnailSide(&grid, 300);
  history.setThumbnailsInView(&grid, {*g.id}, {});
  const QString count = history.diskCache().folder() + "/in-view_thumb.count";

  HeldThreadPool lookAhead;
  history.loadThumbnails({g}, 8, {});
  QVERIFY(waitUntil([&] { return history.loadedThumbnails().contains(*g.id); }, 20000));
  const QList<QImage> shown = history.loadedThumbnails().value(*g.id);
  QCOMPARE(shown.size(), 2);
  for (const QImage& picture : shown) QCOMPARE(picture.size(), QSize(300, 169));
  QVERIFY(!history.loadedImages().contains(*g.id));
  QVERIFY(!QFile::exists(count));

  lookAhead.release();
  QVERIFY(waitUntil([&] { return history.loadedImages().contains(*g.id); }, 20000));
  QCOMPARE(history.loadedImages().value(*g.id).value(1).size(), QSize(1024, 576));
  QVERIFY(waitUntil([&] { return QFile::exists(count); }));
  const QList<QImage> after = history.loadedThumbnails().value(*g.id);
  QCOMPARE(after.size(), 2);
  QCOMPARE(after[0].cacheKey(), shown[0].cacheKey());
  QCOMPARE(after[1].cacheKey(), shown[1].cacheKey());
  // The thumbnails' files are in memory with them: a wider card gets them decoded again.
  history.setShownThumbnailSide(&grid, 500);
  QVERIFY(waitUntil(
      [&] { return history.loadedThumbnails().value(*g.id).value(0).width() == 500; }, 20000));
  history.setThumbnailsInView(&grid, {}, {});
}

void TestHistory::prefetchQueuesEachGenerationOnce() {
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  HoldingServer server;
  for (int i = 0; i < 6; ++i) {
    f.env.backend().store().setDocument(
        QStringLiteral("users/%1/generations/p%2").arg(f.uid).arg(i),
        {{"status", "completed"},
         {"outputImageUrls", QVariantList{server.addUrl()}},
         {"generatedAt",
          backend::timestampValue(QDateTime::fromSecsSinceEpoch(1'750'000'000 + i, Qt::UTC))}});
  }
  auto& history = HistoryService::shared();
  history.startListening(f.uid);
  QVERIFY(waitForPage(history, 6));
  // The listing's own loads of all six are held; answer them so the prefetch starts clean.
  QVERIFY(waitUntil([&] { return server.waiting.size() == 6; }));
  const QByteArray png = pngBytes(Qt::green);
  while (!server.waiting.isEmpty()) server.answerOne(png);
  QVERIFY(waitUntil([&] { return history.loadedThumbnails().size() == 6; }));
  const QStringList listed = ids(history.generations());
  // Let the background disk writes of those loads land before the disk is cleared.
  QVERIFY(waitUntil(
      [&] { return QDir(history.diskCache().folder()).entryList({"*.count"}).size() == 12; }));
  history.removeCachedImages(listed[1]);
  history.removeCachedImages(listed[2]);
  history.diskCache().clearDisk();

  history.prefetchThumbnails(3, 3, 8);    // an empty range queues nothing
  history.prefetchThumbnails(-5, 2, 8);   // from index 0: only index 1 is uncached
  history.prefetchThumbnails(1, 100, 0);  // index 1 is already queued, index 2 is new
  history.prefetchThumbnails(10, 20, 0);  // past the end
  QVERIFY(waitUntil([&] { return server.waiting.size() == 2; }));
  QVERIFY(!waitUntil([&] { return server.waiting.size() > 2; }, 100));
  while (!server.waiting.isEmpty()) server.answerOne(png);
  QVERIFY(waitUntil([&] { return history.loadedThumbnails().size() == 6; }));
  history.prefetchThumbnails(0, 6, 8);  // everything cached: nothing is fetched
  QVERIFY(!waitUntil([&] { return !server.waiting.isEmpty(); }, 100));
}

enum class ImageKind { Thumbnails, FullImages, InputImages };
Q_DECLARE_METATYPE(ImageKind)

void TestHistory::lookupsReadTheDiskOnAWorker_data() {
  QTest::addColumn<ImageKind>("kind");
  QTest::addColumn<QSize>("stored");
  QTest::addColumn<QSize>("published");
  // Loaded thumbnails are shown at half their size; their bytes keep the whole picture.
  QTest::newRow("thumbnails") << ImageKind::Thumbnails << QSize(1000, 666) << QSize(500, 333);
  QTest::newRow("small thumbnails") << ImageKind::Thumbnails << QSize(30, 20) << QSize(30, 20);
  QTest::newRow("full images") << ImageKind::FullImages << QSize(1000, 666) << QSize(1000, 666);
  QTest::newRow("input images") << ImageKind::InputImages << QSize(600, 400) << QSize(600, 400);
}

void TestHistory::lookupsReadTheDiskOnAWorker() {
  QFETCH(ImageKind, kind);
  QFETCH(QSize, stored);
  QFETCH(QSize, published);
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  auto& history = HistoryService::shared();
  QImage a(stored, QImage::Format_RGB32), b(stored.transposed(), QImage::Format_RGB32);
  a.fill(Qt::red);
  b.fill(Qt::blue);
  const QStringList urls{"https://x/a.png", "https://x/b.png"};
  const auto diskKind = kind == ImageKind::Thumbnails   ? HistoryDiskCache::Kind::Thumbnail
                        : kind == ImageKind::FullImages ? HistoryDiskCache::Kind::Full
                                                        : HistoryDiskCache::Kind::Input;
  const auto map = [&]() -> const ImageListMap& {
    if (kind == ImageKind::Thumbnails) return history.loadedThumbnails();
    if (kind == ImageKind::FullImages) return history.loadedImages();
    return history.loadedInputImages();
  };
  const auto lookup = [&] {
    if (kind == ImageKind::Thumbnails) return history.cachedThumbnails("disk-hit");
    if (kind == ImageKind::FullImages) return history.cachedImages("disk-hit");
    return history.cachedInputImages("disk-hit");
  };
  bool written = false;
  history.diskCache().write(
      {a, b}, "disk-hit", diskKind, [&] { written = true; }, urls);
  QVERIFY(waitUntil([&] { return written; }));
  QVERIFY(history.diskCache().read("disk-hit", diskKind));

  // A miss in memory answers at once, with nothing read or decoded on the caller's thread...
  QVERIFY(!lookup());
  QVERIFY(!map().contains("disk-hit"));
  QVERIFY(!lookup());  // asked again while the read runs
  // ...and the disk's copy is published when its worker is done.
  QVERIFY(waitUntil([&] { return map().contains("disk-hit"); }));
  const QList<QImage> back = map().value("disk-hit");
  QCOMPARE(back.size(), 2);
  QCOMPARE(back[0].size(), published);
  QCOMPARE(back[1].size(), published.transposed());
  QCOMPARE(lookup()->size(), 2);  // from memory now
  if (kind == ImageKind::FullImages) {
    QCOMPARE(history.loadedImageData().value("disk-hit").size(), 2);  // the JPEG files' bytes
    QCOMPARE(history.loadedImageUrls().value("disk-hit"), urls);
  }
  if (kind == ImageKind::Thumbnails) {
    const QList<QByteArray> bytes = history.thumbnailData().value("disk-hit");
    QCOMPARE(bytes.size(), 2);
    QCOMPARE(ImageFetcher::decode(bytes[0]).size(), stored);
  }
}

void TestHistory::thumbnailPathKeepsPositions() {
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  auto& history = HistoryService::shared();
  // The middle output fails, the others keep their URLs.
  GenerationItem g;
  g.id = "three";
  g.outputImageUrls = {f.imageUrl, f.imageUrl + "-missing", f.imageUrl + "?again"};
  LogCapture log;
  bool done = false;
  history.loadThumbnails({g}, 8, [&] { done = true; });
  QVERIFY(waitUntil([&] { return done; }));
  QCOMPARE(history.loadedThumbnails().value("three").size(), 2);
  QCOMPARE(history.thumbnailData().value("three").size(), 2);
  QCOMPARE(history.loadedImageData().value("three").size(), 2);
  QCOMPARE(history.loadedImageUrls().value("three"),
           (QStringList{g.outputImageUrls[0], g.outputImageUrls[2]}));
  QCOMPARE(log.startingWith("⚠️ Download failed for image 1: ").size(), 1);
  QVERIFY(log.contains("✅ Cached 2 thumbnails + 2 full-res for: three"));
}

void TestHistory::fullImagesBytesAndUrlsLeaveTheMapsTogether() {
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  auto& history = HistoryService::shared();
  // Fifteen full images of 16 MB each are just over the full images' memory budget.
  QImage big(2048, 2048, QImage::Format_RGB32);
  big.fill(Qt::darkCyan);
  QStringList stored;
  for (int k = 0; k < 15; ++k) {
    stored << QStringLiteral("big-%1").arg(k);
    history.cacheImages({big}, stored.last(), {QStringLiteral("https://x/%1.png").arg(k)});
  }
  QVERIFY(waitUntil([&] {
    return QDir(history.diskCache().folder()).entryList({"big-*_full.count"}).size() == 15;
  }));
  history.stopListening();
  // Served from disk again, one after another: the least recently used leaves all three maps.
  for (const QString& id : stored) {
    history.cachedImages(id);
    QVERIFY(waitUntil([&] { return history.loadedImages().contains(id); }));
  }
  QVERIFY(!history.loadedImages().contains(stored.first()));
  QVERIFY(history.loadedImages().contains(stored.last()));
  auto keys = [](auto map) {
    QStringList k = map.keys();
    k.sort();
    return k;
  };
  QCOMPARE(keys(history.loadedImageData()), keys(history.loadedImages()));
  QCOMPARE(keys(history.loadedImageUrls()), keys(history.loadedImages()));
}

void TestHistory::aCachedAnswerLeavesTheEntryPublished_data() {
  QTest::addColumn<ImageKind>("kind");
  QTest::newRow("thumbnails") << ImageKind::Thumbnails;
  QTest::newRow("full images") << ImageKind::FullImages;
  QTest::newRow("input images") << ImageKind::InputImages;
}

void TestHistory::aCachedAnswerLeavesTheEntryPublished() {
  QFETCH(ImageKind, kind);
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  auto& history = HistoryService::shared();
  auto store = [&](const QString& id, const QImage& image) {
    if (kind == ImageKind::Thumbnails) history.cacheThumbnails({image}, id);
    if (kind == ImageKind::FullImages) history.cacheImages({image}, id);
    if (kind == ImageKind::InputImages) history.cacheInputImages({image}, id);
  };
  auto lookup = [&](const QString& id) {
    if (kind == ImageKind::Thumbnails) return history.cachedThumbnails(id);
    if (kind == ImageKind::FullImages) return history.cachedImages(id);
    return history.cachedInputImages(id);
  };
  auto published = [&](const QString& id) {
    if (kind == ImageKind::Thumbnails) return history.loadedThumbnails().contains(id);
    if (kind == ImageKind::FullImages) return history.loadedImages().contains(id);
    return history.loadedInputImages().contains(id);
  };
  // One shared 4 MB picture, counted once per entry: far more entries than the memory holds.
  QImage image(1000, 1000, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  store("first", image);
  for (int k = 0; k < 60; ++k) {
    store(QStringLiteral("later-%1").arg(k), image);
    // The card of "first" is looked at again and again while the others arrive.
    const bool cached = lookup("first").has_value();
    QVERIFY(cached);
    QVERIFY2(published("first"), qPrintable(QStringLiteral("after %1 more").arg(k + 1)));
  }
}

void TestHistory::bytesStayWithTheirImagesUnderLoad() {
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  auto& history = HistoryService::shared();
  // A picture of noise is about 3 MB as a PNG and 3 MB decoded.
  QImage noise(1000, 750, QImage::Format_ARGB32);
  QRandomGenerator rng(11);
  for (int y = 0; y < noise.height(); ++y) {
    auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
    for (int x = 0; x < noise.width(); ++x) line[x] = rng.generate() | 0xff000000u;
  }
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  QVERIFY(!storage->write("fixtures/noise.png", testimages::encoded(noise), "image/png"));
  QList<GenerationItem> generations;
  for (int k = 0; k < 30; ++k) {
    GenerationItem g;
    g.id = QStringLiteral("noise-%1").arg(k);
    g.outputImageUrls = {storage->publicUrl("fixtures/noise.png") + QStringLiteral("?%1").arg(k)};
    generations << g;
  }
  bool done = false;
  history.loadThumbnails(generations, 8, [&] { done = true; });
  QVERIFY(waitUntil([&] { return done; }, 60000));
  auto keys = [](auto map) {
    QStringList k = map.keys();
    k.sort();
    return k;
  };
  QVERIFY(!history.loadedImages().isEmpty());
  QCOMPARE(keys(history.loadedImageData()), keys(history.loadedImages()));
  QCOMPARE(keys(history.loadedImageUrls()), keys(history.loadedImages()));
  for (const QString& id : history.loadedImages().keys())
    QCOMPARE(history.loadedImageData().value(id).size(), history.loadedImages().value(id).size());
}

// A page loaded cold, as at a start whose thumbnails are not on disk yet: each output is decoded
// whole on the way to its thumbnail. Once the page is in, memory holds its thumbnails and the
// full images of the last few generations, not every full image it decoded; the rest are on
// disk, where opening one finds them.
void TestHistory::aColdPageLeavesItsUnopenedPicturesOnDisk() {
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  auto& history = HistoryService::shared();
  // Outputs at a model's 16:9 size: 2.3 MB each decoded, 9 MB a generation of four.
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  QVERIFY(!storage->write("fixtures/wide.jpeg",
                          testimages::encoded(testimages::photo(QSize(1024, 576)), "JPEG"),
                          "image/jpeg"));
  const QString url = storage->publicUrl("fixtures/wide.jpeg");
  QList<GenerationItem> page;
  for (int k = 0; k < 20; ++k) {
    GenerationItem g;
    g.id = QStringLiteral("wide-%1").arg(k, 2, 10, QLatin1Char('0'));
    for (int p = 0; p < 4; ++p) g.outputImageUrls << url + QStringLiteral("?%1-%2").arg(k).arg(p);
    page << g;
  }
  const qint64 before = residentKiB();
  bool done = false;
  history.loadThumbnails(page, 8, [&] { done = true; });
  QVERIFY(waitUntil([&] { return done; }, 60000));
  QCOMPARE(history.loadedThumbnails().size(), page.size());
  // The thumbnails shown (about 45 MB) and a few generations' full images, once what was let go
  // is freed: far below the 180 MB the page decoded whole, or the 160 MB the full images may
  // take when views ask for them. Each picture is decoded twice on the way (at the card's size
  // first, then whole), which leaves the allocator holding more than the live pictures' 77 MB.
  const auto grownMiB = [&] { return double(residentKiB() - before) / 1024; };
  QVERIFY2(waitUntil([&] { return grownMiB() < 130; }, 20000),
           qPrintable(QStringLiteral("%1 MiB more").arg(grownMiB())));
  QVERIFY(history.loadedImages().contains(page.last().id.value()));
  QVERIFY(history.loadedImages().size() < page.size() / 2);
  // An unopened generation's full images come back from the disk, not the server.
  const GenerationItem first = page.first();
  QVERIFY(!history.loadedImages().contains(*first.id));
  QVERIFY(waitUntil([&] {
    return QFile::exists(history.diskCache().folder() + QLatin1Char('/') +
                         HistoryDiskCache::safeId(*first.id) + QStringLiteral("_full.count"));
  }));
  LogCapture log;
  done = false;
  history.loadImagesOnDemand(first, [&] { done = true; });
  QVERIFY(waitUntil([&] { return done; }));
  QCOMPARE(history.loadedImages().value(*first.id).size(), 4);
  QVERIFY(!log.contains(QStringLiteral("📥 Loading images on demand for modal: ") + *first.id));
}

void TestHistory::onDemandChecksStatusAndKeepsOrder() {
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  auto& history = HistoryService::shared();
  f.env.backend().webServer().addHandler("/partial",
                                         [](const localbackend::WebRequest&, const QString&) {
                                           localbackend::WebResponse r;
                                           r.status = 206;
                                           r.contentType = "image/png";
                                           r.body = pngBytes(Qt::red, QSize(4, 4));
                                           return r;
                                         });
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  QVERIFY(!storage->write("fixtures/two.png", pngBytes(Qt::yellow, QSize(30, 30)), "image/png"));
  GenerationItem g;
  g.id = "demand";
  g.outputImageUrls = {"::not a url", f.env.backend().siteBaseUrl().toString() + "partial",
                       f.imageUrl, storage->publicUrl("fixtures/two.png")};
  g.inputImageUrls = QStringList{g.outputImageUrls[1], f.imageUrl};
  LogCapture log;
  bool done = false;
  history.loadImagesOnDemand(g, [&] { done = true; });
  QVERIFY(waitUntil([&] { return done; }));
  QVERIFY(log.contains("⚠️ Invalid URL for generation demand image 0: ::not a url"));
  QVERIFY(log.contains("📥 Loading image 2/4 for generation: demand"));
  QVERIFY(log.contains("   HTTP Status: 206"));
  QVERIFY(log.contains("⚠️ HTTP error 206 for: " +
                       platform::Browser::loggableAddress(QUrl(g.outputImageUrls[1]))));
  QVERIFY(log.contains("✅ Image 3 loaded successfully"));
  QVERIFY(log.contains("✅ Loaded 2/4 images for generation: demand"));
  QVERIFY(log.contains("📥 Loading 2 input images..."));
  QVERIFY(log.contains("⚠️ HTTP error 206 for input image: " +
                       platform::Browser::loggableAddress(QUrl(g.outputImageUrls[1]))));
  QVERIFY(log.contains("✅ Loaded 1/2 input images for generation: demand"));
  const QList<QImage> images = history.loadedImages().value("demand");
  QCOMPARE(images.size(), 2);
  QCOMPARE(images[0].size(), QSize(40, 20));
  QCOMPARE(images[1].size(), QSize(30, 30));
  // Each image keeps its own URL, though the two before it failed.
  QCOMPARE(history.loadedImageUrls().value("demand"),
           (QStringList{g.outputImageUrls[2], g.outputImageUrls[3]}));
  log.clear();
  done = false;
  history.loadImagesOnDemand(g, [&] { done = true; });
  QVERIFY(done);
  QCOMPARE(log.lines(), QStringList{"✅ All images already cached for: demand"});
}

void TestHistory::registersItsCache() {
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  auto& history = HistoryService::shared();
  bool written = false;
  history.cacheThumbnails({QImage(10, 10, QImage::Format_RGB32)}, "x");
  history.diskCache().write({QImage(10, 10, QImage::Format_RGB32)}, "y",
                            HistoryDiskCache::Kind::Full, [&] { written = true; });
  QVERIFY(waitUntil([&] { return written; }));
  QVERIFY(
      waitUntil([&] { return QFile::exists(history.diskCache().folder() + "/x_thumb.count"); }));
  auto& caches = CacheManager::shared();
  QVERIFY(caches.totalDiskSize() > 0);
  caches.clearAll();
  QVERIFY(waitUntil([&] { return history.loadedThumbnails().isEmpty(); }));
  QCOMPARE(caches.totalDiskSize(), 0);
}

void TestHistory::workEndsWhileQtsOwnPoolIsBusy_data() {
  QTest::addColumn<QString>("work");
  QTest::newRow("thumbnails downloaded, decoded and written to disk") << "thumbnails";
  QTest::newRow("full images loaded on demand") << "on demand";
  QTest::newRow("a generation's input encoded and its output decoded") << "generation";
  QTest::newRow("the caches cleared") << "clear";
}

// Qt's painting and image conversions on the main thread hand parts of their work to Qt's
// global pool and wait for them: with that pool busy, the app's own work still runs and ends,
// because none of it waits for a thread of that pool. The pictures are small enough (under 64K
// pixels) that Qt splits none of them over its pool itself; the local backend's renders paint
// and so are left out (the test plays the backend).
void TestHistory::workEndsWhileQtsOwnPoolIsBusy() {
  QFETCH(QString, work);
  HistoryFixture f;
  QVERIFY(f.setUpHistory());
  auto& history = HistoryService::shared();
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  // A picture whose thumbnail is its own size: nothing to scale.
  QVERIFY(!storage->write("fixtures/wide.png", pngBytes(Qt::blue, QSize(1000, 50)), "image/png"));
  GenerationItem g;
  g.id = QStringLiteral("busy");
  g.status = "completed";
  g.outputImageUrls = {storage->publicUrl("fixtures/wide.png")};
  HeldThreadPool busy(QThreadPool::globalInstance());
  bool done = false;
  if (work == "thumbnails") {
    history.loadThumbnails({g}, 8, [&] { done = true; });
    QVERIFY(waitUntil([&] { return done; }, 20000));
    QCOMPARE(history.loadedThumbnails().value("busy").size(), 1);
    QVERIFY(waitUntil(
        [&] { return QFile::exists(history.diskCache().folder() + "/busy_thumb.count"); }));
  } else if (work == "on demand") {
    history.loadImagesOnDemand(g, [&] { done = true; });
    QVERIFY(waitUntil([&] { return done; }, 20000));
    QCOMPARE(history.loadedImages().value("busy").size(), 1);
  } else if (work == "generation") {
    // The backend's part is played by the test: the call is dropped, the document written.
    f.controls->failCallWith = QStringLiteral("dropped");
    LogCapture log;
    QImage input(8, 8, QImage::Format_RGB32);
    input.fill(Qt::red);
    std::optional<GenerationListenerResult> result;
    FalAIService::shared().generateImage(
        "i2i", "p", {}, {input}, &history,
        [&](const std::optional<GenerationListenerResult>& r, const std::optional<FalAIError>&) {
          result = r;
          done = true;
        });
    const QString prefix = QStringLiteral("🆔 Client-generated ID: ");
    QVERIFY(waitUntil([&] { return !log.startingWith(prefix).isEmpty(); }));
    const QString id = log.startingWith(prefix).first().mid(prefix.size());
    f.env.backend().store().setDocument("users/" + f.uid + "/generations/" + id,
                                        {{"status", "completed"},
                                         {"outputImageUrls", QVariantList{f.imageUrl}},
                                         {"creditCost", 3}});
    QVERIFY(waitUntil([&] { return done; }, 20000));
    QVERIFY(result);
    QCOMPARE(result->images.size(), 1);
    QCOMPARE(result->images[0].image.size(), QSize(40, 20));
  } else {
    history.cacheThumbnails({QImage(10, 10, QImage::Format_RGB32)}, "x");
    QVERIFY(
        waitUntil([&] { return QFile::exists(history.diskCache().folder() + "/x_thumb.count"); }));
    QObject context;
    CacheManager::shared().clearAllInBackground(&context, [&] { done = true; });
    QVERIFY(waitUntil([&] { return done; }, 20000));
    QCOMPARE(CacheManager::shared().totalDiskSize(), 0);
  }
}

QTEST_MAIN(TestHistory)
#include "tst_history.moc"
