#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QBuffer>
#include <QDialog>
#include <QDrag>
#include <QMimeData>
#include <QScrollBar>
#include <QSemaphore>
#include <QTextDocument>
#include <QToolTip>
#include <QVariantAnimation>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "DragCleanupProbe.h"
#include "ThemeShots.h"
#include "ToastTestClock.h"
#include "backend/Value.h"
#include "localbackend/LocalObjectStorage.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"
#include "platform/PrivateTempFolder.h"
#include "platform/WorkPools.h"
#include "services/CacheManager.h"
#include "services/GenerationFixture.h"
#include "services/HistoryService.h"
#include "services/HistorySettings.h"
#include "services/HoldingServer.h"
#include "services/SettingsManager.h"
#include "services/ThumbnailMaker.h"
#include "support/DeadServers.h"
#include "support/HeldThreadPool.h"
#include "support/TestImages.h"
#include "support/XvfbChild.h"
#include "views/common/ThumbnailScaler.h"
#include "views/common/ToastController.h"
#include "views/common/ViewNotifications.h"
#include "views/common/ZoomableScrollImageView.h"
#include "views/history/CardThumbnailCache.h"
#include "views/history/GenerationDetailView.h"
#include "views/history/HistoryGenerationCard.h"
#include "views/history/HistoryGridModel.h"
#include "views/history/HistoryView.h"
#include "workspace/WorkspaceStore.h"

// Every question for where the pointer is, counted: under X each is a round trip to the display
// (the widgets' module asks through here; Qt's own definition comes next).
namespace {
std::atomic<int> g_pointerAsked{0};
}
QPoint QCursor::pos(const QScreen* screen) {
  ++g_pointerAsked;
  using Pos = QPoint (*)(const QScreen*);
  static const Pos next = reinterpret_cast<Pos>(dlsym(RTLD_NEXT, "_ZN7QCursor3posEPK7QScreen"));
  return next ? next(screen) : QPoint();
}

using pictavo::LogCapture;
using Part = HistoryGenerationCard::Part;
using ms = std::chrono::milliseconds;

namespace {

const QString kNextPage = QStringLiteral("📄 Loading next page of generations...");

// A signed-in user's history written the way the backend writes it, listened to, and the
// History tab over it with a clock of the test's own.
struct GridFixture : GenerationFixture {
  QStringList imageUrls;
  ToastTestClock clock;
  std::unique_ptr<ToastController> toasts;
  std::unique_ptr<HistoryView> view;
  QList<HistoryView::PrefetchWindow> asked;

  bool setUpGrid() {
    if (!setUp()) return false;
    HistoryService::shared().diskCache().clearDisk();
    auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(env.backend().storage());
    if (!storage) return false;
    const QList<QColor> colours{QColor(70, 120, 200), QColor(200, 120, 70), QColor(90, 170, 90)};
    for (int i = 0; i < colours.size(); ++i) {
      const QString path = QStringLiteral("fixtures/%1.png").arg(i);
      if (storage->write(path, testimages::pngBytes(colours[i], QSize(60, 40 + 20 * i)),
                         "image/png"))
        return false;
      imageUrls << storage->publicUrl(path);
    }
    return true;
  }

  // count generations, newest first by their number; every third with three images.
  // count generations, the first `listed` of them listed, the grid in four columns.
  bool listedInFourColumns(int count, int listed) {
    if (!setUpGrid()) return false;
    addGenerations(count);
    if (!listen(listed)) return false;
    HistorySettings::shared().setGridColumns(4);
    return true;
  }

  void addGenerations(int count, const QString& prefix = QStringLiteral("g")) {
    for (int i = 0; i < count; ++i) {
      QVariantList outputs{imageUrls[0]};
      if (i % 3 == 1) outputs = QVariantList{imageUrls[0], imageUrls[1], imageUrls[2]};
      writeHistoryGeneration(prefix + QStringLiteral("%1").arg(i, 4, 10, QChar('0')), i,
                             i == 0 ? QString() : QStringLiteral("A prompt for picture %1").arg(i),
                             outputs);
    }
  }

  bool listen(int listed) { return listenToHistory(listed); }

  // That many generations listed and shown in three columns; none when they never listed.
  HistoryView* showListed(int count) {
    if (!setUpGrid()) return nullptr;
    addGenerations(count);
    if (!listen(count)) return nullptr;
    HistorySettings::shared().setGridColumns(3);
    return &show(QSize(1200, 800));
  }

  HistoryView& show(QSize size = QSize(1200, 800), bool recordPrefetch = false) {
    toasts = std::make_unique<ToastController>(ToastController::Timing::Standard);
    toasts->setApplicationActive([] { return true; });
    clock.drive(*toasts);
    view = std::make_unique<HistoryView>(env.context().service<WorkspaceStore>(), *toasts);
    view->setReportTimer(clock.makeTimer());
    view->setScrollBackTimer(clock.makeTimer());
    if (recordPrefetch)
      view->setPrefetchRequest([this](int lower, int upper, int priority) {
        asked.append({lower, upper, priority});
      });
    view->resize(size);
    view->show();
    return *view;
  }

  // The thumbnails of a generation, as the service publishes them.
  void setThumbnails(const QString& id, int count) {
    HistoryService::shared().cacheThumbnails(testimages::swatches(count, 40), id);
  }

  // A point of a card, in the viewport.
  QPointF at(int row, const QPointF& inCard) const {
    return view->cardRect(row).topLeft() + inCard;
  }
  void mouse(QEvent::Type type, const QPointF& point, Qt::MouseButtons buttons) {
    QMouseEvent event(type, point, view->viewport()->mapToGlobal(point),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &event);
  }
  void hover(const QPointF& point) { mouse(QEvent::MouseMove, point, Qt::NoButton); }
  void click(const QPointF& point) {
    mouse(QEvent::MouseButtonPress, point, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, point, Qt::NoButton);
  }
  // The rows reported since the last call: the index of each near window's card.
  QList<int> reportedRows() {
    QList<int> rows;
    for (const auto& w : std::exchange(asked, {}))
      if (w.priority == 0) rows << w.lower;
    return rows;
  }
  void scrollToRow(int row) {
    view->verticalScrollBar()->setValue(
        int(view->cardRect(row).top() + view->verticalScrollBar()->value()));
  }
};

// A scaler that waits at a gate until the test lets each scale through, and counts the scales.
struct GatedScaler {
  // Shared with the scales, which may run after the cache and this have gone.
  struct State {
    QSemaphore gate;
    std::atomic<int> started{0};
    std::atomic<int> nice{-100};  // of the thread the last scale ran on
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  QSemaphore& gate = state->gate;
  std::atomic<int>& started = state->started;
  CardThumbnailCache::Scaler scaler() {
    return [state = state](const QImage& image, const QSize& pixels) {
      errno = 0;
      const int nice = getpriority(PRIO_PROCESS, id_t(gettid()));
      state->nice = errno == 0 ? nice : -100;
      ++state->started;
      state->gate.acquire();
      return image.scaled(pixels);
    };
  }
  int nice() const { return state->nice; }
  // Lets every scale through, so no worker is left waiting.
  ~GatedScaler() { gate.release(1000); }
};

// Thumbnails as real ones come: 1000 x 562, each of its own colour.
QList<QImage> landscapes(int count) {
  QList<QImage> pictures;
  for (int k = 0; k < count; ++k) {
    QImage picture(1000, 562, QImage::Format_RGB32);
    picture.fill(QColor::fromHsv(k * 80, 150, 200));
    pictures << picture;
  }
  return pictures;
}

QImage thumbnail(const QColor& colour, QSize size = QSize(1000, 666)) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

}  // namespace

class TestHistoryGrid : public QObject {
  Q_OBJECT
 private slots:
  void cardWidth_data();
  void cardWidth();
  void gridIsCentredUnderItsTitleAndFollowsTheColumns();
  void contentStates();
  void prefetchWindows_data();
  void prefetchWindows();
  void lookAheadRows_data();
  void lookAheadRows();
  void theLookAheadGoesUpWhenScrollingUp();
  void pagingFromACardInView_data();
  void pagingFromACardInView();
  void cardsAtTheEndReadOnePage();
  void aFastScrollAsksOnlyWhereItStops();
  void aGridAtItsEndPagesWhileThePicturesLoad();
  void aCardWhosePicturesFailedAsksAgain();
  void clearingTheImageCacheReloadsTheCardsInView();
  void thumbnailsFollowThePixelRatio_data();
  void thumbnailsFollowThePixelRatio();
  void thumbnailsArrivingRepaintTheCardsInView();
  void cardsInViewKeepTheirThumbnails_data();
  void cardsInViewKeepTheirThumbnails();
  void cardsInViewKeepTheirPicturesThroughUpdates();
  void paintNeverWaitsForAScale();
  void aScaleInFlight_data();
  void aScaleInFlight();
  void cardPixmapsHoldWhatIsPublished_data();
  void cardPixmapsHoldWhatIsPublished();
  void theBudgetHoldsTheViewAndTheLookAheadAtRatio2();
  void aResizeStormDecodesOnceItRests();
  void picturesReachingTheCornersAreRounded_data();
  void picturesReachingTheCornersAreRounded();
  void destroyedWithAScaleInFlight_data();
  void destroyedWithAScaleInFlight();
  void facesDrawWhatThePiecesDraw_data();
  void facesDrawWhatThePiecesDraw();
  void facesKeptFollowWhatTheGridShows();
  void aLoadingCardOverItsBackdropDrawsWhatItsLayersDraw_data();
  void aLoadingCardOverItsBackdropDrawsWhatItsLayersDraw();
  void aPictureLandingRepaintsOnlyItsCard();
  void scrollsBackToTheLastViewedGeneration_data();
  void scrollsBackToTheLastViewedGeneration();
  void theDetailOpensAfreshEachTime();
  void cardButtons_data();
  void cardButtons();
  void theHoverFollowsTheGridUnderAStillPointer();
  void promptTooltipIsPlainText_data();
  void promptTooltipIsPlainText();
  void arrowsStepWithinTheThumbnails();
  void downloadShowsTheToast();
  void savedFilesComeFromTheStoredThumbnail_data();
  void savedFilesComeFromTheStoredThumbnail();
  void dragStartsPastFivePoints_data();
  void dragStartsPastFivePoints();
  void aQuickDragWaitsForItsCopy_data();
  void aQuickDragWaitsForItsCopy();
  void dragShowsTheCopyMadeAhead();
  void aRealDragKeepsItsCopyUntilTheCleanUp();
  void subscriptionNotificationOpensOneTab();
  void detailImageLogsShowOnlyTheServer();
  void screenshots();
};

void TestHistoryGrid::cardsInViewKeepTheirPicturesThroughUpdates() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  auto& history = HistoryService::shared();
  // 200 generations of four, their thumbnails of 1000 pixels on disk and none in memory.
  const QList<QImage> pictures = landscapes(4);
  QVERIFY(f.writeHistoryWithThumbnails(
      200, {f.imageUrls[0], f.imageUrls[1], f.imageUrls[2], f.imageUrls[0]}, pictures));
  QVERIFY(f.listen(50));
  HistoryView& view = f.show();
  f.clock.advance(ms(HistoryView::kReportDelayMs));
  // The cards in view and the twenty after them get their pictures, and the cards theirs.
  const int last = view.rowsInView().second;
  const int ahead = std::min(last + 20, 49);
  const auto idAt = [&](int row) { return *history.generations()[row].id; };
  QVERIFY(waitUntil(
      [&] {
        for (int row = 0; row <= ahead; ++row)
          if (history.loadedThumbnails().value(idAt(row)).isEmpty()) return false;
        return history.runningLoads() == 0 && view.card().thumbnailCache().pendingCount() == 0;
      },
      20000));
  QHash<QString, qint64> pictureKeys, faceKeys;
  for (int row = 0; row <= ahead; ++row) {
    const QImage shown = history.loadedThumbnails().value(idAt(row)).first();
    pictureKeys.insert(idAt(row), shown.cacheKey());
    if (row <= last)
      faceKeys.insert(idAt(row), view.card().thumbnailCache().pixmap(shown).cacheKey());
  }

