#include <QSet>
#include <QtTest>

#include "localbackend/LocalObjectStorage.h"
#include "services/GenerationFixture.h"
#include "services/HistoryService.h"
#include "services/ThumbnailMaker.h"
#include "support/TestImages.h"
#include "views/history/CardThumbnailCache.h"
#include "views/history/HistoryGenerationCard.h"

// What the History grid holds of each picture it shows: the service's thumbnail, decoded at the
// card's size, and the card's pixmap of it.
class TestCardPictures : public QObject {
  Q_OBJECT
 private slots:
  void aCardsPictureIsHeldOnce_data();
  void aCardsPictureIsHeldOnce();
};

namespace {

// The pixel buffers that the service's thumbnails and the card's pixmaps of them hold, each
// buffer once; empty while a pixmap is still being made.
std::optional<int> heldBuffers(const HistoryService& history, const HistoryGenerationCard& card) {
  QSet<const uchar*> buffers;
  for (const QList<QImage>& images : history.loadedThumbnails())
    for (const QImage& image : images) {
      if (!card.thumbnailCache().isReady(image)) return std::nullopt;
      buffers.insert(image.constBits());
      buffers.insert(card.thumbnailCache().pixmap(image).toImage().constBits());
    }
  return int(buffers.size());
}

int publishedCount(const HistoryService& history) {
  int count = 0;
  for (const QList<QImage>& images : history.loadedThumbnails()) count += int(images.size());
  return count;
}

}  // namespace

void TestCardPictures::aCardsPictureIsHeldOnce_data() {
  QTest::addColumn<qreal>("dpr");
  QTest::addColumn<QSize>("output");
  QTest::addColumn<QString>("from");  // where the thumbnails come from
  QTest::addColumn<int>("held");      // buffers held per picture
  // Decoded at the card's size, with no corner to cut: the card draws the thumbnail's pixels.
  QTest::newRow("ratio 1") << 1.0 << QSize(1536, 864) << "network" << 1;
  QTest::newRow("ratio 2") << 2.0 << QSize(1536, 864) << "network" << 1;
  QTest::newRow("ratio 2, cards in view") << 2.0 << QSize(1536, 864) << "in view" << 1;
  QTest::newRow("ratio 2, from the disk") << 2.0 << QSize(1536, 864) << "disk" << 1;
  QTest::newRow("portrait, ratio 2") << 2.0 << QSize(864, 1536) << "network" << 1;
  // A square reaches the rounded corners: the card's copy has them cut.
  QTest::newRow("square, ratio 2") << 2.0 << QSize(1024, 1024) << "network" << 2;
}

// At a pixel ratio of 2 a screenful of cards weighs about 100 MB; holding the service's
// thumbnail and a card-sized copy of it held that twice, over the thumbnail budget that counts
// the card pictures in it.
void TestCardPictures::aCardsPictureIsHeldOnce() {
  QFETCH(qreal, dpr);
  QFETCH(QSize, output);
  QFETCH(QString, from);
  QFETCH(int, held);
  GenerationFixture f;
  QVERIFY(f.setUp());
  auto& history = HistoryService::shared();
  history.diskCache().clearDisk();
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  QVERIFY(storage);
  const QImage picture = testimages::photo(output);
  QVERIFY(
      !storage->write("fixtures/output.jpeg", testimages::encoded(picture, "JPEG"), "image/jpeg"));
  QList<GenerationItem> generations;
  for (int k = 0; k < 3; ++k) {
    GenerationItem g;
    g.id = QStringLiteral("g%1").arg(k);
    g.status = "completed";
    for (int p = 0; p < 2; ++p)
      g.outputImageUrls << storage->publicUrl("fixtures/output.jpeg") +
                               QStringLiteral("?%1-%2").arg(k).arg(p);
    generations << g;
    if (from == "disk") {
      bool written = false;
      const QImage thumbnail = ThumbnailMaker::makeThumbnail(picture);
      history.diskCache().write({thumbnail, thumbnail}, *g.id, HistoryDiskCache::Kind::Thumbnail,
                                [&] { written = true; });
      QVERIFY(waitUntil([&] { return written; }));
    }
  }
  HistoryGenerationCard card(history);
  card.setCardSize(346, dpr);
  QObject grid;
  if (from == "in view") {
    QSet<QString> ids;
    for (const GenerationItem& g : generations) ids.insert(*g.id);
    history.setThumbnailsInView(&grid, ids);
  }
  bool done = false;
  history.loadThumbnails(generations, 8, [&] { done = true; });
  QVERIFY(waitUntil([&] { return done && history.runningLoads() == 0; }, 20000));
  QCOMPARE(publishedCount(history), 6);
  QVERIFY(waitUntil([&] { return heldBuffers(history, card).has_value(); }));
  QCOMPARE(*heldBuffers(history, card), 6 * held);
  const QImage first = history.loadedThumbnails().value("g0").value(0);
  const QImage drawn = card.thumbnailCache().pixmap(first).toImage();
  QCOMPARE(drawn.deviceIndependentSize(), QSizeF(first.size()) / dpr);
  QCOMPARE(drawn.pixelColor(0, 0).alpha() == 0, held == 2);

  // A wider card: the pictures are decoded again at its size from their stored bytes (those of
  // cards in view come after their pictures), and held once again.
  QVERIFY(waitUntil([&] { return history.thumbnailData().size() == generations.size(); }, 20000));
  card.thumbnailCache().setSettleDelay(0);
  card.setCardSize(400, dpr);
  QVERIFY(waitUntil([&] {
    const QImage now = history.loadedThumbnails().value("g0").value(0);
    return now.cacheKey() != first.cacheKey() && !card.thumbnailCache().isSettling() &&
           heldBuffers(history, card) == 6 * held;
  }));
  history.setThumbnailsInView(&grid, {});
}

QTEST_MAIN(TestCardPictures)
#include "tst_cardpictures.moc"
