#include <QAbstractButton>
#include <QDrag>
#include <QListView>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QVariantAnimation>
#include <QtTest>

#include "ThemeShots.h"
#include "ToastTestClock.h"
#include "backend/Value.h"
#include "localbackend/LocalObjectStorage.h"
#include "platform/Log.h"
#include "platform/PrivateTempFolder.h"
#include "services/CacheManager.h"
#include "services/GenerationFixture.h"
#include "services/HistoryService.h"
#include "services/SettingsManager.h"
#include "support/FileWrites.h"
#include "support/HeldThreadPool.h"
#include "support/TestEnvironment.h"
#include "support/TestImages.h"
#include "views/common/CircleIconButton.h"
#include "views/floating/FloatingButtonLabels.h"
#include "views/floating/FloatingDraggableImageView.h"
#include "views/floating/FloatingHistoryCard.h"
#include "views/floating/FloatingHistoryDetailView.h"
#include "views/floating/FloatingHistoryView.h"
#include "views/generate/GenerateColors.h"
#include "views/history/CardThumbnailCache.h"
#include "views/history/HistoryGridModel.h"
#include "views/history/HistoryView.h"

using pictavo::LogCapture;
using Part = HistoryGenerationCard::Part;
using Screen = FloatingHistoryView::Screen;
using ms = std::chrono::milliseconds;

namespace {

// How many pixels of the image are close to the colour.
int pixelsNear(const QImage& image, const QColor& colour, int tolerance = 40) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
              std::abs(c.blue() - colour.blue()) <=
          tolerance)
        ++count;
    }
  return count;
}

const QString kNextPage = QStringLiteral("📄 Loading next page of generations...");

// Thumbnails of count colours for a generation, as the service publishes them.
void publishThumbnails(const QString& id, int count) {
  HistoryService::shared().cacheThumbnails(testimages::swatches(count, 60), id);
}

// The floating history screen at the panel's size over a signed-in user's history, written the
// way the backend writes it, with a clock of the test's own.
struct PanelHistoryFixture : GenerationFixture {
  QString pngUrl;  // a 600 × 400 PNG, larger than its thumbnail
  QString jpegUrl;
  QByteArray jpegBytes;
  ToastTestClock clock;
  QWidget host;
  FloatingHistoryView* view = nullptr;
  QList<HistoryView::PrefetchWindow> asked;
  QStringList downloaded;
  QStringList restored;
  int backs = 0;

  bool setUpHistory() {
    if (!setUp()) return false;
    HistoryService::shared().diskCache().clearDisk();
    auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(env.backend().storage());
    if (!storage) return false;
    QImage big(600, 400, QImage::Format_RGB32);
    big.fill(QColor(30, 140, 90));
    if (storage->write("fixtures/big.png", testimages::encoded(big), "image/png")) return false;
    jpegBytes = testimages::encoded(big, "JPEG");
    if (storage->write("fixtures/photo.jpg", jpegBytes, "image/jpeg")) return false;
    pngUrl = storage->publicUrl("fixtures/big.png");
    jpegUrl = storage->publicUrl("fixtures/photo.jpg");
    return true;
  }

  // count generations, newest first by their number; the second has three images.
  void addGenerations(int count) {
    for (int i = 0; i < count; ++i)
      writeHistoryGeneration(
          QStringLiteral("p%1").arg(i, 4, 10, QChar('0')), i,
          i == 0 ? QString() : QStringLiteral("A harbour at dawn, take %1").arg(i),
          i == 1 ? QVariantList{pngUrl, jpegUrl, pngUrl} : QVariantList{pngUrl});
  }

  bool allThumbnailsIn() {
    return waitUntil([&] {
      for (const auto& g : HistoryService::shared().generations())
        if (!HistoryService::shared().loadedThumbnails().contains(*g.id)) return false;
      return true;
    });
  }

  FloatingHistoryView& show(QSize size = QSize(390, 550), bool recordPrefetch = false) {
    FloatingHistoryView::Actions actions;
    actions.onBack = [this] { ++backs; };
    actions.onDownload = [this](const QString& path) { downloaded << path; };
    actions.onRestore = [this](const GenerationItem& g) { restored << g.id.value_or(QString()); };
    view = new FloatingHistoryView(env.context(), actions, &host);
    view->setReportTimer(clock.makeTimer());
    view->setScrollBackTimer(clock.makeTimer());
    if (recordPrefetch)
      view->setPrefetchRequest([this](int lower, int upper, int priority) {
        asked.append({lower, upper, priority});
      });
    host.setAutoFillBackground(true);
    host.resize(size);
    view->resize(size);
    host.show();
    return *view;
  }

  // count generations written, listed (at most a page) and shown; null on a failure.
  FloatingHistoryView* showListed(int count, bool recordPrefetch = false) {
    if (!setUpHistory()) return nullptr;
    addGenerations(count);
    if (!listenToHistory(std::min(count, 50))) return nullptr;
    return &show(QSize(390, 550), recordPrefetch);
  }