  // Three new generations, each written three times on its way, as the backend writes them.
  for (int n = 0; n < 3; ++n) {
    const QString path = QStringLiteral("users/%1/generations/new-%2").arg(f.uid).arg(n);
    const QVariant at =
        backend::timestampValue(QDateTime::fromSecsSinceEpoch(1'750'000'100 + n, Qt::UTC));
    auto& store = f.env.backend().store();
    store.setDocument(path, {{"status", "pending"}, {"prompt", "new"}, {"generatedAt", at}});
    QCoreApplication::processEvents();
    store.setDocument(path, {{"status", "processing"}, {"prompt", "new"}, {"generatedAt", at}});
    QCoreApplication::processEvents();
    store.setDocument(path, {{"status", "completed"},
                             {"prompt", "new"},
                             {"modelName", "Text Model"},
                             {"outputImageUrls", QVariantList{f.imageUrls[0]}},
                             {"generatedAt", at}});
    const QString id = QStringLiteral("new-%1").arg(n);
    QVERIFY(waitUntil([&] { return history.loadedThumbnails().contains(id); }));
  }
  QVERIFY(waitUntil([&] { return history.runningLoads() == 0; }));
  // Nothing the screen showed or was about to show was dropped, read again or scaled again.
  for (auto it = pictureKeys.cbegin(); it != pictureKeys.cend(); ++it) {
    const QList<QImage> shown = history.loadedThumbnails().value(it.key());
    QVERIFY2(!shown.isEmpty(), qPrintable(it.key()));
    QCOMPARE(shown.first().cacheKey(), it.value());
  }
  for (auto it = faceKeys.cbegin(); it != faceKeys.cend(); ++it) {
    const QImage shown = history.loadedThumbnails().value(it.key()).first();
    QVERIFY(view.card().thumbnailCache().isReady(shown));
    QCOMPARE(view.card().thumbnailCache().pixmap(shown).cacheKey(), it.value());
  }
}

void TestHistoryGrid::cardWidth_data() {
  QTest::addColumn<int>("columns");
  QTest::addColumn<qreal>("width");
  QTest::addColumn<qreal>("card");
  QTest::addColumn<qreal>("grid");
  QTest::newRow("3 at 1200: capped") << 3 << 1200.0 << 346.0 << 1078.0;
  QTest::newRow("4 at 1200: capped") << 4 << 1200.0 << 255.0 << 1080.0;
  QTest::newRow("4 at 1000") << 4 << 1000.0 << 225.0 << 960.0;
  QTest::newRow("3 at 600: floor") << 3 << 600.0 << 200.0 << 640.0;
  QTest::newRow("3 at 900") << 3 << 900.0 << (900.0 - 80) / 3 << 860.0;
}

void TestHistoryGrid::cardWidth() {
  QFETCH(int, columns);
  QFETCH(qreal, width);
  QFETCH(qreal, card);
  QFETCH(qreal, grid);
  QCOMPARE(HistoryView::cardWidth(width, columns), card);
  QCOMPARE(columns * card + 20 * (columns - 1), grid);
}

void TestHistoryGrid::gridIsCentredUnderItsTitleAndFollowsTheColumns() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  f.addGenerations(10);
  QVERIFY(f.listen(10));
  auto& settings = HistorySettings::shared();
  settings.setGridColumns(3);
  HistoryView& view = f.show();
  const int viewport = view.viewport()->width();
  QCOMPARE(view.cardRect(0).width(), 346.0);
  QCOMPARE(view.cardRect(0).height(), 394.0);
  QCOMPARE(view.cardRect(0).left(), (viewport - 1078.0) / 2);
  QCOMPARE(view.cardRect(2).right(), view.cardRect(0).left() + 1078.0);
  QCOMPARE(view.cardRect(3).top(), view.cardRect(0).bottom() + 20);
  QCOMPARE(view.titleRect().left(), view.cardRect(0).left());

  settings.setGridColumns(4);  // Ctrl+4: at once, no event loop turn
  QCOMPARE(view.cardRect(0).width(), 255.0);
  QCOMPARE(view.cardRect(3).right(), view.cardRect(0).left() + 1080.0);
  QCOMPARE(view.titleRect().left(), view.cardRect(0).left());
  QCOMPARE(view.horizontalScrollBar()->maximum(), 0);

  // A narrow tab keeps 200-point columns and scrolls sideways to reach them.
  settings.setGridColumns(3);
  view.resize(600, 800);
  QCOMPARE(view.cardRect(0).width(), 200.0);
  QVERIFY(view.horizontalScrollBar()->maximum() > 0);
}

void TestHistoryGrid::contentStates() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  HistoryView& view = f.show();
  auto& history = HistoryService::shared();
  history.startListening(f.uid);  // nothing listed yet, the first page on its way
  QCOMPARE(view.contentState(), HistoryView::ContentState::loading);
  QVERIFY(waitUntil([&] { return !history.isLoading(); }));
  QCOMPARE(view.contentState(), HistoryView::ContentState::empty);
  f.addGenerations(60);
  QVERIFY(waitUntil([&] { return view.gridModel().rowCount() == 50; }));
  QCOMPARE(view.contentState(), HistoryView::ContentState::grid);
  QVERIFY(!view.showsProgressRow());
  bool done = false;
  history.loadNextPage([&] { done = true; });
  QVERIFY(view.showsProgressRow());  // a further page: the grid stays, the row shows below
  QVERIFY(!view.progressRect().isNull());
  QVERIFY(waitUntil([&] { return done; }, 60000));
  QCOMPARE(view.gridModel().rowCount(), 60);
  QVERIFY(!view.showsProgressRow());
}

void TestHistoryGrid::prefetchWindows_data() {
  using W = HistoryView::PrefetchWindow;
  using T = HistoryView::Travel;
  QTest::addColumn<int>("index");
  QTest::addColumn<int>("count");
  QTest::addColumn<T>("travel");
  QTest::addColumn<QList<W>>("windows");
  QTest::newRow("index 2 of 50") << 2 << 50 << T::down << QList<W>{{0, 8, 8}, {2, 22, 0}};
  QTest::newRow("index 48 of 50") << 48 << 50 << T::down << QList<W>{{43, 50, 8}, {48, 50, 0}};
  QTest::newRow("index 20 of 50") << 20 << 50 << T::down << QList<W>{{15, 26, 8}, {20, 40, 0}};
  QTest::newRow("shrunk: ahead runs backwards") << 52 << 50 << T::down << QList<W>{{47, 50, 8}};
  QTest::newRow("shrunk: both run backwards") << 60 << 50 << T::down << QList<W>{};
  QTest::newRow("up: index 30 of 50") << 30 << 50 << T::up << QList<W>{{25, 36, 8}, {11, 31, 0}};
  QTest::newRow("up: index 5 of 50") << 5 << 50 << T::up << QList<W>{{0, 11, 8}, {0, 6, 0}};
  QTest::newRow("up: shrunk") << 60 << 50 << T::up << QList<W>{{41, 50, 0}};
}

void TestHistoryGrid::prefetchWindows() {
  QFETCH(int, index);
  QFETCH(int, count);
  QFETCH(HistoryView::Travel, travel);
  QFETCH(QList<HistoryView::PrefetchWindow>, windows);
  QCOMPARE(HistoryView::prefetchWindows(index, count, travel), windows);
}

void TestHistoryGrid::lookAheadRows_data() {
  using T = HistoryView::Travel;
  QTest::addColumn<int>("first");
  QTest::addColumn<int>("last");
  QTest::addColumn<int>("count");
  QTest::addColumn<T>("travel");
  QTest::addColumn<QList<int>>("rows");
  const auto run = [](int from, int step, int n) {
    QList<int> rows;
    for (int i = 0; i < n; ++i) rows << from + i * step;
    return rows;
  };
  QTest::newRow("down from the top") << 0 << 11 << 100 << T::down << run(12, 1, 20);
  QTest::newRow("down in the middle")
      << 40 << 51 << 100 << T::down << run(52, 1, 20) + run(39, -1, 5);
  QTest::newRow("up in the middle") << 40 << 51 << 100 << T::up << run(39, -1, 20) + run(52, 1, 5);
  QTest::newRow("up near the top") << 8 << 19 << 100 << T::up << run(7, -1, 8) + run(20, 1, 5);
  QTest::newRow("down near the end")
      << 84 << 95 << 100 << T::down << run(96, 1, 4) + run(83, -1, 5);
}

void TestHistoryGrid::lookAheadRows() {
  QFETCH(int, first);
  QFETCH(int, last);
  QFETCH(int, count);
  QFETCH(HistoryView::Travel, travel);
  QFETCH(QList<int>, rows);
  QCOMPARE(HistoryView::lookAheadRows(first, last, count, travel), rows);
}

// Scrolled up, the grid asks for the cards above the view, not below it.
void TestHistoryGrid::theLookAheadGoesUpWhenScrollingUp() {
  GridFixture f;
  QVERIFY(f.listedInFourColumns(50, 50));
  HistoryView& view = f.show(QSize(1200, 700), true);
  f.clock.advance(ms(HistoryView::kReportDelayMs));
  f.scrollToRow(40);
  f.clock.advance(ms(HistoryView::kReportDelayMs));
  QCOMPARE(view.travel(), HistoryView::Travel::down);
  f.asked.clear();
  f.scrollToRow(24);
  f.clock.advance(ms(HistoryView::kReportDelayMs));
  QCOMPARE(view.travel(), HistoryView::Travel::up);
  const auto [first, last] = view.rowsInView();
  QVERIFY(first >= 20);
  bool above = false;
  for (const auto& w : std::as_const(f.asked)) {
    if (w.priority != 0) continue;
    // Each arrived card's look-ahead ends at the card and reaches up.
    QVERIFY2(w.upper <= last + 1, qPrintable(QStringLiteral("%1-%2").arg(w.lower).arg(w.upper)));
    above = above || w.lower < first;
  }
  QVERIFY(above);
}

void TestHistoryGrid::pagingFromACardInView_data() {
  QTest::addColumn<int>("index");
  QTest::addColumn<int>("documents");
  QTest::addColumn<bool>("pages");
  QTest::newRow("35 of 50, 15 left") << 35 << 60 << true;
  QTest::newRow("34 of 50, 16 left") << 34 << 60 << false;
  QTest::newRow("49 of 50") << 49 << 60 << true;
  QTest::newRow("45 of 45, no more") << 44 << 45 << false;
}

void TestHistoryGrid::pagingFromACardInView() {
  QFETCH(int, index);
  QFETCH(int, documents);
  QFETCH(bool, pages);
  GridFixture f;
  QVERIFY(f.setUpGrid());
  f.addGenerations(documents);
  QVERIFY(f.listen(std::min(documents, 50)));
  HistoryView& view = f.show(QSize(1200, 800), true);
  LogCapture log;
  view.loadMoreIfNeeded(index);
  QCOMPARE(log.contains(kNextPage), pages);
  QCOMPARE(f.asked.size(), 2);
}

void TestHistoryGrid::cardsAtTheEndReadOnePage() {
  GridFixture f;
  QVERIFY(f.listedInFourColumns(120, 50));
  HistoryView& view = f.show(QSize(1200, 2400), true);
  f.clock.advance(ms(HistoryView::kReportDelayMs));
  f.asked.clear();
  LogCapture log;
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
  f.clock.advance(ms(HistoryView::kReportDelayMs));
  // Every card of the last rows asked; the service read one page.
  QVERIFY(f.reportedRows().size() >= 8);
  QCOMPARE(log.lines().count(kNextPage), 1);
  QVERIFY(waitUntil([&] { return view.gridModel().rowCount() == 100; }));
}

