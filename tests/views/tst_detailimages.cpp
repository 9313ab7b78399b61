#include <QApplication>
#include <QLabel>
#include <QStandardPaths>
#include <QTest>

#include "DetailFixture.h"
#include "ThemeShots.h"
#include "backend/Value.h"
#include "localbackend/LocalObjectStorage.h"
#include "services/SettingsManager.h"
#include "support/HeldThreadPool.h"
#include "views/common/BusyIndicator.h"
#include "views/common/ZoomableScrollImageView.h"
#include "views/floating/FloatingHistoryDetailView.h"
#include "views/floating/FloatingImageArea.h"

namespace {

// The History tab's detail or the floating panel's, over the same history.
struct ShownDetail {
  DetailFixture& f;
  bool floating;
  QPointer<FloatingHistoryDetailView> panel;

  ~ShownDetail() { delete panel.data(); }

  void open(const QString& id) {
    if (!floating) {
      f.open(id);
      return;
    }
    const auto& list = HistoryService::shared().generations();
    panel = new FloatingHistoryDetailView(f.env.context(),
                                          list[*generationdetail::indexOf(list, id)], {});
    panel->resize(390, 550);
    panel->show();
  }
  QWidget* root() const { return floating ? static_cast<QWidget*>(panel.data()) : f.dialog; }
  QWidget* spinner() const {
    return floating ? panel->findChild<FloatingImageArea*>("imageArea")->spinner()
                    : f.find<QWidget>("spinner");
  }
  QLabel* failure() const {
    return floating ? panel->findChild<FloatingImageArea*>("imageArea")->failureView()
                    : f.find<QLabel>("loadFailed");
  }
  bool showsPicture() const {
    return floating ? !panel->findChild<FloatingImageArea*>("imageArea")->content().image.isNull()
                    : f.dialog->isShowingImage();
  }
};

// Counts the paints of a widget and its children.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) {
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
  }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// A generation whose outputs the server no longer has: nothing of it ever in memory or on disk.
QString generationWithoutPictures(DetailFixture& f) {
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  const QString id = QStringLiteral("gone");
  f.env.backend().store().setDocument(
      f.path(id), {{"status", "completed"},
                   {"prompt", "a red fox"},
                   {"modelId", "lumen-flash"},
                   {"modelName", "Lumen Flash"},
                   {"outputImageUrls", QVariantList{storage->publicUrl("fixtures/gone.png")}},
                   {"generatedAt", backend::timestampValue(QDateTime::currentDateTimeUtc())}});
  if (!waitUntil([&] {
        return generationdetail::indexOf(HistoryService::shared().generations(), id).has_value();
      }))
    return {};
  return id;
}

void settle() {
  waitForPictureWork();
  for (int turn = 0; turn < 5; ++turn) {
    QTest::qWait(20);
    QCoreApplication::processEvents();
  }
}

}  // namespace