  // Two generations shown with their thumbnails in, the second with three variations; gives
  // that second one, or nothing on a failure.
  std::optional<GenerationItem> showTwoWithThreeVariations() {
    if (!showListed(2) || !allThumbnailsIn()) return std::nullopt;
    const GenerationItem second = view->gridModel().generations()[1];
    publishThumbnails(*second.id, 3);
    return second;
  }

  QPoint at(int row, const QPointF& inCard) const {
    return view->cardRect(row).topLeft() + inCard.toPoint();
  }
  void mouse(QEvent::Type type, const QPoint& point, Qt::MouseButtons buttons) {
    QWidget* viewport = view->grid().viewport();
    QMouseEvent event(type, QPointF(point), QPointF(viewport->mapToGlobal(point)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  }
  void hover(const QPoint& point) { mouse(QEvent::MouseMove, point, Qt::NoButton); }
  void click(const QPoint& point) {
    mouse(QEvent::MouseButtonPress, point, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, point, Qt::NoButton);
  }
  void hoverAndClick(int row, const QRectF& inCard) {
    const qreal size = FloatingHistoryView::kCardSize;
    hover(at(row, QPointF(size / 2, size / 2)));
    click(at(row, inCard.center()));
  }
};

}  // namespace

class TestFloatingHistory : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(m_env.isReady(), qPrintable(m_env.errorText()));
    QApplication::setPalette(SettingsManager::lightPalette());
  }

  // The Back button: its text fits, it clicks, and its blue follows the theme.
  void backButton() {
    QWidget host;
    host.setAutoFillBackground(true);
    QAbstractButton* back = backButtonLabel(&host);
    QCOMPARE(back->text(), QStringLiteral("Back"));
    back->resize(back->sizeHint());
    host.resize(back->sizeHint() + QSize(8, 8));
    back->move(4, 4);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Chevron, 4 apart, then the whole word.
    const QFontMetrics metrics(back->font());
    QVERIFY(back->sizeHint().width() >= metrics.horizontalAdvance("Back") + 14);
    QSignalSpy clicked(back, &QAbstractButton::clicked);
    QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
    QCOMPARE(clicked.count(), 1);

    const auto blueIn = [&](bool dark) {
      return generatecolors::systemColor(generatecolors::SystemColor::blue).resolved(dark);
    };
    QVERIFY(pixelsNear(host.grab(back->geometry()).toImage(), blueIn(false), 40) > 10);
    auto& settings = m_env.context().service<SettingsManager>();
    QCOMPARE(themeshots::lightDarkLight(settings, host, "floating-back-button"), QString());
    QVERIFY(themeshots::switchTheme(settings, host, true));
    QVERIFY(pixelsNear(host.grab(back->geometry()).toImage(), blueIn(true), 40) > 10);
    QVERIFY(themeshots::switchTheme(settings, host, false));
  }

  // The round arrows at the preview's and the card's sizes: a dark disc under a white chevron.
  void chevronButton_data() {
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("fontSize");
    QTest::newRow("preview left") << "chevron.left" << 32 << 16;
    QTest::newRow("preview right") << "chevron.right" << 32 << 16;
    QTest::newRow("card right") << "chevron.right" << 24 << 12;
  }
  void chevronButton() {
    QFETCH(QString, symbol);
    QFETCH(int, size);
    QFETCH(int, fontSize);
    QWidget host;
    host.setAutoFillBackground(true);
    host.resize(size + 16, size + 16);
    QAbstractButton* arrow = size == kChevronButtonSize
                                 ? chevronButtonLabel(symbol, &host)
                                 : chevronButtonLabel(symbol, size, fontSize, &host);
    arrow->move(8, 8);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(arrow->size(), QSize(size, size));
    auto* circle = qobject_cast<CircleIconButton*>(arrow);
    QVERIFY(circle);
    QCOMPARE(circle->symbol(), symbol);
    QSignalSpy clicked(arrow, &QAbstractButton::clicked);
    QTest::mouseClick(arrow, Qt::LeftButton, {}, arrow->rect().center());
    QCOMPARE(clicked.count(), 1);

    const QImage shot = host.grab(arrow->geometry()).toImage();
    // The disc is black at 60 % over the light window: dark in the middle of its edge band,
    // the symbol white in the centre, the corners the window's own.
    const QColor edge = shot.pixelColor(shot.width() / 2, int(shot.height() * 0.12));
    QVERIFY2(edge.lightness() < 120, qPrintable(edge.name()));
    QVERIFY(pixelsNear(shot, Qt::white, 60) > 4);
    QCOMPARE(shot.pixelColor(0, 0).rgb(), host.palette().color(QPalette::Window).rgb());
  }

  // Columns by the screen's width, and the gap that keeps every card whole.
  void columns_data() {
    QTest::addColumn<qreal>("width");
    QTest::addColumn<int>("columns");
    QTest::addColumn<qreal>("spacing");
    QTest::newRow("the panel, 390") << 390.0 << 2 << 16.0;
    QTest::newRow("narrow, 200") << 200.0 << 2 << 4.0;
    QTest::newRow("469: W 457") << 469.0 << 2 << 16.0;
    QTest::newRow("470: W 458") << 470.0 << 3 << 4.0;
    QTest::newRow("494: room for 16") << 494.0 << 3 << 16.0;
    QTest::newRow("623: W 611") << 623.0 << 3 << 16.0;
    QTest::newRow("624: W 612") << 624.0 << 4 << 4.0;
    QTest::newRow("777: W 765") << 777.0 << 4 << 16.0;
    QTest::newRow("778: W 766") << 778.0 << 5 << 4.0;
    QTest::newRow("2000: never more than 5") << 2000.0 << 5 << 16.0;
  }
  void columns() {
    QFETCH(qreal, width);
    QFETCH(int, columns);
    QFETCH(qreal, spacing);
    QCOMPARE(FloatingHistoryView::columnCount(width), columns);
    const qreal gap = FloatingHistoryView::columnSpacing(width, columns);
    QCOMPARE(gap, spacing);
    if (width >= 2 * 150 + 4 + 12) QVERIFY(columns * 150 + (columns - 1) * gap <= width - 12);
  }

  void screenState_data() {
    QTest::addColumn<bool>("detailOpen");
    QTest::addColumn<bool>("isLoading");
    QTest::addColumn<int>("count");
    QTest::addColumn<Screen>("screen");
    QTest::newRow("first page on its way") << false << true << 0 << Screen::loading;
    QTest::newRow("nothing") << false << false << 0 << Screen::empty;
    QTest::newRow("listed") << false << false << 3 << Screen::grid;
    QTest::newRow("a further page on its way") << false << true << 50 << Screen::grid;
    QTest::newRow("detail") << true << false << 3 << Screen::detail;
    QTest::newRow("detail while loading") << true << true << 0 << Screen::detail;
  }
  void screenState() {
    QFETCH(bool, detailOpen);
    QFETCH(bool, isLoading);
    QFETCH(int, count);
    QFETCH(Screen, screen);
    QCOMPARE(FloatingHistoryView::screenFor(detailOpen, isLoading, count), screen);
  }

  // A card coming into view: the page when 15 or fewer remain and more exist, then the two
  // prefetch windows; none that would run backwards.
  void loadMoreIfNeeded_data() {
    using W = HistoryView::PrefetchWindow;
    QTest::addColumn<int>("documents");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("pages");
    QTest::addColumn<QList<W>>("windows");
    QTest::newRow("35 of 50: 15 left") << 60 << 35 << true << QList<W>{{30, 41, 8}, {35, 50, 0}};
    QTest::newRow("34 of 50: 16 left") << 60 << 34 << false << QList<W>{{29, 40, 8}, {34, 50, 0}};
    QTest::newRow("the first") << 60 << 0 << false << QList<W>{{0, 6, 8}, {0, 20, 0}};
    QTest::newRow("the last") << 60 << 49 << true << QList<W>{{44, 50, 8}, {49, 50, 0}};
    QTest::newRow("no more pages") << 20 << 19 << false << QList<W>{{14, 20, 8}, {19, 20, 0}};
    QTest::newRow("shrunk under the card") << 20 << 30 << false << QList<W>{};
  }
  void loadMoreIfNeeded() {
    QFETCH(int, documents);
    QFETCH(int, index);
    QFETCH(bool, pages);
    QFETCH(QList<HistoryView::PrefetchWindow>, windows);
    PanelHistoryFixture f;
    FloatingHistoryView* shown = f.showListed(documents, true);
    QVERIFY(shown);
    FloatingHistoryView& view = *shown;
    f.asked.clear();
    LogCapture log;
    view.loadMoreIfNeeded(index);
    QCOMPARE(log.contains(kNextPage), pages);
    QCOMPARE(f.asked, windows);
  }

  // The card's variation: arrows only where a step is possible, the badge from two images, and
  // an index that outlives a shrinking list only as far as the list goes.
  void cardVariations_data() {
    QTest::addColumn<int>("thumbnails");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("badge");
    QTest::addColumn<bool>("left");
    QTest::addColumn<bool>("right");
    QTest::newRow("one image") << 1 << 1 << 0 << false << false << false;
    QTest::newRow("3, first") << 3 << 0 << 0 << true << false << true;
    QTest::newRow("3, second") << 3 << 1 << 1 << true << true << true;
    QTest::newRow("3, last") << 3 << 2 << 2 << true << true << false;
    QTest::newRow("3, past the end") << 3 << 5 << 2 << true << true << false;
  }
  void cardVariations() {
    QFETCH(int, thumbnails);
    QFETCH(int, steps);
    QFETCH(int, index);
    QFETCH(bool, badge);
    QFETCH(bool, left);
    QFETCH(bool, right);
    QVERIFY(m_env.isReady());
    auto& history = m_env.context().service<HistoryService>();
    FloatingHistoryCard card(history);
    GenerationItem g;
    g.id = QStringLiteral("variations-%1-%2").arg(thumbnails).arg(steps);
    publishThumbnails(*g.id, thumbnails);
    for (int i = 0; i < steps; ++i) card.stepImage(g, +1);
    QCOMPARE(card.currentImageIndex(g), index);
    QCOMPARE(card.hasMultipleImages(g), badge);
    const qreal size = FloatingHistoryCard::kCardSize;
    const auto& style = card.style();
    const auto part = [&](const QRectF& r, bool hovered) {
      return card.partAt(g, size, r.center(), hovered);
    };
    QCOMPARE(part(HistoryGenerationCard::leftArrowRect(size, style), true) == Part::leftArrow,
             left);
    QCOMPARE(part(HistoryGenerationCard::rightArrowRect(size, style), true) == Part::rightArrow,
             right);
    QCOMPARE(part(HistoryGenerationCard::downloadButtonRect(size, style), true), Part::download);
    // Away from the card nothing but the image takes a click.
    QCOMPARE(part(HistoryGenerationCard::rightArrowRect(size, style), false), Part::image);
    QCOMPARE(part(HistoryGenerationCard::downloadButtonRect(size, style), false), Part::image);

    // The list shrinks under the index: the last one left shows, never "3/2".
    publishThumbnails(*g.id, 2);
    QCOMPARE(card.currentImageIndex(g), std::min(index, 1));
    publishThumbnails(*g.id, 0);
    QCOMPARE(card.currentImageIndex(g), 0);
    QVERIFY(card.thumbnails(g).isEmpty());
    QCOMPARE(part(HistoryGenerationCard::downloadButtonRect(size, style), true), Part::image);
  }

  // A card without an id or without thumbnails keeps its spinner and shows no buttons.
  void cardWithoutThumbnails() {
    auto& history = m_env.context().service<HistoryService>();
    FloatingHistoryCard card(history);
    GenerationItem noId;
    const qreal size = FloatingHistoryCard::kCardSize;
    QVERIFY(card.thumbnails(noId).isEmpty());
    QCOMPARE(
        card.partAt(noId, size,
                    HistoryGenerationCard::downloadButtonRect(size, card.style()).center(), true),
        Part::image);
  }

  // The look-ahead loads of the panel's grid ask for more generations than the service's
  // thumbnail memory holds; the cards in view must keep theirs all the same.
  void cardsInViewKeepTheirThumbnails() {
    PanelHistoryFixture f;
    QVERIFY(f.setUpHistory());
    f.addGenerations(40);
    QVERIFY(f.listenToHistory(40));
    auto& history = HistoryService::shared();
    // Forty generations' first loads: on a loaded machine they take more than the usual wait.
    QVERIFY(
        waitUntil([&] { return !history.isLoading() && history.runningLoads() == 0; }, 30000));
    f.env.context().service<CacheManager>().clearAll();
    QVERIFY(waitUntil([&] { return history.loadedThumbnails().isEmpty(); }));
    FloatingHistoryView& view = f.show();
    // Thumbnails as big as real ones: the budget holds about 16 generations of them.
    QImage big(1000, 1000, QImage::Format_RGB32);
    big.fill(QColor(90, 120, 160));
    const QList<QImage> thumbnails{big, big};
    view.setPrefetchRequest([&](int lower, int upper, int) {
      const auto& listed = history.generations();
      for (int row = std::max(0, lower); row < std::min(upper, int(listed.size())); ++row)
        if (listed[row].id && !history.loadedThumbnails().contains(*listed[row].id))
          history.cacheThumbnails(thumbnails, *listed[row].id);
    });
    QTRY_VERIFY(view.cardRect(3).isValid());
    f.clock.advance(ms(HistoryView::kReportDelayMs));
    QVERIFY(history.loadedThumbnails().size() > 4);
    for (int row = 0; row < 4; ++row)
      QVERIFY2(history.loadedThumbnails().contains(*view.gridModel().generations()[row].id),
               qPrintable(QStringLiteral("row %1").arg(row)));
    // Hidden, the panel's history holds nothing back.
    view.hide();
    history.cacheThumbnails(thumbnails, *history.generations().last().id);
    QVERIFY(history.loadedThumbnails().size() <= 16);
  }

  // Loading while the first page is on its way, then empty, then the grid of 150-pt cards
  // 16 apart, centred in the panel.
  void screens() {
    PanelHistoryFixture f;
    QVERIFY(f.setUpHistory());
    FloatingHistoryView& view = f.show();
    auto& history = HistoryService::shared();
    history.startListening(f.uid);
    QCOMPARE(view.screen(), Screen::loading);
    QVERIFY(waitUntil([&] { return !history.isLoading(); }));
    QCOMPARE(view.screen(), Screen::empty);
    f.addGenerations(7);
    QVERIFY(waitUntil([&] { return view.gridModel().rowCount() == 7; }));
    QCOMPARE(view.screen(), Screen::grid);
    QTRY_VERIFY(view.cardRect(0).isValid());
    const QRect first = view.cardRect(0);
    const QRect second = view.cardRect(1);
    const QRect third = view.cardRect(2);
    QCOMPARE(first.width(), 150);
    QCOMPARE(second.left() - first.right() - 1, 16);
    QCOMPARE(third.left(), first.left());  // two columns at 390
    QCOMPARE(third.top() - first.bottom() - 1, 16);
    // Centred: as much room left of the first column as right of the second.
    const QPoint left = view.grid().viewport()->mapTo(&view, first.topLeft());
    const QPoint right = view.grid().viewport()->mapTo(&view, second.topRight());
    QVERIFY(std::abs(left.x() - (view.width() - 1 - right.x())) <= 1);
    QCOMPARE(view.grid().horizontalScrollBar()->maximum(), 0);

    // Three columns from 470: closer together where 16 apart would not fit, never cut.
    f.host.resize(480, 550);
    view.resize(480, 550);
    QTRY_COMPARE(view.cardRect(2).top(), view.cardRect(0).top());
    QCOMPARE(view.cardRect(1).left() - view.cardRect(0).right() - 1, 9);
    const QRect inView = view.grid().viewport()->rect();
    QVERIFY(inView.contains(view.cardRect(0)) && inView.contains(view.cardRect(2)));
    QCOMPARE(view.cardRect(3).left(), view.cardRect(0).left());
  }

  // Scrolling brings cards into view: each asks once, where the scroll comes to rest.
  void cardsComingIntoViewAskOnce() {
    PanelHistoryFixture f;
    FloatingHistoryView* shown = f.showListed(40, true);
    QVERIFY(shown);
    FloatingHistoryView& view = *shown;
    f.clock.advance(ms(HistoryView::kReportDelayMs));
    QList<int> first;
    for (const auto& w : std::exchange(f.asked, {}))
      if (w.priority == 0) first << w.lower;
    QCOMPARE(first.first(), 0);
    QVERIFY(first.size() >= 4 && first.size() <= 8);
    // Nothing new in view: nothing asked again.
    view.grid().verticalScrollBar()->setValue(1);
    f.clock.advance(ms(HistoryView::kReportDelayMs));
    QVERIFY(f.asked.isEmpty());
    view.grid().verticalScrollBar()->setValue(view.grid().verticalScrollBar()->maximum());
    f.clock.advance(ms(HistoryView::kReportDelayMs));
    QList<int> last;
    for (const auto& w : std::exchange(f.asked, {}))
      if (w.priority == 0) last << w.lower;
    QVERIFY(last.contains(39));
    QVERIFY(!last.contains(0));
  }

  // The wheel scrolls the grid over the cards and beside them, and stops at either end.
  void wheelScrollsTheGrid() {
    PanelHistoryFixture f;
    FloatingHistoryView* shown = f.showListed(12);
    QVERIFY(shown);
    FloatingHistoryView& view = *shown;
    QTRY_VERIFY(view.grid().verticalScrollBar()->maximum() > 0);
    QScrollBar* bar = view.grid().verticalScrollBar();
    const auto wheel = [&](QWidget* target, const QPoint& at, int delta) {
      QWheelEvent event(QPointF(at), QPointF(target->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(target, &event);
    };
    QWidget* beside = view.grid().parentWidget();
    wheel(beside, QPoint(4, 100), -120);
    QVERIFY(bar->value() > 0);
    const int afterBeside = bar->value();
    wheel(view.grid().viewport(), QPoint(60, 60), -120);
    QVERIFY(bar->value() > afterBeside);
    // At the ends the wheel goes nowhere, over the grid or beside it.
    bar->setValue(bar->maximum());
    wheel(view.grid().viewport(), QPoint(60, 60), -120);
    wheel(beside, QPoint(4, 100), -120);
    QCOMPARE(bar->value(), bar->maximum());
    bar->setValue(0);
    wheel(beside, QPoint(4, 100), 120);
    QCOMPARE(bar->value(), 0);
  }

  // A click on a card puts its detail in place of the whole screen and loads its images; Back
  // brings the grid back.
  void cardOpensTheDetail() {
    PanelHistoryFixture f;
    FloatingHistoryView* shown = f.showListed(3);
    QVERIFY(shown);
    FloatingHistoryView& view = *shown;
    QVERIFY(f.allThumbnailsIn());
    const GenerationItem generation = view.gridModel().generations()[2];
    LogCapture log;
    f.click(f.at(2, QPointF(20, 20)));
    QCOMPARE(view.screen(), Screen::detail);
    QVERIFY(view.detail() && view.detail()->isVisible());
    QVERIFY(!view.grid().isVisible());
    QCOMPARE(view.selectedGeneration()->id, generation.id);
    // Its images asked for: loaded now, or found in the caches.
    QVERIFY(log.contains("📥 Loading images on demand for modal: " + *generation.id) ||
            log.contains("✅ All images already cached for: " + *generation.id));
    auto* back = view.detail()->findChild<QAbstractButton*>("backButton");
    QVERIFY(back);
    back->click();
    QCOMPARE(view.screen(), Screen::grid);
    QVERIFY(view.grid().isVisible());
    QCOMPARE(f.backs, 0);  // the detail's Back is not the screen's
    // The caption takes no click.
    f.click(f.at(2, QPointF(20, FloatingHistoryView::kCardSize + 10)));
    QCOMPARE(view.screen(), Screen::grid);
    QAbstractButton* screenBack = nullptr;
    for (auto* button : view.findChildren<QAbstractButton*>("backButton"))
      if (button->isVisible()) screenBack = button;
    QVERIFY(screenBack);
    screenBack->click();
    QCOMPARE(f.backs, 1);
  }

  // Back from a detail that moved on scrolls the grid, 0.1 s later, to the card it reached,
  // centred; a detail that stayed put leaves the remembered one, and before any move nothing
  // scrolls at all.
  void backScrollsToTheLastGenerationReached() {
    PanelHistoryFixture f;
    FloatingHistoryView* shown = f.showListed(30);
    QVERIFY(shown);
    FloatingHistoryView& view = *shown;
    QScrollBar* bar = view.grid().verticalScrollBar();
    const auto openFirstAndGoBack = [&](int forwardTo) {
      f.click(f.at(0, QPointF(40, 40)));
      auto* detail = qobject_cast<FloatingHistoryDetailView*>(view.detail());
      if (!detail) return false;
      for (int i = 0; i < 40 && detail->currentGenerationIndex().value_or(-1) < forwardTo; ++i)
        detail->navigateForward();
      if (detail->currentGenerationIndex() != forwardTo) return false;
      auto* back = detail->findChild<QAbstractButton*>("backButton");
      if (!back) return false;
      back->click();
      return view.screen() == Screen::grid;
    };

    // Stayed on its own generation, nothing remembered: no scroll.
    QVERIFY(openFirstAndGoBack(0));
    QVERIFY(!view.lastViewedGenerationId());
    f.clock.advance(ms(HistoryView::kScrollBackDelayMs));
    QCOMPARE(view.scrollBackAnimation()->state(), QAbstractAnimation::Stopped);
    QCOMPARE(bar->value(), 0);

    QVERIFY(openFirstAndGoBack(14));
    const QString reached = *view.gridModel().generations()[14].id;
    QCOMPARE(view.lastViewedGenerationId(), reached);
    f.clock.advance(ms(HistoryView::kScrollBackDelayMs - 1));
    QCOMPARE(view.scrollBackAnimation()->state(), QAbstractAnimation::Stopped);
    f.clock.advance(ms(1));
    QCOMPARE(view.scrollBackAnimation()->state(), QAbstractAnimation::Running);
    QCOMPARE(view.scrollBackAnimation()->duration(), 300);
    QTRY_COMPARE(view.scrollBackAnimation()->state(), QAbstractAnimation::Stopped);
    const int middle = view.grid().viewport()->height() / 2;
    QVERIFY(std::abs(view.cardRect(14).center().y() - middle) <= 1);

    // Back at the top, a detail that does not move brings the remembered card back.
    bar->setValue(0);
    QVERIFY(openFirstAndGoBack(0));
    QCOMPARE(view.lastViewedGenerationId(), reached);
    f.clock.advance(ms(HistoryView::kScrollBackDelayMs));
    QTRY_COMPARE(view.scrollBackAnimation()->state(), QAbstractAnimation::Stopped);
    QVERIFY(std::abs(view.cardRect(14).center().y() - middle) <= 1);
  }

  // A restore from the detail runs the screen's restore with that generation.
  void detailRestoreReachesThePanel() {
    PanelHistoryFixture f;
    FloatingHistoryView* shown = f.showListed(2);
    QVERIFY(shown);
    FloatingHistoryView& view = *shown;
    QVERIFY(f.allThumbnailsIn());
    f.click(f.at(1, QPointF(40, 40)));
    auto* detail = qobject_cast<FloatingHistoryDetailView*>(view.detail());
    QVERIFY(detail);
    QVERIFY(waitUntil([&] {
      return HistoryService::shared().loadedImages().contains(*view.selectedGeneration()->id);
    }));
    detail->restore();
    QCOMPARE(f.restored, QStringList{*view.gridModel().generations()[1].id});
  }

  // The card's download saves the full image of the shown variation, named by its URL, and
  // hands the path on; the same second twice gives two files.
  void downloadSavesTheFullImage_data() {
    QTest::addColumn<int>("steps");
    QTest::addColumn<QString>("extension");
    QTest::newRow("the first: PNG") << 0 << "png";
    QTest::newRow("the second: its JPEG as it is") << 1 << "jpg";
  }
  void downloadSavesTheFullImage() {
    QFETCH(int, steps);
    QFETCH(QString, extension);
    PanelHistoryFixture f;
    const auto second = f.showTwoWithThreeVariations();
    QVERIFY(second);
    const GenerationItem& generation = *second;
    FloatingHistoryView& view = *f.view;
    auto& history = HistoryService::shared();
    history.removeCachedImages(*generation.id);
    // And from disk, writes still under way included: the download then fetches the original,
    // not the disk cache's re-encoded copy (which of the two it met depended on timing).
    history.diskCache().remove(*generation.id);
    publishThumbnails(*generation.id, 3);
    const qreal size = FloatingHistoryView::kCardSize;
    const auto& style = view.card().style();
    for (int i = 0; i < steps; ++i)
      f.hoverAndClick(1, HistoryGenerationCard::rightArrowRect(size, style));
    LogCapture log;
    f.hoverAndClick(1, HistoryGenerationCard::downloadButtonRect(size, style));
    waitForFileWrites();
    QVERIFY(waitUntil([&] { return f.downloaded.size() == 1; }));
    const QString path = f.downloaded.first();
    QCOMPARE(QFileInfo(path).suffix(), extension);
    QCOMPARE(QFileInfo(path).absolutePath(),
             QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    QCOMPARE(QImage(path).size(), QSize(600, 400));
    QCOMPARE(log.startingWith("✅ Floating history image downloaded: ~/Downloads/").size(), 1);
    if (extension == "jpg") {
      QFile file(path);
      QVERIFY(file.open(QIODevice::ReadOnly));
      QCOMPARE(file.readAll(), f.jpegBytes);
    }
    // Loaded now: the second download saves at once, beside the first.
    f.hoverAndClick(1, HistoryGenerationCard::downloadButtonRect(size, style));
    waitForFileWrites();
    QCOMPARE(f.downloaded.size(), 2);
    QVERIFY(f.downloaded[1] != path && QFileInfo::exists(path));
  }

  // A card whose images cannot be loaded saves nothing and reports nothing.
  void downloadWithoutTheFullImageSavesNothing() {
    PanelHistoryFixture f;
    QVERIFY(f.setUpHistory());
    f.pngUrl = QStringLiteral("http://127.0.0.1:9/gone.png");
    f.addGenerations(1);
    QVERIFY(f.listenToHistory(1));
    FloatingHistoryView& view = f.show();
    const GenerationItem generation = view.gridModel().generations()[0];
    publishThumbnails(*generation.id, 1);
    bool done = false;
    LogCapture log;
    view.card().downloadImage(generation, [&](const QString&) { done = true; });
    QVERIFY(waitUntil([&] { return log.contains("❌ Failed to process image"); }, 15000));
    QVERIFY(!done);
    QVERIFY(f.downloaded.isEmpty());
  }

  // Dragging the thumbnail past 5 points hands out the shown variation as a PNG copy in the
  // private folder, removed a while after the drag ends; a shorter move is no drag.
  void dragOutTheShownThumbnail_data() {
    QTest::addColumn<int>("distance");
    QTest::addColumn<bool>("drags");
    QTest::newRow("4 points") << 4 << false;
    QTest::newRow("6 points") << 6 << true;
  }
  void dragOutTheShownThumbnail() {
    QFETCH(int, distance);
    QFETCH(bool, drags);
    PanelHistoryFixture f;
    const auto second = f.showTwoWithThreeVariations();
    QVERIFY(second);
    FloatingHistoryView& view = *f.view;
    const qreal size = FloatingHistoryView::kCardSize;
    f.hoverAndClick(1, HistoryGenerationCard::rightArrowRect(size, view.card().style()));

    QStringList files;
    QByteArray bytes;
    QList<int> cleanups;
    imagefiledrag::setRunnerForTesting([&](QDrag& drag, Qt::DropActions) {
      files << drag.mimeData()->urls().value(0).toLocalFile();
      QFile file(files.last());
      if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
      return Qt::CopyAction;
    });
    imagefiledrag::setCleanupSchedulerForTesting(
        [&](int delayMs, std::function<void()>) { cleanups << delayMs; });
    const auto restore = qScopeGuard([] {
      imagefiledrag::setRunnerForTesting({});
      imagefiledrag::setCleanupSchedulerForTesting({});
    });
    const QPoint from = f.at(1, QPointF(30, 30));
    f.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    // The copy is made on a worker while the press lasts.
    QVERIFY(waitUntil([&] { return view.card().isDragPrepared(*second); }));
    f.mouse(QEvent::MouseMove, from + QPoint(distance, 0), Qt::LeftButton);
    f.mouse(QEvent::MouseButtonRelease, from + QPoint(distance, 0), Qt::NoButton);
    QCOMPARE(files.size(), drags ? 1 : 0);
    // A press that dragged opens nothing; one that did not is a click.
    QCOMPARE(view.screen(), drags ? Screen::grid : Screen::detail);
    if (!drags) return;
    const QFileInfo copy(files.first());
    QVERIFY(
        QRegularExpression("^Pictavo_[0-9A-Fa-f-]{8}\\.png$").match(copy.fileName()).hasMatch());
    QCOMPARE(copy.absolutePath(),
             QFileInfo(platform::PrivateTempFolder::shared().path()).absoluteFilePath());
    QCOMPARE(QImage::fromData(bytes).pixelColor(5, 5).rgb(), QColor::fromHsv(60, 160, 200).rgb());
    QCOMPARE(cleanups, QList<int>{imagefiledrag::kCleanupDelayMs});
  }

  // The drag carries the stored thumbnail whole (not the small picture the card shows) as a PNG
  // made on a worker: a drag quicker than its copy starts once the copy is in.
  void dragOutCarriesTheStoredThumbnail() {
    PanelHistoryFixture f;
    QVERIFY(f.setUpHistory());
    QImage stored(1000, 562, QImage::Format_RGB32);
    stored.fill(QColor(200, 80, 40));
    QVERIFY(f.writeHistoryWithThumbnails(1, {f.pngUrl}, {stored}));
    FloatingHistoryView& view = f.show();
    QVERIFY(waitUntil([&] {
      return HistoryService::shared().shownThumbnailSide() == int(FloatingHistoryView::kCardSize);
    }));
    QVERIFY(f.listenToHistory(1));
    f.clock.advance(ms(HistoryView::kReportDelayMs));
    QVERIFY(f.allThumbnailsIn());
    const GenerationItem g = view.gridModel().generations().first();
    // Shown at the card's own size.
    QCOMPARE(view.card().thumbnails(g).value(0).size(), QSize(150, 84));
    QStringList files;
    QByteArray bytes;
    imagefiledrag::setRunnerForTesting([&](QDrag& drag, Qt::DropActions) {
      files << drag.mimeData()->urls().value(0).toLocalFile();
      QFile file(files.last());
      if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
      return Qt::CopyAction;
    });
    imagefiledrag::setCleanupSchedulerForTesting([](int, std::function<void()>) {});
    const auto restore = qScopeGuard([] {
      imagefiledrag::setRunnerForTesting({});
      imagefiledrag::setCleanupSchedulerForTesting({});
    });
    HeldThreadPool pool;
    const QPoint from = f.at(0, QPointF(30, 30));
    f.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    f.mouse(QEvent::MouseMove, from + QPoint(10, 0), Qt::LeftButton);
    QVERIFY(files.isEmpty());
    pool.release();
    QVERIFY(waitUntil([&] { return files.size() == 1; }));
    f.mouse(QEvent::MouseButtonRelease, from + QPoint(10, 0), Qt::NoButton);
    QVERIFY(files.first().endsWith(QStringLiteral(".png")));
    const QImage dragged = QImage::fromData(bytes);
    QCOMPARE(dragged.size(), QSize(1000, 562));
    const QColor centre = dragged.pixelColor(500, 281);
    QVERIFY(std::abs(centre.red() - 200) + std::abs(centre.green() - 80) +
                std::abs(centre.blue() - 40) <=
            12);
  }

  // The screen at the panel's size with nothing, one and many generations, in light and dark.
  void screenshots() {
    PanelHistoryFixture f;
    QVERIFY(f.setUpHistory());
    auto& settings = f.env.context().service<SettingsManager>();
    FloatingHistoryView& view = f.show();
    auto& history = HistoryService::shared();
    history.startListening(f.uid);
    QCOMPARE(view.screen(), Screen::loading);
    f.host.grab().save(QDir::temp().filePath("floating-history-loading.png"));
    QVERIFY(waitUntil([&] { return !history.isLoading(); }));
    QCOMPARE(themeshots::lightDarkLight(settings, f.host, "floating-history-empty"), QString());
    f.addGenerations(1);
    QVERIFY(waitUntil([&] { return view.gridModel().rowCount() == 1; }));
    QVERIFY(f.allThumbnailsIn());
    // The cards' pictures are scaled on workers: every shot must show them, not the first one
    // the plain fill.
    const auto picturesReady = [&] { return view.card().thumbnailCache().pendingCount() == 0; };
    QVERIFY(waitUntil(picturesReady));
    QCOMPARE(themeshots::lightDarkLight(settings, f.host, "floating-history-one"), QString());
    f.addGenerations(12);
    QVERIFY(waitUntil([&] { return view.gridModel().rowCount() == 12; }));
    f.clock.advance(ms(HistoryView::kReportDelayMs));
    QVERIFY(f.allThumbnailsIn());
    const qreal size = FloatingHistoryView::kCardSize;
    f.hoverAndClick(1, HistoryGenerationCard::rightArrowRect(size, view.card().style()));
    QVERIFY(waitUntil([&] { return !view.card().isHoverFading(); }));
    QVERIFY(waitUntil(picturesReady));
    QCOMPARE(themeshots::lightDarkLight(settings, f.host, "floating-history-many"), QString());

    // The detail fills the whole screen, header and grid gone.
    f.click(f.at(1, QPointF(40, 40)));
    QVERIFY(view.detail());
    const QString id = *view.selectedGeneration()->id;
    QVERIFY(waitUntil([&] { return history.loadedImages().value(id).size() == 3; }));
    QCOMPARE(view.detail()->geometry(), view.rect());
    QCOMPARE(themeshots::lightDarkLight(settings, f.host, "floating-history-detail"), QString());
  }

 private:
  TestEnvironment m_env;
};

QTEST_MAIN(TestFloatingHistory)
#include "tst_floating_history.moc"