void TestHistoryGrid::aFastScrollAsksOnlyWhereItStops() {
  GridFixture f;
  QVERIFY(f.listedInFourColumns(50, 50));
  HistoryView& view = f.show(QSize(1200, 700), true);
  f.clock.advance(ms(HistoryView::kReportDelayMs));
  const auto [first, last] = view.rowsInView();
  QCOMPARE(first, 0);
  QList<int> shown;
  for (int row = first; row <= last; ++row) shown << row;
  QCOMPARE(f.reportedRows(), shown);

  // A fling through the rows, each step sooner than the pause.
  for (int step = 1; step <= 10; ++step) {
    view.verticalScrollBar()->setValue(step * 180);
    f.clock.advance(ms(HistoryView::kReportDelayMs / 2));
  }
  QVERIFY(f.asked.isEmpty());
  f.clock.advance(ms(HistoryView::kReportDelayMs));
  const auto [from, to] = view.rowsInView();
  QVERIFY(from > 8);
  const QList<int> reported = f.reportedRows();
  QVERIFY(!reported.isEmpty());
  for (int row : reported) QVERIFY2(row >= from && row <= to, qPrintable(QString::number(row)));
  // Cards that stay in view are not asked again.
  f.clock.advance(ms(HistoryView::kReportDelayMs * 3));
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + 1);
  f.clock.advance(ms(HistoryView::kReportDelayMs));
  QVERIFY(f.reportedRows().size() <= 4);
}

// A grid at its end reads the next page while the pictures of the page before are still on
// their way: the list never waits for pictures, and asking while a page is read logs nothing.
void TestHistoryGrid::aGridAtItsEndPagesWhileThePicturesLoad() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  auto& history = HistoryService::shared();
  HoldingServer server;
  const QString held = server.addUrl();
  f.addGenerations(50);
  // The older hundred: their pictures wait at the server until the test answers.
  for (int i = 50; i < 150; ++i)
    f.writeHistoryGeneration(QStringLiteral("g%1").arg(i, 4, 10, QChar('0')), i, "held",
                             {held + QStringLiteral("?g=%1").arg(i)});
  QVERIFY(f.listen(50));
  HistorySettings::shared().setGridColumns(4);
  HistoryView& view = f.show();
  QScrollBar* bar = view.verticalScrollBar();
  f.clock.advance(ms(HistoryView::kReportDelayMs));
  LogCapture log;
  // To the end of the first page: the second is listed, and its pictures wait.
  bar->setValue(bar->maximum());
  f.clock.advance(ms(HistoryView::kReportDelayMs));
  QVERIFY(waitUntil(
      [&] {
        return view.gridModel().rowCount() == 100 && !history.isLoading() &&
               !server.waiting.isEmpty();
      },
      20000));
  QVERIFY(!view.showsProgressRow());
  // On to the last cards of the second page while its pictures still wait: the third is read.
  bar->setValue(bar->maximum());
  f.clock.advance(ms(HistoryView::kReportDelayMs));
  QVERIFY(waitUntil([&] { return view.gridModel().rowCount() == 150; }, 20000));
  QVERIFY(!server.waiting.isEmpty());
  QCOMPARE(log.lines().count(kNextPage), 2);
  QVERIFY(!log.contains("⚠️ Cannot load next page - no more generations or already loading"));
  history.stopListening();
  while (!server.waiting.isEmpty()) server.answerOne(testimages::pngBytes(Qt::green));
}

// A card whose pictures could not be loaded (the server too busy) keeps its spinner, and asks
// again, later each time, while it is in view; once the server answers it shows them.
void TestHistoryGrid::aCardWhosePicturesFailedAsksAgain() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  storage->unavailableReads = 1000;
  f.addGenerations(3);
  LogCapture log;
  QVERIFY(f.listen(3));
  HistoryView& view = f.show();
  f.clock.advance(ms(HistoryView::kReportDelayMs));
  auto& history = HistoryService::shared();
  const GenerationItem first = history.generations().first();
  const QString cachedNothing = "✅ Cached 0 thumbnails + 0 full-res for: " + *first.id;
  // Loaded once by the listing and at least once more, each time with nothing.
  QVERIFY(waitUntil([&] { return log.lines().count(cachedNothing) >= 2; }, 10000));
  QVERIFY(!history.loadedThumbnails().contains(*first.id));
  QVERIFY(view.card().thumbnails(first).isEmpty());
  storage->unavailableReads = 0;
  QVERIFY(waitUntil([&] { return view.card().thumbnails(first).size() == 1; }, 20000));
  QVERIFY(waitUntil([&] {
    return view.card().hasFace(view.cardRect(0), first, &view,
                               SettingsManager::appBackground().resolved(&view));
  }));
}

// Clear Image Cache empties the history's memory and disk: the cards in view load their
// pictures again at once, with no scroll or tab switch.
void TestHistoryGrid::clearingTheImageCacheReloadsTheCardsInView() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  f.addGenerations(30);
  QVERIFY(f.listen(30));
  HistoryView& view = f.show();
  f.clock.advance(ms(HistoryView::kReportDelayMs));
  auto& history = HistoryService::shared();
  const auto [first, last] = view.rowsInView();
  QHash<QString, qint64> shown;  // each card's first picture
  QVERIFY(waitUntil([&] {
    shown.clear();
    for (int row = first; row <= last; ++row) {
      const QString id = *history.generations()[row].id;
      if (history.loadedThumbnails().value(id).isEmpty()) return false;
      shown.insert(id, history.loadedThumbnails().value(id).first().cacheKey());
    }
    return true;
  }));
  CacheManager::shared().clearAll();
  // New pictures for every card in view: loaded again, not left from before.
  QVERIFY(waitUntil([&] {
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
      const QList<QImage> now = history.loadedThumbnails().value(it.key());
      if (now.isEmpty() || now.first().cacheKey() == it.value()) return false;
    }
    return true;
  }));
}

void TestHistoryGrid::thumbnailsFollowThePixelRatio_data() {
  QTest::addColumn<qreal>("dpr");
  QTest::addColumn<bool>("fromDisk");
  QTest::addColumn<QSize>("published");  // from a stored thumbnail of 1000 x 666
  for (const bool disk : {true, false}) {
    const char* from = disk ? "disk" : "network";
    QTest::addRow("ratio 1, %s", from) << 1.0 << disk << QSize(346, 230);
    QTest::addRow("ratio 1.5, %s", from) << 1.5 << disk << QSize(519, 346);
    QTest::addRow("ratio 2, %s", from) << 2.0 << disk << QSize(692, 461);
    QTest::addRow("ratio 3, never above the stored, %s", from) << 3.0 << disk << QSize(1000, 666);
  }
}

// A card of 346 points needs 346 device pixels at a ratio of 1, 692 at 2: its thumbnails are
// decoded at that size, never above the stored thumbnail, whether they come from the disk or
// the network; when the screen's ratio grows, those published smaller are decoded again.
void TestHistoryGrid::thumbnailsFollowThePixelRatio() {
  QFETCH(qreal, dpr);
  QFETCH(bool, fromDisk);
  QFETCH(QSize, published);
  GridFixture f;
  QVERIFY(f.setUpGrid());
  auto& history = HistoryService::shared();
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  // An output whose thumbnail is 1000 x 666.
  QImage output(1500, 999, QImage::Format_RGB32);
  output.fill(QColor(40, 90, 160));
  QVERIFY(!storage->write("fixtures/large.png", testimages::encoded(output), "image/png"));
  GenerationItem g;
  g.id = QStringLiteral("large");
  g.status = "completed";
  g.outputImageUrls = {storage->publicUrl("fixtures/large.png")};
  if (fromDisk) {
    bool written = false;
    history.diskCache().write({ThumbnailMaker::makeThumbnail(output)}, "large",
                              HistoryDiskCache::Kind::Thumbnail, [&] { written = true; });
    QVERIFY(waitUntil([&] { return written; }));
  }
  HistoryGenerationCard card(history);
  card.setCardSize(346, dpr);
  QCOMPARE(history.shownThumbnailSide(), int(std::ceil(346 * dpr)));
  bool done = false;
  history.loadThumbnails({g}, 8, [&] { done = true; });
  QVERIFY(waitUntil([&] { return done; }));
  QCOMPARE(history.loadedThumbnails().value("large").value(0).size(), published);
  // The same pictures' stored bytes, whole.
  QCOMPARE(ImageFetcher::decode(history.thumbnailData().value("large").value(0)).size(),
           QSize(1000, 666));
  // Onto a screen of a higher ratio: decoded again from those bytes, on a worker.
  card.setCardSize(346, dpr + 1);
  const QSize grown = QSizeF(1000, 666)
                          .scaled(QSizeF(346, 346) * (dpr + 1), Qt::KeepAspectRatio)
                          .toSize()
                          .boundedTo(QSize(1000, 666));
  QVERIFY(waitUntil(
      [&] { return history.loadedThumbnails().value("large").value(0).size() == grown; }));
}

void TestHistoryGrid::thumbnailsArrivingRepaintTheCardsInView() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  f.addGenerations(6);
  QVERIFY(f.listen(6));
  HistoryView& view = f.show();
  const QString id = *view.gridModel().generations()[0].id;
  QVERIFY(waitUntil([&] { return HistoryService::shared().loadedThumbnails().contains(id); }));
  const QImage before = view.viewport()->grab().toImage();
  f.setThumbnails(id, 1);
  // Drawn from the new thumbnail, scaled once to the card.
  QVERIFY(waitUntil([&] { return view.viewport()->grab().toImage() != before; }));
  const int cached = view.card().cachedPixmapCount();
  view.viewport()->repaint();
  QCOMPARE(view.card().cachedPixmapCount(), cached);
}

void TestHistoryGrid::cardsInViewKeepTheirThumbnails_data() {
  QTest::addColumn<QList<int>>("stops");  // the rows scrolled to, each reported
  QTest::addColumn<bool>("fling");        // reached through steps quicker than the pause
  QTest::newRow("the first screen") << QList<int>{0} << false;
  QTest::newRow("a fast scroll") << QList<int>{32} << true;
  QTest::newRow("the window moving back") << QList<int>{0, 24, 8, 0} << false;
}