// What the details show of their generation's full images: kept while shown, and a spinner that
// always ends, in a picture or in saying there is none.
class TestDetailImages : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  void shownImagesStayWhileTheGridLoadsBehind_data() {
    QTest::addColumn<bool>("floating");
    QTest::newRow("the History tab's detail") << false;
    QTest::newRow("the floating panel's detail") << true;
  }
  // The grids go on loading behind an open detail (cards scrolled into view, the look-ahead),
  // more full images than memory holds: the detail's picture stays, its spinner never returns.
  void shownImagesStayWhileTheGridLoadsBehind() {
    QFETCH(bool, floating);
    DetailFixture f;
    QVERIFY(f.start());
    const QString id = f.generate(1);
    QVERIFY(f.loadImages(id));
    ShownDetail detail{f, floating, {}};
    detail.open(id);
    QVERIFY(detail.showsPicture());
    auto& history = HistoryService::shared();
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::darkYellow);
    for (int k = 0; k < 45; ++k) history.cacheImages({picture}, QStringLiteral("behind-%1").arg(k));
    QVERIFY(history.loadedImages().contains(id));
    QVERIFY(detail.showsPicture());
    QVERIFY(!detail.spinner()->isVisibleTo(detail.root()));
  }

  void aLoadThatBringsNothingSaysSo_data() {
    QTest::addColumn<bool>("floating");
    QTest::newRow("the History tab's detail") << false;
    QTest::newRow("the floating panel's detail") << true;
  }
  // A generation whose pictures the server no longer has: the spinner while the load runs, then
  // a plain message in its place, never a spinner that runs on. Asked again (opened anew), the
  // spinner shows while the new load runs.
  void aLoadThatBringsNothingSaysSo() {
    QFETCH(bool, floating);
    DetailFixture f;
    QVERIFY(f.start());
    const QString id = generationWithoutPictures(f);
    QVERIFY(!id.isEmpty());
    ShownDetail detail{f, floating, {}};
    detail.open(id);
    QVERIFY(detail.spinner()->isVisibleTo(detail.root()));
    QVERIFY(!detail.failure()->isVisibleTo(detail.root()));
    QVERIFY(f.loadImages(id));
    QVERIFY(!detail.showsPicture());
    QVERIFY(!detail.spinner()->isVisibleTo(detail.root()));
    QVERIFY(detail.failure()->isVisibleTo(detail.root()));
    QCOMPARE(detail.failure()->text(), generationdetail::kImagesFailedText);
    // Asked again: a load running shows the spinner, not the last one's failure.
    bool done = false;
    const auto& list = HistoryService::shared().generations();
    HistoryService::shared().loadImagesOnDemand(list[*generationdetail::indexOf(list, id)],
                                                [&] { done = true; });
    QVERIFY(!done);
    QVERIFY(detail.spinner()->isVisibleTo(detail.root()));
    QVERIFY(!detail.failure()->isVisibleTo(detail.root()));
    QVERIFY(waitUntil([&] { return done; }));
    QVERIFY(detail.failure()->isVisibleTo(detail.root()));
  }

  // The message in both themes and after a live switch, in both details.
  void screenshots_data() { aLoadThatBringsNothingSaysSo_data(); }
  void screenshots() {
    QFETCH(bool, floating);
    DetailFixture f;
    QVERIFY(f.start());
    auto& settings = f.env.context().service<SettingsManager>();
    themeshots::switchTheme(settings, f.window, false);
    const QString id = generationWithoutPictures(f);
    QVERIFY(!id.isEmpty());
    ShownDetail detail{f, floating, {}};
    detail.open(id);
    QVERIFY(f.loadImages(id));
    QVERIFY(detail.failure()->isVisibleTo(detail.root()));
    const QString problem = themeshots::lightDarkLight(
        settings, *detail.root(), floating ? "floatingdetail-failed" : "historydetail-failed");
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
  }

  // The history changes while the detail shows its picture (another generation's images come
  // in, the list is read again): the picture and the strips over it are not painted again.
  void aHistorySignalLeavesThePictureUnpainted() {
    DetailFixture f;
    QVERIFY(f.start());
    f.generate(1, QStringLiteral("an older fox"));
    const QString id = f.generate(1);
    QVERIFY(f.loadImages(id));
    f.open(id);
    QVERIFY(f.dialog->isShowingImage());
    settle();
    auto* view = f.find<ZoomableScrollImageView>("imageView");
    PaintCounter counter(view);
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::darkYellow);
    HistoryService::shared().cacheImages({picture}, QStringLiteral("elsewhere"));
    f.rewrite(id, {{"prompt", "a red fox, again"}});
    QVERIFY(waitUntil([&] {
      const auto g = f.dialog->currentGeneration();
      return g && g->prompt == QStringLiteral("a red fox, again");
    }));
    settle();
    QCOMPARE(counter.paints, 0);
  }
};

QTEST_MAIN(TestDetailImages)
#include "tst_detailimages.moc"