void TestHistoryGrid::cardsInViewKeepTheirThumbnails() {
  QFETCH(QList<int>, stops);
  QFETCH(bool, fling);
  GridFixture f;
  QVERIFY(f.setUpGrid());
  // The listing's own loads find nobody at their pictures' address and end at once, publishing
  // nothing: fifty real ones, built on lowered workers, would keep a loaded machine busy for
  // longer than the test's wait and could still be landing while it looks.
  f.imageUrls = QStringList(3, deadservers::closedPortUrl() + QStringLiteral("one.png"));
  f.addGenerations(50);
  QVERIFY(f.listen(50));
  auto& history = HistoryService::shared();
  QVERIFY(waitUntil([&] { return !history.isLoading() && history.runningLoads() == 0; }, 30000));
  // Nothing in memory or on disk: every thumbnail below comes from the windows' loads.
  f.env.context().service<CacheManager>().clearAll();
  QVERIFY(waitUntil([&] { return history.loadedThumbnails().isEmpty(); }));
  HistorySettings::shared().setGridColumns(4);
  HistoryView& view = f.show(QSize(1200, 800));
  // Each generation's thumbnails as big as real ones: the memory budget holds about 16 of them,
  // more than a screen of cards, less than the windows ahead of them.
  QImage big(1000, 1000, QImage::Format_RGB32);
  big.fill(QColor(90, 120, 160));
  const QList<QImage> thumbnails{big, big};
  // The loads the windows ask for land at once, in the order asked.
  view.setPrefetchRequest([&](int lower, int upper, int) {
    const auto& listed = history.generations();
    for (int row = std::max(0, lower); row < std::min(upper, int(listed.size())); ++row)
      if (listed[row].id && !history.loadedThumbnails().contains(*listed[row].id))
        history.cacheThumbnails(thumbnails, *listed[row].id);
  });
  for (int stop : stops) {
    const int from = view.verticalScrollBar()->value();
    f.scrollToRow(stop);
    const int to = view.verticalScrollBar()->value();
    if (fling) {
      view.verticalScrollBar()->setValue(from);
      for (int step = 1; step <= 8; ++step) {
        view.verticalScrollBar()->setValue(from + (to - from) * step / 8);
        f.clock.advance(ms(HistoryView::kReportDelayMs / 2));
      }
    }
    f.clock.advance(ms(HistoryView::kReportDelayMs));
    const auto [first, last] = view.rowsInView();
    QVERIFY(last - first >= 8);
    for (int row = first; row <= last; ++row)
      QVERIFY2(history.loadedThumbnails().contains(*view.gridModel().generations()[row].id),
               qPrintable(QStringLiteral("row %1 of %2..%3 after row %4")
                              .arg(row)
                              .arg(first)
                              .arg(last)
                              .arg(stop)));
    // Beyond the cards in view and the look-ahead, memory stays within the budget: only the
    // latest load beyond it.
    const int kept =
        last - first + 1 + int(HistoryView::lookAheadRows(first, last, 50, view.travel()).size());
    QVERIFY(history.loadedThumbnails().size() <= std::max(16, kept + 1));
  }
  // Out of sight the cards hold nothing back: the next load brings the memory within budget.
  view.hide();
  history.cacheThumbnails(thumbnails, *history.generations().last().id);
  QVERIFY(history.loadedThumbnails().size() <= 16);
}

void TestHistoryGrid::paintNeverWaitsForAScale() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  f.addGenerations(1);
  QVERIFY(f.listen(1));
  HistoryView& view = f.show();
  auto& history = HistoryService::shared();
  const QString id = *view.gridModel().generations()[0].id;
  CardThumbnailCache& cache = view.card().thumbnailCache();
  QVERIFY(waitUntil(
      [&] { return history.loadedThumbnails().contains(id) && cache.pendingCount() == 0; }));
  GatedScaler scales;
  cache.setScaler(scales.scaler());
  history.cacheThumbnails({thumbnail(Qt::red)}, id);
  QVERIFY(QTest::qWaitFor([&] { return scales.started == 1; }));
  // A card in view is scaled above the look-ahead and the upkeep, still below the window.
  errno = 0;
  const int mainNice = getpriority(PRIO_PROCESS, id_t(gettid()));
  QCOMPARE(errno, 0);
  QCOMPARE(scales.nice(), qMin(19, mainNice + platform::WorkPools::kShownNiceAboveMain));
  // The scale is held: the card paints at once, with its plain fill where the picture goes.
  const QPoint middle = f.at(0, QPointF(100, 100)).toPoint();
  QImage shot = view.viewport()->grab().toImage();
  QVERIFY(QColor(shot.pixel(middle)) != QColor(Qt::red));
  scales.gate.release();
  QSignalSpy ready(&cache, &CardThumbnailCache::pixmapsReady);
  QVERIFY(ready.wait());
  QCOMPARE(cache.pendingCount(), 0);
  shot = view.viewport()->grab().toImage();
  QCOMPARE(QColor(shot.pixel(middle)), QColor(Qt::red));
  // Each thumbnail is scaled once for its card size, however often the view paints.
  view.viewport()->repaint();
  QCOMPARE(scales.started, 1);
}

void TestHistoryGrid::aScaleInFlight_data() {
  QTest::addColumn<QString>("meanwhile");
  QTest::addColumn<int>("scales");      // scales run in all
  QTest::addColumn<int>("kept");        // pixmaps kept at the end
  QTest::addColumn<qreal>("cardSize");  // of the pixmap kept
  QTest::newRow("nothing") << "" << 1 << 1 << 200.0;
  QTest::newRow("thumbnail evicted") << "evicted" << 1 << 0 << 0.0;
  QTest::newRow("card resized") << "resized" << 2 << 1 << 150.0;
  QTest::newRow("thumbnail replaced") << "replaced" << 2 << 1 << 200.0;
}

void TestHistoryGrid::aScaleInFlight() {
  QFETCH(QString, meanwhile);
  QFETCH(int, scales);
  QFETCH(int, kept);
  QFETCH(qreal, cardSize);
  GenerationFixture f;
  QVERIFY(f.setUp());
  auto& history = HistoryService::shared();
  GatedScaler gated;
  CardThumbnailCache cache(history, 1 << 20);
  cache.setScaler(gated.scaler());
  cache.setCardSize(200, 1);
  history.cacheThumbnails({thumbnail(Qt::blue)}, QStringLiteral("g1"));
  QVERIFY(QTest::qWaitFor([&] { return gated.started == 1; }));
  if (meanwhile == "evicted") history.removeCachedImages(QStringLiteral("g1"));
  if (meanwhile == "resized") cache.setCardSize(150, 1);
  if (meanwhile == "replaced")
    history.cacheThumbnails({thumbnail(Qt::green, QSize(800, 800))}, QStringLiteral("g1"));
  gated.gate.release(scales);
  QVERIFY(QTest::qWaitFor([&] { return cache.pendingCount() == 0 && gated.started == scales; }));
  QCoreApplication::processEvents();
  QCOMPARE(gated.started, scales);
  QCOMPARE(cache.count(), kept);
  if (kept == 0) return;
  const QImage shown = history.loadedThumbnails().value(QStringLiteral("g1")).value(0);
  QVERIFY(cache.isReady(shown));
  QCOMPARE(cache.pixmap(shown).size(), CardThumbnailCache::fittedPixels(shown.size(), cardSize, 1));
}

void TestHistoryGrid::cardPixmapsHoldWhatIsPublished_data() {
  QTest::addColumn<qreal>("dpr");
  QTest::newRow("ratio 1") << 1.0;
  QTest::newRow("ratio 2") << 2.0;
}

// The card pictures follow what the service publishes, at any ratio: a budget of their own
// smaller than that would leave published cards blank and scale them again and again.
void TestHistoryGrid::cardPixmapsHoldWhatIsPublished() {
  QFETCH(qreal, dpr);
  GenerationFixture f;
  QVERIFY(f.setUp());
  auto& history = HistoryService::shared();
  // A budget of its own for about three 200 x 133 pixmaps at a ratio of 1.
  const qint64 base = 3 * 200 * 133 * 4 + 1024;
  CardThumbnailCache cache(history, base);
  cache.setCardSize(200, dpr);
  for (int i = 0; i < 12; ++i)
    history.cacheThumbnails({thumbnail(QColor::fromHsv(i * 30, 200, 200))},
                            QStringLiteral("g%1").arg(i));
  QVERIFY(QTest::qWaitFor([&] { return cache.pendingCount() == 0; }));
  QCOMPARE(cache.count(), 12);
  for (const QList<QImage>& images : history.loadedThumbnails())
    QVERIFY(cache.isReady(images.first()));
  QVERIFY(cache.totalBytes() <= cache.budgetBytes());
  const qint64 room = cache.budgetBytes();
  // What the service drops goes, and the room with it.
  for (int i = 0; i < 9; ++i) history.removeCachedImages(QStringLiteral("g%1").arg(i));
  QCOMPARE(cache.count(), 3);
  QVERIFY(cache.budgetBytes() < room / 3);
  QVERIFY(cache.totalBytes() <= cache.budgetBytes());
}

// At a ratio of 2 a generation of four weighs four times what it does at 1. Scrolled down a
// long history and back up, the cards in view and the look-ahead stay in memory all the same:
// nothing the look-ahead loaded is dropped before it shows (so nothing is read twice on one
// way), and every card in view has its picture.
void TestHistoryGrid::theBudgetHoldsTheViewAndTheLookAheadAtRatio2() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  auto& history = HistoryService::shared();
  const QList<QImage> pictures = landscapes(2);
  QVERIFY(f.writeHistoryWithThumbnails(100, {f.imageUrls[0], f.imageUrls[1]}, pictures));
  QVERIFY(f.listen(50));
  bool paged = false;
  history.loadNextPage([&] { paged = true; });
  QVERIFY(waitUntil([&] { return paged && history.runningLoads() == 0; }, 60000));
  QCOMPARE(history.generations().size(), 100);
  // A grid of three columns of 346-point cards on a screen of ratio 2, nine cards in view.
  HistoryGenerationCard card(history);
  card.setCardSize(346, 2);
  CardThumbnailCache& pixmaps = card.thumbnailCache();
  QObject grid;
  const auto idAt = [&](int row) { return *history.generations()[row].id; };
  const auto keyOf = [&](const QString& id) {
    const QList<QImage> shown = history.loadedThumbnails().value(id);
    return shown.isEmpty() ? qint64(0) : shown.first().cacheKey();
  };
  QList<int> stops;
  for (int top = 0; top <= 90; top += 9) stops << top;
  for (int top = 81; top >= 0; top -= 9) stops << top;
  QHash<QString, qint64> seenThisWay;
  HistoryView::Travel travel = HistoryView::Travel::down;
  for (qsizetype at = 0; at < stops.size(); ++at) {
    const int first = stops[at];
    const int last = std::min(first + 8, 99);
    const HistoryView::Travel now =
        at > 0 && stops[at] < stops[at - 1] ? HistoryView::Travel::up : HistoryView::Travel::down;
    if (now != travel) seenThisWay.clear();
    travel = now;
    QSet<QString> inView;
    QList<int> kept;
    for (int row = first; row <= last; ++row) {
      inView.insert(idAt(row));
      kept << row;
    }
    const QList<int> ahead = HistoryView::lookAheadRows(first, last, 100, travel);
    QStringList aheadIds;
    for (int row : ahead) aheadIds << idAt(row);
    kept += ahead;
    history.setThumbnailsInView(&grid, inView, aheadIds);
    for (int row : kept) history.prefetchThumbnails(row, row + 1, 8);
    QVERIFY2(waitUntil(
                 [&] {
                   for (int row : kept)
                     if (!keyOf(idAt(row))) return false;
                   return history.runningLoads() == 0 && pixmaps.pendingCount() == 0;
                 },
                 30000),
             qPrintable(QStringLiteral("stop at row %1").arg(first)));
    for (int row : kept) {
      const QString id = idAt(row);
      // Loaded once on this way: what the look-ahead brought is what shows.
      const qint64 key = keyOf(id);
      QVERIFY2(seenThisWay.value(id, key) == key, qPrintable(id + " read again"));
      seenThisWay.insert(id, key);
      if (row >= first && row <= last)
        QVERIFY2(pixmaps.isReady(history.loadedThumbnails().value(id).first()),
                 qPrintable(id + " blank"));
    }
  }
  history.setThumbnailsInView(&grid, {});
}

// A window dragged wider goes through many card sizes: the pictures stand in, scaled, while it
// moves, and are decoded and scaled again once, at the size it rests at.
void TestHistoryGrid::aResizeStormDecodesOnceItRests() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  f.addGenerations(12);
  QVERIFY(f.listen(12));
  auto& history = HistoryService::shared();
  HistoryView& view = f.show(QSize(700, 800));
  f.clock.advance(ms(HistoryView::kReportDelayMs));
  CardThumbnailCache& pixmaps = view.card().thumbnailCache();
  int images = 0;
  QVERIFY(waitUntil(
      [&] {
        images = 0;
        for (const QList<QImage>& shown : history.loadedThumbnails()) images += int(shown.size());
        return history.loadedThumbnails().size() == 12 && history.runningLoads() == 0 &&
               pixmaps.pendingCount() == 0 && !pixmaps.isSettling();
      },
      20000));
  const int side = history.shownThumbnailSide();
  std::atomic<int> scales{0};
  pixmaps.setScaler([&](const QImage& image, const QSize& pixels) {
    ++scales;
    return image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  });
  QHash<QString, QSet<qint64>> published;
  const auto note = [&] {
    for (auto it = history.loadedThumbnails().cbegin(); it != history.loadedThumbnails().cend();
         ++it)
      published[it.key()].insert(it.value().first().cacheKey());
  };
  note();
  QMetaObject::Connection noting =
      connect(&history, &HistoryService::loadedThumbnailsChanged, &view, note);
  // The storm: twenty steps wider, each painted, none resting (the rest is the test's to say).
  pixmaps.setSettleDelay(3'600'000);
  for (int width = 720; width <= 1100; width += 20) {
    view.resize(width, 800);
    view.viewport()->repaint();
    QCoreApplication::processEvents();
    QVERIFY(pixmaps.isSettling());
  }
  QCOMPARE(history.shownThumbnailSide(), side);
  pixmaps.setSettleDelay(0);
  const auto settled = [&] {
    return history.shownThumbnailSide() > side && !pixmaps.isSettling() &&
           pixmaps.pendingCount() == 0 &&
           std::all_of(published.cbegin(), published.cend(),
                       [](const QSet<qint64>& keys) { return keys.size() >= 2; });
  };
  if (!waitUntil(settled, 20000)) {
    QStringList state{QStringLiteral("side %1 (was %2), settling %3, pending %4, loads %5")
                          .arg(history.shownThumbnailSide())
                          .arg(side)
                          .arg(pixmaps.isSettling())
                          .arg(pixmaps.pendingCount())
                          .arg(history.runningLoads())};
    for (auto it = published.cbegin(); it != published.cend(); ++it)
      if (it.value().size() < 2) state << it.key() + QStringLiteral(" published once");
    QFAIL(qPrintable(state.join(QStringLiteral("; "))));
  }
  QCoreApplication::processEvents();
  disconnect(noting);
  // Each generation decoded again once; each picture scaled at most once for the new size and
  // once more for its new decode.
  for (auto it = published.cbegin(); it != published.cend(); ++it)
    QVERIFY2(it.value().size() == 2, qPrintable(it.key()));
  QVERIFY2(scales <= 2 * images, qPrintable(QString::number(scales)));
  for (const QList<QImage>& shown : history.loadedThumbnails())
    QVERIFY(pixmaps.isReady(shown.first()));
}

void TestHistoryGrid::picturesReachingTheCornersAreRounded_data() {
  QTest::addColumn<QSize>("picture");
  QTest::addColumn<bool>("cut");
  QTest::newRow("square") << QSize(1000, 1000) << true;
  QTest::newRow("landscape") << QSize(1000, 666) << false;
}

void TestHistoryGrid::picturesReachingTheCornersAreRounded() {
  QFETCH(QSize, picture);
  QFETCH(bool, cut);
  GenerationFixture f;
  QVERIFY(f.setUp());
  auto& history = HistoryService::shared();
  CardThumbnailCache cache(history, 1 << 22);
  cache.setCardSize(200, 1, 8);
  history.cacheThumbnails({thumbnail(Qt::red, picture)}, QStringLiteral("g1"));
  QVERIFY(QTest::qWaitFor([&] { return cache.pendingCount() == 0; }));
  const QImage shown = history.loadedThumbnails().value(QStringLiteral("g1")).value(0);
  const QImage drawn = cache.pixmap(shown).toImage();
  QCOMPARE(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2), QColor(Qt::red));
  QCOMPARE(drawn.pixelColor(0, 0).alpha() == 0, cut);
  QCOMPARE(drawn.pixelColor(drawn.width() - 1, drawn.height() - 1).alpha() == 0, cut);
  QCOMPARE(drawn.pixelColor(drawn.width() / 2, 0).alpha(), 255);
}

void TestHistoryGrid::destroyedWithAScaleInFlight_data() {
  QTest::addColumn<bool>("held");  // the scales still held when the cache goes
  QTest::newRow("scales let go first") << false;
  // As at the app's end while a small machine's only turn is taken: the cache does not wait.
  QTest::newRow("scales still held") << true;
}

void TestHistoryGrid::destroyedWithAScaleInFlight() {
  QFETCH(bool, held);
  GenerationFixture f;
  QVERIFY(f.setUp());
  auto& history = HistoryService::shared();
  GatedScaler gated;
  auto cache = std::make_unique<CardThumbnailCache>(history, 1 << 20);
  cache->setScaler(gated.scaler());
  cache->setCardSize(200, 1);
  history.cacheThumbnails({thumbnail(Qt::red), thumbnail(Qt::green), thumbnail(Qt::blue)},
                          QStringLiteral("g1"));
  // As many as run at once: on a machine of two cores shown work has one turn.
  const int inFlight = qMin(CardThumbnailCache::kMaxInFlight, platform::WorkPools::shownTurns());
  QVERIFY(QTest::qWaitFor([&] { return gated.started == inFlight; }));
  // The running scales finish while the cache goes, or after; their results are posted to nobody.
  if (!held) gated.gate.release(1000);
  // Lets the scales go if the cache waits for them, so a failure ends.
  std::atomic<bool> gone{false};
  std::atomic<bool> waited{false};
  std::thread watchdog([&] {
    for (int k = 0; k < 1000 && !gone.load(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (gone.load()) return;
    waited.store(true);
    gated.gate.release(1000);
  });
  cache.reset();
  gone.store(true);
  watchdog.join();
  QVERIFY(!waited.load());
  gated.gate.release(1000);
  // Both had left the queue: one waiting for its turn still runs.
  QVERIFY(QTest::qWaitFor([&] { return gated.started == CardThumbnailCache::kMaxInFlight; }));
  QVERIFY(platform::WorkPools::shownPool()->waitForDone(20000));
  QCoreApplication::processEvents();
  QTest::qWait(0);
}

namespace {

// The largest difference of one colour channel between the two pictures inside box.
int largestDifference(const QImage& a, const QImage& b, const QRect& box) {
  const QImage left = a.convertToFormat(QImage::Format_RGB32);
  const QImage right = b.convertToFormat(QImage::Format_RGB32);
  int largest = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) {
      const QRgb p = left.pixel(x, y), q = right.pixel(x, y);
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))});
    }
  return largest;
}

}  // namespace

void TestHistoryGrid::aLoadingCardOverItsBackdropDrawsWhatItsLayersDraw_data() {
  QTest::addColumn<qreal>("dpr");
  QTest::addColumn<bool>("dark");
  QTest::newRow("1x light") << 1.0 << false;
  QTest::newRow("2x dark") << 2.0 << true;
}

// A card still waiting for its pictures is copied whole from one opaque picture of its plain
// square: it must look as its fill, spinner and frame drawn in layers over the backdrop do.
void TestHistoryGrid::aLoadingCardOverItsBackdropDrawsWhatItsLayersDraw() {
  QFETCH(qreal, dpr);
  QFETCH(bool, dark);
  GridFixture f;
  QVERIFY(f.setUpGrid());
  HistoryGenerationCard card(HistoryService::shared());
  QWidget widget;
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, dark ? QColor(235, 235, 235) : QColor(20, 20, 20));
  widget.setPalette(palette);
  const QColor backdrop = dark ? QColor(30, 30, 32) : QColor(246, 246, 248);
  GenerationItem g;
  g.id = QStringLiteral("never-loaded");
  g.status = "completed";
  g.prompt = QStringLiteral("A loading card");
  g.outputImageUrls = {QStringLiteral("http://127.0.0.1:9/none.png")};
  const QRectF rect(20, 16, 255, 300);
  const auto drawn = [&](bool baked) {
    QImage image(QSize(300, 340) * dpr, QImage::Format_RGB32);
    image.setDevicePixelRatio(dpr);
    image.fill(backdrop);
    QPainter painter(&image);
    card.paintCard(painter, rect, g, &widget, baked ? backdrop : QColor());
    return image;
  };
  const QImage baked = drawn(true);
  const QImage layered = drawn(false);
  QVERIFY(largestDifference(baked, layered, baked.rect()) <= 2);
  // Drawn a second time, from the cached copy, the same again.
  QVERIFY(largestDifference(drawn(true), layered, baked.rect()) <= 2);
}

// A picture landing repaints its own card, not the grid, and the grid's viewport paints every
// pixel it is asked for, so a scroll moves what is drawn instead of painting the window again.
void TestHistoryGrid::aPictureLandingRepaintsOnlyItsCard() {
  GridFixture f;
  QVERIFY(f.listedInFourColumns(8, 8));
  auto& history = HistoryService::shared();
  HistoryView& view = f.show(QSize(1200, 800));
  QVERIFY(view.viewport()->testAttribute(Qt::WA_OpaquePaintEvent));
  const auto settled = [&] {
    QCoreApplication::processEvents();
    return history.runningLoads() == 0 && !history.isLoading() &&
           view.card().thumbnailCache().pendingCount() == 0;
  };
  QVERIFY(waitUntil(settled));
  QTest::qWait(50);
  struct Painted : QObject {
    QRegion region;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
      return false;
    }
  } painted;
  view.viewport()->installEventFilter(&painted);
  f.setThumbnails(*view.gridModel().generations()[5].id, 2);
  QVERIFY(waitUntil([&] { return settled() && !painted.region.isEmpty(); }));
  QTest::qWait(50);
  view.viewport()->removeEventFilter(&painted);
  const QRect card = view.cardRect(5).toAlignedRect().adjusted(-1, -1, 1, 1);
  QVERIFY2(card.contains(painted.region.boundingRect()),
           qPrintable(QStringLiteral("painted %1,%2 %3x%4 outside the card")
                          .arg(painted.region.boundingRect().x())
                          .arg(painted.region.boundingRect().y())
                          .arg(painted.region.boundingRect().width())
                          .arg(painted.region.boundingRect().height())));
}

void TestHistoryGrid::facesDrawWhatThePiecesDraw_data() {
  QTest::addColumn<QString>("change");
  // The card whose face the change makes anew (-1: none, or not before its pictures are scaled).
  QTest::addColumn<int>("remade");
  QTest::newRow("nothing") << "" << -1;
  QTest::newRow("theme switched") << "theme" << 0;
  QTest::newRow("picture stepped") << "step" << 1;
  QTest::newRow("prompt edited") << "prompt" << 2;
  QTest::newRow("card hovered") << "hover" << -1;
  QTest::newRow("window narrowed") << "resize" << -1;
}

// A grid draws the cards in view from their faces; after any change a card shows at once what it
// would draw piece by piece, and gets its face again.
void TestHistoryGrid::facesDrawWhatThePiecesDraw() {
  QFETCH(QString, change);
  QFETCH(int, remade);
  GridFixture f;
  QVERIFY(f.listedInFourColumns(3, 3));
  auto& history = HistoryService::shared();
  HistoryView& view = f.show(QSize(1200, 800));
  QVERIFY(waitUntil([&] { return history.runningLoads() == 0 && !history.isLoading(); }));
  const auto cards = [&] { return view.gridModel().generations(); };
  // Card 1 has three pictures, the others one.
  for (int row = 0; row < 3; ++row) f.setThumbnails(*cards()[row].id, row == 1 ? 3 : 1);
  HistoryGenerationCard& card = view.card();
  const auto backdrop = [&] { return SettingsManager::appBackground().resolved(&view); };
  const auto allFaces = [&] {
    QCoreApplication::processEvents();
    view.viewport()->repaint();
    QCoreApplication::processEvents();
    if (card.thumbnailCache().pendingCount() > 0) return false;
    for (int row = 0; row < 3; ++row)
      if (!card.hasFace(view.cardRect(row), cards()[row], &view, backdrop())) return false;
    return true;
  };
  QVERIFY(waitUntil(allFaces));
  // What the cards look like drawn piece by piece, over the grid's backdrop.
  const auto checkAgainstPieces = [&](const char* when) {
    const QImage shot = view.viewport()->grab().toImage();
    QImage pieces(shot.size(), QImage::Format_RGB32);
    pieces.setDevicePixelRatio(shot.devicePixelRatio());
    pieces.fill(backdrop());
    QPainter painter(&pieces);
    for (int row = 0; row < 3; ++row)
      card.paintCard(painter, view.cardRect(row), cards()[row], &view);
    painter.end();
    for (int row = 0; row < 3; ++row) {
      const qreal dpr = shot.devicePixelRatio();
      const QRectF face = card.faceRect(view.cardRect(row), &view);
      const QRect box = QRectF(face.topLeft() * dpr, face.size() * dpr).toAlignedRect();
      const int difference = largestDifference(shot, pieces, box);
      if (difference > 2) {
        shot.save(QDir::temp().filePath(QStringLiteral("historygrid-faces-shot.png")));
        pieces.save(QDir::temp().filePath(QStringLiteral("historygrid-faces-pieces.png")));
      }
      QVERIFY2(difference <= 2, qPrintable(QStringLiteral("card %1 %2 differs by %3")
                                               .arg(row)
                                               .arg(QString::fromLatin1(when))
                                               .arg(difference)));
    }
  };
  checkAgainstPieces("with its face");
  if (QTest::currentTestFailed()) return;

  auto& settings = f.env.context().service<SettingsManager>();
  const auto restoreTheme = qScopeGuard([&] { themeshots::switchTheme(settings, view, false); });
  // Faces are made where the cards' pictures are, never on the main thread: with that pool held
  // a changed card has none until it is let go, and meanwhile draws the same in pieces.
  auto held = std::make_unique<HeldThreadPool>(platform::WorkPools::shownPool());
  if (change == "theme") {
    QVERIFY(themeshots::switchTheme(settings, view, true));
  } else if (change == "step") {
    card.stepImage(cards()[1], +1);
  } else if (change == "prompt") {
    f.writeHistoryGeneration(*cards()[2].id, 2, QStringLiteral("Another prompt altogether"),
                             QVariantList{f.imageUrls[0]});
    QVERIFY(waitUntil([&] { return cards()[2].prompt == "Another prompt altogether"; }));
  } else if (change == "hover") {
    f.hover(f.at(1, QPointF(100, 100)));
    QVERIFY(waitUntil([&] { return card.hoveredId() && !card.isHoverFading(); }));
  } else if (change == "resize") {
    view.resize(1000, 800);
    QCoreApplication::processEvents();
  }
  // At once, before any face is made again.
  checkAgainstPieces("right after the change");
  if (QTest::currentTestFailed()) return;
  if (remade >= 0) {
    for (int pass = 0; pass < 3; ++pass) {
      view.viewport()->repaint();
      QCoreApplication::processEvents();
    }
    QVERIFY2(!card.hasFace(view.cardRect(remade), cards()[remade], &view, backdrop()),
             "a face was made on the main thread");
    checkAgainstPieces("while its face is made");
    if (QTest::currentTestFailed()) return;
  }
  held.reset();
  QVERIFY(waitUntil(allFaces));
  checkAgainstPieces("with its new face");
}

void TestHistoryGrid::facesKeptFollowWhatTheGridShows() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  f.addGenerations(60);
  QVERIFY(f.listen(50));
  auto& history = HistoryService::shared();
  HistorySettings::shared().setGridColumns(4);
  HistoryView& view = f.show(QSize(1200, 800));
  view.setPrefetchRequest([&](int lower, int upper, int) {
    const auto& listed = history.generations();
    for (int row = std::max(0, lower); row < std::min(upper, int(listed.size())); ++row)
      if (listed[row].id && history.loadedThumbnails().value(*listed[row].id).isEmpty())
        f.setThumbnails(*listed[row].id, 1);
  });
  for (int stop : {0, 20, 40, 8}) {
    f.scrollToRow(stop);
    f.clock.advance(ms(HistoryView::kReportDelayMs));
    QVERIFY(waitUntil([&] { return view.card().thumbnailCache().pendingCount() == 0; }));
    // The faces are made on workers once the cards are painted.
    QVERIFY(waitUntil([&] {
      view.viewport()->repaint();
      QCoreApplication::processEvents();
      return view.card().pendingFaceCount() == 0;
    }));
    QCoreApplication::processEvents();
    const auto [first, last] = view.rowsInView();
    // The cards in view and a line either side, twice over at most.
    QVERIFY(view.card().faceCount() >= last - first + 1);
    QVERIFY(view.card().faceCount() <= 2 * (last - first + 1 + 2 * 4));
  }
  // A hidden grid keeps none, and gets them back when shown.
  view.hide();
  QCOMPARE(view.card().faceCount(), 0);
  view.show();
  QVERIFY(waitUntil([&] {
    view.viewport()->repaint();
    QCoreApplication::processEvents();
    return view.card().faceCount() > 0;
  }));
}

// The detail is made on the first click and shown again for the next: each time it opens on
// the clicked generation as a new one would, on its first variation at zoom 1.0, with no toast
// and nothing reached yet, whatever the user did in it before.
void TestHistoryGrid::theDetailOpensAfreshEachTime() {
  GridFixture f;
  HistoryView* shown = f.showListed(30);
  QVERIFY(shown);
  HistoryView& view = *shown;
  f.click(f.at(0, QPointF(100, 100)));
  auto* first = qobject_cast<GenerationDetailView*>(view.detailDialog());
  QVERIFY(first);
  first->showNextGeneration();
  first->setZoomScale(2.0);
  first->presentToast(QStringLiteral("Copied URL"));
  first->reject();
  QVERIFY(!view.detailDialog());
  QCOMPARE(*view.lastViewedGenerationId(), *view.gridModel().generations()[1].id);
  // Closed, it keeps none of the pictures alive.
  QVERIFY(
      first->findChild<ZoomableScrollImageView*>(QStringLiteral("imageView"))->image().isNull());

  f.click(f.at(4, QPointF(100, 100)));
  auto* again = qobject_cast<GenerationDetailView*>(view.detailDialog());
  QCOMPARE(again, first);
  QCOMPARE(again->currentGenerationIndex(), 4);
  QCOMPARE(again->currentGeneration()->id, view.gridModel().generations()[4].id);
  QCOMPARE(again->currentImageIndex(), 0);
  QCOMPARE(again->zoomScale(), 1.0);
  QVERIFY(!again->toast().isShowing());
  QVERIFY(again->lastViewedGenerationId().isEmpty());
  again->reject();
  QVERIFY(!view.detailDialog());
}

void TestHistoryGrid::scrollsBackToTheLastViewedGeneration_data() {
  QTest::addColumn<bool>("deleted");
  QTest::newRow("listed") << false;
  QTest::newRow("deleted meanwhile") << true;
}

void TestHistoryGrid::scrollsBackToTheLastViewedGeneration() {
  QFETCH(bool, deleted);
  GridFixture f;
  HistoryView* shown = f.showListed(30);
  QVERIFY(shown);
  HistoryView& view = *shown;
  // Opening and closing without an earlier step scrolls nowhere.
  f.click(f.at(0, QPointF(100, 100)));
  QVERIFY(view.detailDialog());
  QVERIFY(view.selectedGeneration());
  view.detailDialog()->reject();
  QVERIFY(!view.selectedGeneration());
  f.clock.advance(ms(1000));
  QCOMPARE(view.scrollBackAnimation()->state(), QAbstractAnimation::Stopped);
  QCOMPARE(view.verticalScrollBar()->value(), 0);

  const QString target = *view.gridModel().generations()[22].id;
  f.click(f.at(1, QPointF(100, 100)));
  view.setLastViewedGenerationId(target);  // as the detail does when the user steps
  if (deleted) {
    QVERIFY(!f.env.backend().store().deleteDocument("users/" + f.uid + "/generations/" + target));
    QVERIFY(waitUntil([&] { return view.gridModel().rowOf(target) < 0; }));
  }
  view.detailDialog()->reject();
  f.clock.advance(ms(HistoryView::kScrollBackDelayMs - 1));
  QCOMPARE(view.scrollBackAnimation()->state(), QAbstractAnimation::Stopped);
  f.clock.advance(ms(1));
  if (deleted) {
    QCOMPARE(view.scrollBackAnimation()->state(), QAbstractAnimation::Stopped);
    QCOMPARE(view.verticalScrollBar()->value(), 0);
    return;
  }
  QVERIFY(waitUntil(
      [&] { return view.scrollBackAnimation()->state() == QAbstractAnimation::Stopped; }));
  const QRectF card = view.cardRect(22);
  QVERIFY(qAbs(card.center().y() - view.viewport()->height() / 2.0) <= 1);
}

void TestHistoryGrid::cardButtons_data() {
  QTest::addColumn<int>("count");
  QTest::addColumn<int>("steps");
  QTest::addColumn<bool>("hovered");
  QTest::addColumn<bool>("left");
  QTest::addColumn<bool>("right");
  QTest::addColumn<bool>("download");
  QTest::addColumn<bool>("counter");
  QTest::newRow("none, hovered") << 0 << 0 << true << false << false << false << false;
  QTest::newRow("one, hovered") << 1 << 0 << true << false << false << true << false;
  QTest::newRow("three at 1/3, hovered") << 3 << 0 << true << false << true << true << true;
  QTest::newRow("three at 2/3, hovered") << 3 << 1 << true << true << true << true << true;
  QTest::newRow("three at 3/3, hovered") << 3 << 2 << true << true << false << true << true;
  QTest::newRow("three at 3/3, away") << 3 << 2 << false << false << false << false << true;
}

// The wheel moves the grid under a pointer that stays where it is: the card that comes under it is
// the hovered one, as if the pointer had moved onto it, and the grid finds it from where the
// pointer was last seen, without asking the display at each step of the scroll.
void TestHistoryGrid::theHoverFollowsTheGridUnderAStillPointer() {
  GridFixture f;
  QVERIFY(f.listedInFourColumns(40, 40));
  HistoryView& view = f.show(QSize(1200, 800));
  const auto& cards = view.gridModel().generations();
  const qreal size = view.cardRect(0).width();
  const QPointF still = f.at(4, QPointF(size / 2, size / 2));
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  QCoreApplication::processEvents();
  f.hover(still);
  QCOMPARE(view.card().hoveredId(), cards[4].id);
  g_pointerAsked = 0;
  // Down two lines of cards, then one back up: another card's picture under the pointer each time.
  const int pitch = int(view.cardRect(4).top() - view.cardRect(0).top());
  int before = 4;
  for (const int by : {pitch, pitch, -pitch}) {
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + by);
    QCoreApplication::processEvents();
    const int under = view.indexAt(still.toPoint()).row();
    QVERIFY(under >= 0 && under != before);
    QCOMPARE(view.card().hoveredId(), cards[under].id);
    before = under;
  }
  QCOMPARE(g_pointerAsked.load(), 0);
  // Once the pointer has left, a scroll hovers nothing.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(view.viewport(), &leave);
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->value() + pitch);
  QCoreApplication::processEvents();
  QVERIFY(!view.card().hoveredId());
}

void TestHistoryGrid::cardButtons() {
  QFETCH(int, count);
  QFETCH(int, steps);
  QFETCH(bool, hovered);
  QFETCH(bool, left);
  QFETCH(bool, right);
  QFETCH(bool, download);
  QFETCH(bool, counter);
  GridFixture f;
  QVERIFY(f.setUpGrid());
  // A generation whose images never load: only what the test publishes shows.
  f.env.backend().store().setDocument(
      "users/" + f.uid + "/generations/only",
      {{"status", "completed"},
       {"prompt", "p"},
       {"outputImageUrls", QVariantList{"http://127.0.0.1:1/a.png", "http://127.0.0.1:1/b.png",
                                        "http://127.0.0.1:1/c.png"}},
       {"generatedAt", backend::timestampValue(QDateTime::currentDateTimeUtc())}});
  QVERIFY(f.listen(1));
  HistoryView& view = f.show();
  if (count > 0) f.setThumbnails("only", count);
  const qreal size = view.cardRect(0).width();
  // Right, right: each click a step, along the shown arrow.
  for (int i = 0; i < steps; ++i) {
    f.hover(f.at(0, HistoryGenerationCard::rightArrowRect(size).center()));
    f.click(f.at(0, HistoryGenerationCard::rightArrowRect(size).center()));
  }
  const GenerationItem& generation = view.gridModel().generations()[0];
  QCOMPARE(view.card().currentImageIndex(generation), steps);
  f.hover(hovered ? f.at(0, QPointF(size / 2, size / 2)) : f.at(0, QPointF(size / 2, size + 20)));
  QCOMPARE(view.card().hoveredId().has_value(), hovered);
  const auto shows = [&](const QRectF& r, Part part) {
    return view.card().partAt(generation, size, r.center(), hovered) == part;
  };
  QCOMPARE(shows(HistoryGenerationCard::leftArrowRect(size), Part::leftArrow), left);
  QCOMPARE(shows(HistoryGenerationCard::rightArrowRect(size), Part::rightArrow), right);
  QCOMPARE(shows(HistoryGenerationCard::downloadButtonRect(size), Part::download), download);
  QCOMPARE(view.card().hasMultipleImages(generation), counter);
  QVERIFY(!view.detailDialog());  // the arrows open nothing
}

// A card's tooltip shows its whole prompt as typed: markup and entities in a prompt are text.
void TestHistoryGrid::promptTooltipIsPlainText_data() {
  QTest::addColumn<QString>("prompt");
  QTest::newRow("tags") << "<b>bold</b> and <img src=x> a <i>cat</i>";
  QTest::newRow("entities") << "fish &amp; chips &lt;3";
  QTest::newRow("plain") << "a red fox in the snow";
  QTest::newRow("spaces and lines") << "two  spaces\nnext line";
}

void TestHistoryGrid::promptTooltipIsPlainText() {
  QFETCH(QString, prompt);
  GridFixture f;
  QVERIFY(f.setUpGrid());
  f.writeHistoryGeneration("tip", 0, prompt, QVariantList{f.imageUrls[0]});
  QVERIFY(f.listen(1));
  HistoryView& view = f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  const QPoint at = f.at(0, QPointF(20, 20)).toPoint();
  QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
  QApplication::sendEvent(view.viewport(), &help);
  QVERIFY(QToolTip::isVisible());
  // What the tooltip renders, read as its label reads it: markup when it looks like some.
  const QString tip = QToolTip::text();
  QTextDocument shown;
  if (Qt::mightBeRichText(tip))
    shown.setHtml(tip);
  else
    shown.setPlainText(tip);
  QCOMPARE(shown.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n')), prompt);
  QToolTip::hideText();
}

void TestHistoryGrid::arrowsStepWithinTheThumbnails() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  f.addGenerations(2);
  QVERIFY(f.listen(2));
  HistoryView& view = f.show();
  const GenerationItem generation = view.gridModel().generations()[1];
  f.setThumbnails(*generation.id, 3);
  auto& card = view.card();
  card.stepImage(generation, -1);
  QCOMPARE(card.currentImageIndex(generation), 0);
  for (int i = 0; i < 5; ++i) card.stepImage(generation, +1);
  QCOMPARE(card.currentImageIndex(generation), 2);  // no wrap-around
  // Fewer thumbnails while the card shows the third: it shows the last there is, and paints.
  f.setThumbnails(*generation.id, 1);
  QCOMPARE(card.currentImageIndex(generation), 0);
  view.viewport()->repaint();
  f.setThumbnails(*generation.id, 0);
  QCOMPARE(card.currentImageIndex(generation), 0);
  LogCapture log;
  bool saved = false;
  card.downloadImage(generation, [&](const QString&) { saved = true; });
  QCOMPARE(log.lines(), QStringList{"❌ No image available to download"});
  QCoreApplication::processEvents();
  QVERIFY(!saved);
  view.viewport()->repaint();
}

void TestHistoryGrid::downloadShowsTheToast() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  f.addGenerations(3);
  QVERIFY(f.listen(3));
  HistoryView& view = f.show();
  const GenerationItem generation = view.gridModel().generations()[1];  // three images
  f.setThumbnails(*generation.id, 3);
  const qreal size = view.cardRect(1).width();
  f.hover(f.at(1, QPointF(size / 2, size / 2)));
  f.click(f.at(1, HistoryGenerationCard::rightArrowRect(size).center()));
  LogCapture log;
  f.click(f.at(1, HistoryGenerationCard::downloadButtonRect(size).center()));
  QVERIFY(!view.detailDialog());
  QVERIFY(waitUntil([&] { return f.toasts->isShowing(); }));
  QCOMPARE(f.toasts->message(), QString("Downloaded"));
  const QString path = f.toasts->downloadedFilePath().value_or(QString());
  QVERIFY(QFileInfo(path).fileName().startsWith("Pictavo_"));
  QVERIFY(path.endsWith(".png"));
  // The thumbnail the card shows: the second.
  QCOMPARE(QImage(path).pixelColor(5, 5).rgb(), QColor::fromHsv(40, 160, 200).rgb());
  QVERIFY(!log.startingWith("✅ History image downloaded: ~/Downloads/").isEmpty() ||
          !log.startingWith("✅ History image downloaded: ").isEmpty());
  // A second one a second later: a file of its own, the toast restarts with its path.
  f.clock.advance(ms(1000));
  f.click(f.at(1, HistoryGenerationCard::downloadButtonRect(size).center()));
  QVERIFY(waitUntil([&] { return f.toasts->downloadedFilePath() != path; }));
  const QString second = f.toasts->downloadedFilePath().value_or(QString());
  QVERIFY(second != path && QFileInfo::exists(path) && QFileInfo::exists(second));
  f.clock.advance(ms(1699));
  QVERIFY(f.toasts->isShowing());
  f.clock.advance(ms(1));
  QVERIFY(!f.toasts->isShowing());
}

// The download and the drag copy of a thumbnail the listing loaded (so its JPEG is kept): a
// JPEG file is those bytes as they are, a PNG the stored picture at its own size, not the
// smaller one the card shows. The drag's copy is made while the press waits.
void TestHistoryGrid::savedFilesComeFromTheStoredThumbnail_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("drag");
  QTest::newRow("download, JPEG") << "fixtures/big.jpg" << false;
  QTest::newRow("download, PNG") << "fixtures/big.png" << false;
  QTest::newRow("drag copy") << "fixtures/big.jpg" << true;
}

void TestHistoryGrid::savedFilesComeFromTheStoredThumbnail() {
  QFETCH(QString, path);
  QFETCH(bool, drag);
  GridFixture f;
  QVERIFY(f.setUpGrid());
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  QImage picture(1600, 1200, QImage::Format_RGB32);
  picture.fill(QColor(30, 140, 60));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QVERIFY(picture.save(&buffer, path.endsWith(".jpg") ? "JPEG" : "PNG"));
  QVERIFY(!storage->write(path, bytes, path.endsWith(".jpg") ? "image/jpeg" : "image/png"));
  f.writeHistoryGeneration("big", 0, "p", {storage->publicUrl(path)});
  QVERIFY(f.listen(1));
  auto& history = HistoryService::shared();
  QVERIFY(waitUntil([&] { return history.thumbnailData().value("big").size() == 1; }, 10000));
  const QByteArray stored = history.thumbnailData().value("big").first();
  const QSize storedSize = ImageFetcher::decode(stored).size();
  QVERIFY(storedSize.width() > history.loadedThumbnails().value("big").first().width());
  HistoryView& view = f.show();
  const qreal size = view.cardRect(0).width();
  QString file;
  if (drag) {
    view.card().setDragRunner([&](QDrag& d, Qt::DropActions) {
      file = d.mimeData()->urls().value(0).toLocalFile();
      return Qt::CopyAction;
    });
    view.card().setCleanupScheduler([](int, std::function<void()>) {});
    const QPointF start = f.at(0, QPointF(size / 2, size / 2));
    f.mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
    const GenerationItem generation = view.gridModel().generations()[0];
    QVERIFY(waitUntil([&] { return view.card().isDragPrepared(generation); }));
    f.mouse(QEvent::MouseMove, start + QPointF(20, 0), Qt::LeftButton);
    f.mouse(QEvent::MouseButtonRelease, start + QPointF(20, 0), Qt::NoButton);
    QVERIFY(file.endsWith(".png"));
  } else {
    f.hover(f.at(0, QPointF(size / 2, size / 2)));
    f.click(f.at(0, HistoryGenerationCard::downloadButtonRect(size).center()));
    QVERIFY(waitUntil([&] { return f.toasts->downloadedFilePath().has_value(); }));
    file = *f.toasts->downloadedFilePath();
  }
  QFile saved(file);
  QVERIFY(saved.open(QIODevice::ReadOnly));
  const QByteArray written = saved.readAll();
  if (file.endsWith(".jpg"))
    QCOMPARE(written, stored);
  else
    QVERIFY(written.startsWith("\x89PNG"));
  QCOMPARE(QImage::fromData(written).size(), storedSize);
  saved.remove();
}

void TestHistoryGrid::dragStartsPastFivePoints_data() {
  QTest::addColumn<qreal>("distance");
  QTest::addColumn<bool>("drags");
  QTest::newRow("5.0") << 5.0 << false;
  QTest::newRow("5.1") << 5.1 << true;
  QTest::newRow("diagonal 3.6 x 3.6") << 3.6 * M_SQRT2 << true;
}

void TestHistoryGrid::dragStartsPastFivePoints() {
  QFETCH(qreal, distance);
  QFETCH(bool, drags);
  GridFixture f;
  QVERIFY(f.setUpGrid());
  f.addGenerations(2);
  QVERIFY(f.listen(2));
  HistoryView& view = f.show();
  const QString id = *view.gridModel().generations()[0].id;
  f.setThumbnails(id, 1);
  struct Seen {
    QList<QUrl> urls;
    bool existed = false;
    Qt::DropActions actions;
  };
  std::optional<Seen> seen;
  QList<std::pair<int, std::function<void()>>> cleanups;  // delay, removal
  bool cleanedEarly = false;
  view.card().setDragRunner([&](QDrag& drag, Qt::DropActions offered) -> Qt::DropAction {
    Seen s{drag.mimeData()->urls(), false, offered};
    s.existed = s.urls.size() == 1 && QFileInfo::exists(s.urls.first().toLocalFile());
    cleanedEarly = !cleanups.isEmpty();  // nothing goes before the drag has ended
    seen = s;
    return Qt::CopyAction;
  });
  view.card().setCleanupScheduler([&](int delayMs, std::function<void()> removal) {
    cleanups.append({delayMs, std::move(removal)});
  });

  const QPointF start = f.at(0, QPointF(60, 60));
  const bool diagonal = QByteArray(QTest::currentDataTag()).startsWith("diagonal");
  const QPointF end = start + (diagonal ? QPointF(3.6, 3.6) : QPointF(distance, 0));
  f.mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
  f.mouse(QEvent::MouseMove, end, Qt::LeftButton);
  // A drag starts once its copy, made on a worker since the press, is in.
  if (drags) QVERIFY(waitUntil([&] { return seen.has_value(); }));
  QCOMPARE(seen.has_value(), drags);
  if (!drags) {
    f.mouse(QEvent::MouseButtonRelease, end, Qt::NoButton);
    QVERIFY(view.detailDialog());  // a click after all
    QVERIFY(cleanups.isEmpty());
    return;
  }
  QVERIFY(seen->existed);
  QVERIFY(!cleanedEarly);
  const QString path = seen->urls.first().toLocalFile();
  QCOMPARE(QFileInfo(path).path(), platform::PrivateTempFolder::shared().path());
  QVERIFY(QFileInfo(path).fileName().startsWith("Pictavo_History_"));
  QVERIFY(path.endsWith(".png"));
  QCOMPARE(seen->actions, Qt::DropActions(Qt::CopyAction));
  QCOMPARE(cleanups.size(), 1);
  QCOMPARE(cleanups.first().first, 2000);
  QVERIFY(QFileInfo::exists(path));
  cleanups.first().second();
  QVERIFY(!QFileInfo::exists(path));
  // One press, one drag; the release opens nothing.
  f.mouse(QEvent::MouseMove, end + QPointF(20, 0), Qt::LeftButton);
  f.mouse(QEvent::MouseButtonRelease, end, Qt::NoButton);
  QCOMPARE(cleanups.size(), 1);
  QVERIFY(!view.detailDialog());
  platform::PrivateTempFolder::shared().remove(path);
}

void TestHistoryGrid::aQuickDragWaitsForItsCopy_data() {
  QTest::addColumn<bool>("releasedFirst");
  QTest::newRow("button held") << false;
  QTest::newRow("released before the copy") << true;
}

// A drag that outruns its copy (the pool busy) makes no copy on the main thread: it starts once
// the worker's PNG is in, and not at all when the press ended first.
void TestHistoryGrid::aQuickDragWaitsForItsCopy() {
  QFETCH(bool, releasedFirst);
  GridFixture f;
  QVERIFY(f.setUpGrid());
  f.addGenerations(1);
  QVERIFY(f.listen(1));
  HistoryView& view = f.show();
  f.setThumbnails(*view.gridModel().generations()[0].id, 1);
  QList<QByteArray> dragged;
  view.card().setDragRunner([&](QDrag& drag, Qt::DropActions) {
    QFile copy(drag.mimeData()->urls().value(0).toLocalFile());
    dragged << (copy.open(QIODevice::ReadOnly) ? copy.readAll() : QByteArray());
    return Qt::CopyAction;
  });
  QList<std::function<void()>> cleanups;
  view.card().setCleanupScheduler(
      [&](int, std::function<void()> removal) { cleanups << std::move(removal); });
  const QPointF start = f.at(0, QPointF(60, 60));
  HeldThreadPool pool;
  f.mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
  f.mouse(QEvent::MouseMove, start + QPointF(20, 0), Qt::LeftButton);
  QVERIFY(dragged.isEmpty());
  QVERIFY(view.card().isDragWaiting());
  if (releasedFirst) f.mouse(QEvent::MouseButtonRelease, start + QPointF(20, 0), Qt::NoButton);
  pool.release();
  if (releasedFirst) {
    QVERIFY(!view.card().isDragWaiting());
    QVERIFY(
        waitUntil([&] { return view.card().isDragPrepared(view.gridModel().generations()[0]); }));
    QCoreApplication::processEvents();
    QVERIFY(dragged.isEmpty());
    return;
  }
  QVERIFY(waitUntil([&] { return !dragged.isEmpty(); }));
  QVERIFY(!view.card().isDragWaiting());
  QCOMPARE(dragged.size(), 1);
  QVERIFY(dragged.first().startsWith("\x89PNG"));
  for (const auto& removal : cleanups) removal();
}

// The picture under the pointer is the small copy made on the picture pool since the press: a
// smooth scale of the thumbnail as the drag began held the window for as long as it is large.
void TestHistoryGrid::dragShowsTheCopyMadeAhead() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  f.addGenerations(1);
  QVERIFY(f.listen(1));
  HistoryView& view = f.show();
  const GenerationItem generation = view.gridModel().generations()[0];
  auto& history = HistoryService::shared();
  // After the listing's own load, which would replace it.
  QVERIFY(waitUntil([&] {
    return history.loadedThumbnails().contains(*generation.id) && history.runningLoads() == 0;
  }));
  // One-pixel lines at a step that no scale here divides: another scaling shows in the pixels.
  QImage lines(480, 360, QImage::Format_RGB32);
  lines.fill(Qt::white);
  for (int at = 0; at < 480; at += 7)
    for (int i = 0; i < 360; ++i) {
      lines.setPixel(at, i, qRgb(0, 0, 0));
      if (at < 360) lines.setPixel(i, at, qRgb(0, 0, 0));
    }
  history.cacheThumbnails({lines}, *generation.id);
  QImage shown;
  view.card().setDragRunner([&](QDrag& drag, Qt::DropActions) {
    shown = drag.pixmap().toImage();
    return Qt::CopyAction;
  });
  QList<std::function<void()>> cleanups;
  view.card().setCleanupScheduler(
      [&](int, std::function<void()> removal) { cleanups << std::move(removal); });
  const QPointF start = f.at(0, QPointF(60, 60));
  f.mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
  QVERIFY(waitUntil([&] { return view.card().isDragPrepared(generation); }));
  QVERIFY(waitForPictureWork());
  f.mouse(QEvent::MouseMove, start + QPointF(20, 0), Qt::LeftButton);
  f.mouse(QEvent::MouseButtonRelease, start + QPointF(20, 0), Qt::NoButton);
  QVERIFY(!shown.isNull());
  const QSize fitted = lines.size().scaled(128, 128, Qt::KeepAspectRatio);
  QCOMPARE(shown.size(), fitted);
  QCOMPARE(shown.convertToFormat(QImage::Format_RGB32),
           thumbnailscaler::scaled(lines, {fitted}).convertToFormat(QImage::Format_RGB32));
  for (const auto& removal : cleanups) removal();
}

void TestHistoryGrid::aRealDragKeepsItsCopyUntilTheCleanUp() {
  // QDrag::exec needs a real display: the case runs again by itself under Xvfb.
  XVFB_CHILD_OR_RETURN("PICTAVO_DRAG_CHILD", "aRealDragKeepsItsCopyUntilTheCleanUp");
  QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
  GridFixture f;
  QVERIFY(f.setUpGrid());
  f.addGenerations(2);
  QVERIFY(f.listen(2));
  HistoryView& view = f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view));
  const QString id = *view.gridModel().generations()[0].id;
  f.setThumbnails(id, 1);
  DragCleanupProbe probe{QStringLiteral("Pictavo_History_*.png")};
  view.card().setCleanupScheduler(probe.scheduler());
  LogCapture log;
  bool dragged = false;
  // The press's copy is ready, as it is by the time a hand has moved the pointer five points
  // (asked again should the shown thumbnail's bytes arrive meanwhile).
  QVERIFY(waitUntil([&] {
    const GenerationItem& shown = view.gridModel().generations()[0];
    view.card().prepareDrag(shown);
    return view.card().isDragPrepared(shown);
  }));
  QVERIFY(probe.drag(view.viewport(), [&] {
    dragged = view.card().startDrag(view.gridModel().generations()[0], &view);
  }));
  QVERIFY(dragged);
  QCOMPARE(probe.duringDrag.size(), 1);
  QVERIFY(!probe.scheduledDuringDrag);
  QCOMPARE(probe.scheduledDelay, HistoryGenerationCard::kDragCleanupDelayMs);
  QCOMPARE(probe.copies(), probe.duringDrag);
  probe.advance(HistoryGenerationCard::kDragCleanupDelayMs - 1);
  QCOMPARE(probe.copies(), probe.duringDrag);
  QVERIFY(log.startingWith("🗑️").isEmpty());
  probe.advance(1);
  QVERIFY(probe.copies().isEmpty());
  QCOMPARE(log.startingWith("🗑️"), QStringList{"🗑️ History: Temp file cleaned up"});
}

void TestHistoryGrid::subscriptionNotificationOpensOneTab() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  auto& workspace = f.env.context().service<WorkspaceStore>();
  QVERIFY(waitUntil([&] { return !workspace.sessions().isEmpty(); }));
  f.show();
  LogCapture log;
  // Two answer one post (this view and the main window's); still one plans tab.
  int secondAnswers = 0;
  QObject mainWindow;
  QObject::connect(&f.env.context().notifications(), &NotificationCenter::posted, &mainWindow,
                   [&](const QString& name) {
                     if (name != Notifications::openSubscriptionView) return;
                     ++secondAnswers;
                     workspace.openSubscriptionSession();
                   });
  f.env.context().notifications().post(Notifications::openSubscriptionView);
  QVERIFY(log.contains("🔔 HistoryView received openSubscriptionView notification"));
  QCOMPARE(secondAnswers, 1);
  int plans = 0;
  for (const ModelSession* s : workspace.sessions())
    if (s->sessionType() == SessionType::subscription) ++plans;
  QCOMPARE(plans, 1);
  QCOMPARE(workspace.activeSession()->sessionType(), SessionType::subscription);
}

void TestHistoryGrid::detailImageLogsShowOnlyTheServer() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  const QString secret = QStringLiteral("?token=s3cr3t");
  const QString dead = QUrl(f.imageUrls[0]).resolved(QUrl("/storage/none/gone.png")).toString();
  f.env.backend().store().setDocument(
      "users/" + f.uid + "/generations/one",
      {{"status", "completed"},
       {"prompt", "p"},
       {"outputImageUrls", QVariantList{f.imageUrls[0] + secret, dead + secret}},
       {"generatedAt", backend::timestampValue(QDateTime::currentDateTimeUtc())}});
  QVERIFY(f.listen(1));
  HistoryView& view = f.show();
  HistoryService::shared().removeCachedImages("one");
  HistoryService::shared().diskCache().clearDisk();
  LogCapture log;
  view.openGeneration(view.gridModel().generations()[0]);
  QVERIFY(waitUntil([&] { return log.contains("   HTTP Status: 404"); }));
  QVERIFY(waitUntil([&] { return !log.startingWith("✅ Loaded 1/2 images").isEmpty(); }));
  const QUrl server(f.imageUrls[0]);
  const QString origin = QStringLiteral("http://%1:%2").arg(server.host()).arg(server.port());
  QCOMPARE(log.startingWith("   URL: "), QStringList(2, "   URL: " + origin));
  for (const QString& line : log.lines()) {
    QVERIFY2(!line.contains("s3cr3t") && !line.contains("/storage/"), qPrintable(line));
  }
}

void TestHistoryGrid::screenshots() {
  GridFixture f;
  QVERIFY(f.setUpGrid());
  auto& settings = f.env.context().service<SettingsManager>();
  HistorySettings::shared().setGridColumns(4);
  HistoryView& view = f.show(QSize(1200, 800));
  auto& history = HistoryService::shared();
  history.startListening(f.uid);
  themeshots::settledShot(view, "history-loading.png");
  QVERIFY(waitUntil([&] { return !history.isLoading(); }));
  QCOMPARE(themeshots::lightDarkLight(settings, view, "history-empty"), QString());
  f.addGenerations(12);
  QVERIFY(waitUntil([&] {
    if (view.gridModel().rowCount() != 12) return false;
    for (const auto& g : view.gridModel().generations())
      if (!history.loadedThumbnails().contains(*g.id)) return false;
    return view.card().thumbnailCache().pendingCount() == 0;
  }));
  QCOMPARE(themeshots::lightDarkLight(settings, view, "history-grid"), QString());
  const qreal size = view.cardRect(1).width();
  f.hover(f.at(1, QPointF(size / 2, size / 2)));
  f.click(f.at(1, HistoryGenerationCard::rightArrowRect(size).center()));
  QVERIFY(waitUntil([&] { return !view.card().isHoverFading(); }));
  QCOMPARE(themeshots::lightDarkLight(settings, view, "history-hovered"), QString());
}

QTEST_MAIN(TestHistoryGrid)
#include "tst_historygrid.moc"
