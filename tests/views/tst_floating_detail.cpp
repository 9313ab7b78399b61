#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThreadPool>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>

#include "ThemeShots.h"
#include "ToastTestClock.h"
#include "backend/Value.h"
#include "platform/ImageDecoder.h"
#include "platform/Log.h"
#include "platform/PreviewPanel.h"
#include "services/FalAIService.h"
#include "services/GenerationFixture.h"
#include "services/HistoryService.h"
#include "services/SettingsManager.h"
#include "support/FileWrites.h"
#include "support/FakeFileManager.h"
#include "views/common/BusyIndicator.h"
#include "views/common/ToastController.h"
#include "views/common/ToastView.h"
#include "views/floating/FloatingDetailNavigator.h"
#include "views/floating/FloatingDraggableImageView.h"
#include "views/floating/FloatingHistoryDetailView.h"
#include "views/floating/FloatingImageArea.h"
#include "views/floating/FloatingPanelHost.h"
#include "views/floating/FloatingPanelQuickLook.h"
#include "views/floating/FloatingPreviewText.h"
#include "views/floating/FloatingPreviewView.h"
#include "views/floating/FloatingScreenHeader.h"
#include "views/floating/FloatingScreenQuickLook.h"
#include "views/floating/FloatingThumbnailStrip.h"
#include "views/floating/QuickLookCoordinator.h"
#include "views/floating/QuickLookCopyStore.h"
#include "views/history/DetailThumbnail.h"
#include "views/history/GenerationDetailRules.h"
#include "workspace/ModelSession.h"

using pictavo::LogCapture;

namespace {

GenerationItem item(const QString& id) {
  GenerationItem g;
  if (!id.isEmpty()) g.id = id;
  g.prompt = id;
  return g;
}

QList<GenerationItem> listOf(int count, int first = 0) {
  QList<GenerationItem> list;
  for (int i = 0; i < count; ++i) list.append(item(QStringLiteral("g%1").arg(first + i)));
  return list;
}

QImage solid(QColor color, QSize size = {64, 48}) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

// Keys typed into the window reach this widget unless something takes them first. No text
// field, so the panel's own key handling does not stand aside for it.
class KeyProbe : public QWidget {
 public:
  explicit KeyProbe(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
  QList<int> keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override { keys.append(event->key()); }
};

// A signed-in user's history made by the backend's "generateImage", listened to by the shared
// history service, and a 390 × 550 panel-sized window the screens are shown in.
struct PanelFixture : GenerationFixture {
  QWidget window;
  KeyProbe* probe = nullptr;
  QPointer<FloatingHistoryDetailView> detail;
  QPointer<FloatingPreviewView> preview;
  int backs = 0;
  QList<GenerationItem> restored;

  ~PanelFixture() {
    if (auto* panel = platform::PreviewPanel::sharedIfExists()) panel->closePanel();
    delete detail.data();
    delete preview.data();
  }

  bool start() {
    if (!setUp(10000)) return false;
    HistoryService::shared().diskCache().clearDisk();
    HistoryService::shared().startListening(uid);
    window.resize(390, 550);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    probe = new KeyProbe(&window);
    probe->setFixedHeight(0);
    column->addWidget(probe);
    window.show();
    return QTest::qWaitForWindowActive(&window);
  }

  QString generate(int images, const QString& prompt = QStringLiteral("a red fox"),
                   const QList<QImage>& inputs = {}) {
    return generateListed(inputs.isEmpty() ? QStringLiteral("t2i") : QStringLiteral("i2i"), prompt,
                          {{"num_images", images}, {"aspect_ratio", "1:1"}},
                          InputImage::fromPictures(inputs), &window);
  }

  GenerationItem listed(const QString& id) const {
    const auto& list = HistoryService::shared().generations();
    const auto index = generationdetail::indexOf(list, id);
    return index ? list[*index] : item(id);
  }
  bool loadImages(const QString& id) {
    bool done = false;
    HistoryService::shared().loadImagesOnDemand(listed(id), [&] { done = true; });
    return waitUntil([&] { return done; }, 10000);
  }
  void dropImages(const QString& id) {
    waitUntil([&] { return HistoryService::shared().loadedImages().contains(id); });
    HistoryService::shared().removeCachedImages(id);
    HistoryService::shared().diskCache().clearDisk();
  }

  FloatingHistoryDetailView* openDetail(const QString& id) {
    FloatingHistoryDetailView::Actions actions;
    actions.onBack = [this] { ++backs; };
    actions.onRestore = [this](const GenerationItem& g) { restored.append(g); };
    detail = new FloatingHistoryDetailView(env.context(), listed(id), actions, &window);
    showInPanel(detail);
    return detail;
  }

  FloatingPreviewView* openPreview(FloatingPreviewView::Content content, int* index) {
    preview = new FloatingPreviewView(
        env.context(), std::move(content), [index] { return *index; },
        [index](int i) { *index = i; }, [this] { ++backs; }, {}, &window);
    showInPanel(preview);
    return preview;
  }

  void showInPanel(QWidget* screen) {
    window.layout()->addWidget(screen);
    screen->show();
    probe->setFocus();
    // The screen captures the window one turn after it is shown.
    QTest::qWait(0);
    QCoreApplication::processEvents();
  }

  template <typename T = QWidget>
  T* find(QWidget* in, const char* name) const {
    return in->findChild<T*>(QLatin1String(name));
  }
};

// The panel view as its Quick Look sees it: the session's results and the screen flags.
class PanelHost : public FloatingPanelHost {
 public:
  PanelHost(AppContext& ctx, QWidget* window)
      : m_ctx(ctx), m_window(window), m_session(AIModel(), SessionType::floating) {}
  AppContext& context() override { return m_ctx; }
  WorkspaceStore& workspace() override {
    qFatal("the panel's Quick Look does not use the workspace");
    std::abort();
  }
  ModelSession& session() override { return m_session; }
  void presentToast(const QString&, const std::optional<QString>&, bool) override {}
  QWidget* panelWindow() const override { return m_window; }
  bool showHistory() const override { return false; }
  bool showPreview() const override { return preview; }
  void setShowPreview(bool show) override { preview = show; }
  bool isLoadingURLImage() const override { return false; }
  void setLoadingURLImage(bool) override {}
  void openSubscriptionInMainWindow() override {}
  bool preview = true;

 private:
  AppContext& m_ctx;
  QWidget* m_window;
  ModelSession m_session;
};

FloatingPreviewView::Content previewContent(int images) {
  FloatingPreviewView::Content content;
  const QColor colors[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
  for (int i = 0; i < images; ++i) {
    content.images.append(solid(colors[i % 4]));
    content.imageUrls.append(QStringLiteral("http://127.0.0.1/o/%1.png").arg(i));
    content.imageData.append(QByteArray());
  }
  content.inputImages = {solid(Qt::cyan), solid(Qt::magenta)};
  content.prompt = QStringLiteral("a lighthouse at dusk");
  content.model.name = QStringLiteral("Lumen Flash");
  content.model.credits = 3;
  content.generationTime = 12.4;
  return content;
}

}  // namespace

class TestFloatingDetail : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  // ---- the navigator ----

  // loaded: each generation's number of loaded images (-1: not loaded).
  void navigator_data() {
    QTest::addColumn<QList<int>>("loaded");
    QTest::addColumn<int>("startGeneration");
    QTest::addColumn<int>("startImage");
    QTest::addColumn<int>("direction");
    QTest::addColumn<bool>("hasMore");
    QTest::addColumn<int>("generation");
    QTest::addColumn<int>("image");
    QTest::addColumn<QString>("lastViewed");
    QTest::addColumn<bool>("pageRequest");
    const QList<int> three{3, 3, -1};
    QTest::newRow("forward within a generation")
        << three << 0 << 0 << 1 << true << 0 << 1 << "" << false;
    QTest::newRow("last variation to the next generation at 0")
        << three << 0 << 2 << 1 << true << 1 << 0 << "g1" << true;
    QTest::newRow("back into a loaded generation lands on its last variation")
        << three << 1 << 0 << -1 << true << 0 << 2 << "g0" << false;
    QTest::newRow("back into a generation not loaded lands on 0")
        << QList<int>{-1, 2, 3} << 1 << 0 << -1 << true << 0 << 0 << "g0" << false;
    QTest::newRow("forward into a generation not loaded")
        << three << 1 << 2 << 1 << false << 2 << 0 << "g2" << false;
    QTest::newRow("forward at the very end moves nothing")
        << QList<int>{3, 2} << 1 << 1 << 1 << true << 1 << 1 << "" << false;
    QTest::newRow("back at the very start moves nothing")
        << three << 0 << 0 << -1 << true << 0 << 0 << "" << false;
    QTest::newRow("an index past a shrunk list steps from the shown one")
        << three << 0 << 7 << -1 << true << 0 << 1 << "" << false;
  }
  void navigator() {
    QFETCH(QList<int>, loaded);
    QFETCH(int, startGeneration);
    QFETCH(int, startImage);
    QFETCH(int, direction);
    QFETCH(bool, hasMore);
    const QList<GenerationItem> list = listOf(int(loaded.size()));
    FloatingDetailNavigator::ImageMap images;
    for (int i = 0; i < loaded.size(); ++i)
      if (loaded[i] >= 0) images.insert(*list[i].id, QList<QImage>(loaded[i], solid(Qt::gray)));
    FloatingDetailNavigator nav(list[startGeneration], list);
    nav.setCurrentImageIndex(startImage);
    QFETCH(int, generation);
    QFETCH(int, image);
    QFETCH(QString, lastViewed);
    QFETCH(bool, pageRequest);
    // A page is asked for only with 15 or fewer left: pad the list below the ones in play.
    QList<GenerationItem> padded = list;
    const QList<GenerationItem> more = listOf(pageRequest || hasMore ? 12 : 0, 100);
    if (direction > 0 && generation != startGeneration) padded.append(more);
    const int total = int(padded.size());
    const auto step = direction > 0 ? nav.navigateForward(padded, images, hasMore)
                                    : nav.navigateBackward(padded, images);
    QCOMPARE(nav.currentGenerationIndex(), std::optional<int>(generation));
    QCOMPARE(nav.currentImageIndex(), image);
    QCOMPARE(*nav.currentGeneration().id, *padded[generation].id);
    QCOMPARE(nav.lastViewedGenerationId().value_or(QString()), lastViewed);
    QCOMPARE(step.generationChanged, !lastViewed.isEmpty());
    QCOMPARE(step.requestNextPage, pageRequest);
    QVERIFY(total - generation <= 15 || !step.requestNextPage);
  }

  // The page is asked for from the move that leaves 15 or fewer entries, not before.
  void navigatorPagesNearTheEnd_data() {
    QTest::addColumn<int>("listSize");
    QTest::addColumn<bool>("hasMore");
    QTest::addColumn<bool>("pageRequest");
    QTest::newRow("16 left after the move") << 17 << true << false;
    QTest::newRow("15 left after the move") << 16 << true << true;
    QTest::newRow("15 left, nothing more to read") << 16 << false << false;
  }
  void navigatorPagesNearTheEnd() {
    QFETCH(int, listSize);
    QFETCH(bool, hasMore);
    QFETCH(bool, pageRequest);
    const QList<GenerationItem> list = listOf(listSize);
    FloatingDetailNavigator nav(list[0], list);
    QCOMPARE(nav.navigateForward(list, {}, hasMore).requestNextPage, pageRequest);
    QCOMPARE(nav.currentGenerationIndex(), std::optional<int>(1));
  }

  // The detail follows its generation by id, not by position.
  void idTracking_data() {
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("indexBefore");  // -1: not listed
    QTest::addColumn<int>("change");       // FloatingDetailNavigator::ListChange
    QTest::addColumn<int>("indexAfter");
    const int unchanged = int(FloatingDetailNavigator::ListChange::unchanged);
    const int moved = int(FloatingDetailNavigator::ListChange::moved);
    const int gone = int(FloatingDetailNavigator::ListChange::gone);
    QTest::newRow("a new entry at the top")
        << "b" << QStringList{"a", "b", "c"} << QStringList{"n", "a", "b", "c"} << 1 << moved << 2;
    QTest::newRow("another one deleted")
        << "b" << QStringList{"a", "b"} << QStringList{"b"} << 1 << moved << 0;
    QTest::newRow("deleted elsewhere")
        << "b" << QStringList{"a", "b"} << QStringList{"a"} << 1 << gone << -1;
    QTest::newRow("opened while not listed, still not")
        << "x" << QStringList{"a", "b"} << QStringList{"n", "a"} << -1 << unchanged << -1;
    QTest::newRow("opened while not listed, then listed")
        << "x" << QStringList{"a"} << QStringList{"x", "a"} << -1 << moved << 0;
    QTest::newRow("an absent id never matches another absent one")
        << "" << QStringList{"", "a"} << QStringList{"", ""} << -1 << unchanged << -1;
  }
  void idTracking() {
    QFETCH(QString, opened);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(int, indexBefore);
    QFETCH(int, change);
    QFETCH(int, indexAfter);
    const auto toList = [](const QStringList& ids) {
      QList<GenerationItem> list;
      for (const QString& id : ids) list.append(item(id));
      return list;
    };
    GenerationItem openedItem = item(opened);
    openedItem.prompt = QStringLiteral("the opened one");
    FloatingDetailNavigator nav(openedItem, toList(before));
    QCOMPARE(nav.currentGenerationIndex().value_or(-1), indexBefore);
    // Shown is always the opened generation, never another entry at its position.
    QCOMPARE(nav.currentGeneration().id, openedItem.id);
    QCOMPARE(int(nav.followList(toList(after))), change);
    QCOMPARE(nav.currentGenerationIndex().value_or(-1), indexAfter);
    QCOMPARE(nav.currentGeneration().id, openedItem.id);
    if (indexAfter < 0) QVERIFY(!nav.canGoForward(0, int(after.size())));
  }

  // ---- texts ----

  void costText_data() {
    QTest::addColumn<qint64>("credits");
    QTest::addColumn<QString>("text");
    QTest::newRow("free") << qint64(0) << "Free";
    QTest::newRow("one, as every number") << qint64(1) << "1 credits";
    QTest::newRow("twelve") << qint64(12) << "12 credits";
  }
  void costText() {
    QFETCH(qint64, credits);
    QFETCH(QString, text);
    AIModel model;
    model.credits = credits;
    QCOMPARE(floatingpreview::costText(model), text);
  }

  void relativeTimeText_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("a zero interval") << 0.0 << "0 sec. ago";
    QTest::newRow("12.4 s") << 12.4 << "12 sec. ago";
    QTest::newRow("59.9 s") << 59.9 << "59 sec. ago";
    QTest::newRow("a minute") << 60.0 << "1 min. ago";
    QTest::newRow("two hours") << 7300.0 << "2 hr. ago";
    QTest::newRow("one day") << 86400.0 << "1 day ago";
    QTest::newRow("three days") << 3 * 86400.0 + 5 << "3 days ago";
    QTest::newRow("two weeks") << 15 * 86400.0 << "2 wk. ago";
    QTest::newRow("ahead") << -12.0 << "in 12 sec.";
  }
  void relativeTimeText() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    QCOMPARE(floatingpreview::relativeTimeText(now.addMSecs(-qint64(seconds * 1000)), now), text);
  }

  // ---- the Quick Look copies, as the detail and the preview use them ----

  // A pre-cache whose records arrive after the shown generation changed records nothing: Quick
  // Look never shows another generation's picture under this one's index.
  void copiesOfAnEarlierBatchAreDropped() {
    FloatingScreenQuickLook quickLook(FloatingScreenQuickLook::LogStyle::detail, {}, {});
    LogCapture log;
    quickLook.precache({solid(Qt::red, {1024, 1024}), solid(Qt::green, {1024, 1024})}, {});
    quickLook.startBatch();
    // The earlier batch's writer finishes, and whatever it sends back arrives.
    platform::ImageDecoder::workPool()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QVERIFY(!quickLook.copies().cachedCopy(0));
    QVERIFY(!quickLook.copies().cachedCopy(1));
    QVERIFY(quickLook.copies().files().isEmpty());
    QVERIFY(log.startingWith("🚀 Pre-cached ").isEmpty());
    // The new batch records what it wrote, and says so once its writer is done: the records
    // and the line are all posted by then.
    quickLook.precache({solid(Qt::blue)}, {});
    platform::ImageDecoder::workPool()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(log.startingWith("🚀 Pre-cached "),
             QStringList{"🚀 Pre-cached 1 images for Quick Look"});
    const auto copy = quickLook.copies().cachedCopy(0);
    QVERIFY(copy);
    QVERIFY(QFileInfo(*copy).fileName().startsWith("Pictavo_Preview_"));
    QCOMPARE(QImage(*copy).pixelColor(0, 0), QColor(Qt::blue));
  }

  // Ten copies a screen: the eleventh deletes the oldest file, and Quick Look on the index whose
  // copy went writes a new one.
  void theEleventhCopyEvictsTheOldest() {
    FloatingScreenQuickLook quickLook(FloatingScreenQuickLook::LogStyle::detail, {}, {});
    QList<QString> paths;
    for (int key = 0; key < 11; ++key) {
      quickLook.open(key, solid(QColor::fromHsv(key * 30, 200, 200)));
      paths.append(quickLook.copies().files().last());
    }
    QCOMPARE(quickLook.copies().files().size(), QuickLookCopyStore::kMaxCopies);
    QVERIFY(!QFile::exists(paths.first()));
    QVERIFY(QFile::exists(paths.last()));
    QVERIFY(!quickLook.copies().cachedCopy(0));
    LogCapture log;
    quickLook.open(0, solid(Qt::red));
    QVERIFY(log.contains("💾 Quick Look: Cached new URL for image 1"));
    QVERIFY(QFile::exists(*quickLook.copies().cachedCopy(0)));
    // An existing copy is used again, without writing.
    log.clear();
    quickLook.open(10, solid(Qt::red));
    QVERIFY(log.contains("⚡ Quick Look: Using cached URL for image 11"));
    QCOMPARE(quickLook.copies().files().size(), QuickLookCopyStore::kMaxCopies);
    quickLook.copies().removeAll();
  }

  // ---- the detail ----

  // A spinner until the images are in; then the counter, the arrows and the strips.
  // The strip marks its own thumbnails only: another button in its row is neither taken for a
  // thumbnail nor marked.
  void stripMarksOnlyItsThumbnails() {
    FloatingThumbnailStrip strip(FloatingThumbnailStrip::Mode::select,
                                 QStringLiteral("Variations"));
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    strip.setImages({image, image, image}, 0);
    QWidget* row = strip.thumbnail(0)->parentWidget();
    auto* other = new QPushButton(QStringLiteral("other"), row);
    const QList<DetailThumbnail*> found = row->findChildren<DetailThumbnail*>();
    QCOMPARE(found.size(), 3);
    QVERIFY(!found.contains(reinterpret_cast<DetailThumbnail*>(other)));
    strip.setMarked(2);
    for (int i = 0; i < 3; ++i)
      QCOMPARE(dynamic_cast<DetailThumbnail*>(strip.thumbnail(i))->isMarked(), i == 2);
    QCOMPARE(other->text(), QStringLiteral("other"));
  }

  void detailFillsAsImagesArrive() {
    PanelFixture f;
    QVERIFY(f.start());
    const QString id = f.generate(3);
    QVERIFY(!id.isEmpty());
    f.dropImages(id);
    auto* detail = f.openDetail(id);
    auto* area = f.find<FloatingImageArea>(detail, "imageArea");
    QVERIFY(area->spinner()->isVisibleTo(detail));
    QVERIFY(!area->counterView()->isVisibleTo(detail));
    QVERIFY(!area->forwardButton()->isVisibleTo(detail));
    QVERIFY(!f.find(detail, "variationsStrip")->isVisibleTo(detail));
    QVERIFY(f.loadImages(id));
    QVERIFY(waitUntil([&] { return !area->spinner()->isVisibleTo(detail); }));
    QCOMPARE(area->counterView()->accessibleName(), QStringLiteral("1/3"));
    QVERIFY(area->forwardButton()->isVisibleTo(detail));
    auto* variations = f.find<FloatingThumbnailStrip>(detail, "variationsStrip");
    QVERIFY(variations->isVisibleTo(detail));
    QCOMPARE(variations->count(), 3);
    QCOMPARE(variations->title(), QStringLiteral("VARIATIONS"));
    QTest::mouseClick(variations->thumbnail(1), Qt::LeftButton);
    QCOMPARE(area->counterView()->accessibleName(), QStringLiteral("2/3"));
    QCOMPARE(detail->displayedImageIndex(), 1);
  }

  // The displayed variation's bytes, and the log line that says where they came from: the
  // history's bytes at the displayed index (also after the detail's own load brought the images
  // back), none for images published without bytes, none for a generation without an id.
  void currentImageData_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("cached bytes") << "cached";
    QTest::newRow("loaded on demand") << "on demand";
    QTest::newRow("images without bytes") << "no bytes";
    QTest::newRow("no generation id") << "no id";
  }
  void currentImageData() {
    QFETCH(QString, kind);
    PanelFixture f;
    QVERIFY(f.start());
    auto& history = HistoryService::shared();
    if (kind == "no id") {
      // With an empty history list the detail shows the generation it was given.
      QVERIFY(history.generations().isEmpty());
      f.detail = new FloatingHistoryDetailView(f.env.context(), GenerationItem(), {}, &f.window);
      f.showInPanel(f.detail);
      LogCapture log;
      QVERIFY(f.detail->currentImageData().isEmpty());
      QCOMPARE(log.lines(), QStringList{"❌ History Details: No generation ID"});
      return;
    }
    const QString id = f.generate(2);
    QVERIFY(!id.isEmpty());
    // The listing's own load keeps each image's bytes.
    QVERIFY(waitUntil([&] { return history.loadedImageData().value(id).size() == 2; }, 10000));
    if (kind == "no bytes") {
      const QList<QImage> images = history.loadedImages().value(id);
      history.removeCachedImages(id);
      history.cacheImages(images, id);
      QVERIFY(history.loadedImages().contains(id) && !history.loadedImageData().contains(id));
    }
    if (kind == "on demand") f.dropImages(id);
    auto* detail = f.openDetail(id);
    if (kind == "on demand") {
      QVERIFY(f.loadImages(id));
      QCOMPARE(history.loadedImages().value(id).size(), 2);
      for (int i = 0; i < 2; ++i) {
        detail->setCurrentImageIndex(i);
        QVERIFY2(!detail->currentImageData().isEmpty(), qPrintable(QString::number(i)));
      }
    }
    detail->setCurrentImageIndex(1);
    LogCapture log;
    const QByteArray bytes = detail->currentImageData();
    if (kind != "no bytes") {
      QCOMPARE(bytes, history.loadedImageData().value(id).value(1));
      QVERIFY(!bytes.isEmpty());
      QCOMPARE(log.lines(), QStringList{"✅ History Details: Using cached imageData for index 1"});
    } else {
      QVERIFY(bytes.isEmpty());
      QCOMPARE(log.lines(), QStringList{QStringLiteral("❌ History Details: No imageData for %1 - "
                                                       "cache has %2 entries")
                                            .arg(id)
                                            .arg(history.loadedImageData().size())});
    }
    // Each redraw of the image area asks again, and says so again.
    log.clear();
    detail->setCurrentImageIndex(0);
    QCOMPARE(log.startingWith(QStringLiteral("✅ History Details: ")).size() +
                 log.startingWith(QStringLiteral("❌ History Details: ")).size(),
             1);
  }

  // The header's date as the history dialog writes it: no weekday, no seconds, under the C
  // locale too.
  void detailHeaderDate() {
    const QLocale before;
    QLocale::setDefault(QLocale::c());
    const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
    PanelFixture f;
    QVERIFY(f.start());
    const QString id = f.generate(1);
    const QDateTime at(QDate(2026, 12, 16), QTime(11, 1, 34));
    const QString path = "users/" + f.uid + "/generations/" + id;
    QVariantMap data = f.env.backend().store().getDocument(path).data;
    data.insert("generatedAt", backend::timestampValue(at.toUTC()));
    f.env.backend().store().setDocument(path, data);
    QVERIFY(waitUntil([&] { return f.listed(id).generatedAt == at; }));
    auto* detail = f.openDetail(id);
    QCOMPARE(f.find<FloatingScreenHeader>(detail, "header")->text(),
             QStringLiteral("16 December 2026 at 11:01"));
  }

  // "Input Image" for one input URL, "Input Images" for more; hovering one shows it in the image
  // area in place of the variation, and leaving brings the variation back.
  void detailInputs_data() {
    QTest::addColumn<int>("inputs");
    QTest::addColumn<QString>("title");
    QTest::newRow("one input") << 1 << "INPUT IMAGE";
    QTest::newRow("two inputs") << 2 << "INPUT IMAGES";
  }
  void detailInputs() {
    QFETCH(int, inputs);
    QFETCH(QString, title);
    PanelFixture f;
    QVERIFY(f.start());
    QList<QImage> images;
    for (int i = 0; i < inputs; ++i) images.append(solid(i ? Qt::cyan : Qt::magenta, {200, 200}));
    const QString id = f.generate(1, QStringLiteral("edit"), images);
    QVERIFY(!id.isEmpty());
    QVERIFY(f.loadImages(id));
    auto* detail = f.openDetail(id);
    auto* strip = f.find<FloatingThumbnailStrip>(detail, "inputsStrip");
    QVERIFY(strip->isVisibleTo(detail));
    QCOMPARE(strip->title(), title);
    QVERIFY(waitUntil([&] { return strip->count() == inputs; }));
    auto* area = f.find<FloatingImageArea>(detail, "imageArea");
    QVERIFY(!area->content().input);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(strip->thumbnail(inputs - 1), &enter);
    QCOMPARE(detail->hoveredInputImageIndex(), std::optional<int>(inputs - 1));
    QVERIFY(area->content().input);
    QVERIFY(area->inputView()->isVisibleTo(detail));
    QVERIFY(!area->imageView()->isVisibleTo(detail));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(strip->thumbnail(inputs - 1), &leave);
    QVERIFY(!area->content().input);
    QVERIFY(area->imageView()->isVisibleTo(detail));
  }

  // The toast: Fixed 1.7 s, held while the pointer rests on it, 40 pt below the top; Show in
  // Folder reveals the download and closes.
  void detailToast() {
    // Outlives the detail, whose toast holds a timer of it.
    ToastTestClock clock;
    PanelFixture f;
    QVERIFY(f.start());
    const QString id = f.generate(1);
    QVERIFY(f.loadImages(id));
    auto* detail = f.openDetail(id);
    clock.drive(detail->toast());
    detail->copyURL();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             HistoryService::shared().loadedImageUrls().value(id).value(0));
    QVERIFY(detail->toast().isShowing());
    QCOMPARE(detail->toast().message(), QStringLiteral("Copied URL"));
    auto* view = detail->findChild<ToastView*>();
    QCOMPARE(view->restingGeometry().top(), 40);
    // The panel's toast: its firmer outline and 20-point close button.
    QCOMPARE(view->look(), ToastView::Look::Panel);
    QCOMPARE(view->closeButton()->size(), QSize(20, 20));
    clock.advance(std::chrono::milliseconds(1699));
    QVERIFY(detail->toast().isShowing());
    clock.advance(std::chrono::milliseconds(1));
    QVERIFY(!detail->toast().isShowing());

    LogCapture log;
    detail->download();
    waitForFileWrites();
    QVERIFY(detail->toast().isShowing());
    QCOMPARE(detail->toast().message(), QStringLiteral("Downloaded"));
    const QString path = detail->toast().downloadedFilePath().value_or(QString());
    QVERIFY(QFile::exists(path));
    QVERIFY(!log.startingWith("✅ Floating detail image downloaded: ~/").isEmpty() ||
            !log.startingWith("✅ Floating detail image downloaded: ").isEmpty());
    detail->toast().setHovered(true);
    clock.advance(std::chrono::seconds(10));
    QVERIFY(detail->toast().isShowing());
    detail->toast().setHovered(false);
    clock.advance(std::chrono::milliseconds(1700));
    QVERIFY(!detail->toast().isShowing());

    // A second download of the same second never replaces the first file.
    detail->download();
    waitForFileWrites();
    const QString second = detail->toast().downloadedFilePath().value_or(QString());
    QVERIFY(QFile::exists(path) && QFile::exists(second) && second != path);
    QVERIFY(waitUntil([&] { return view->showInFolderButton()->isVisible(); }));
    FakeFileManager fileManager;
    QVERIFY(fileManager.registerOnSessionBus());
    log.clear();
    QTest::mouseClick(view->showInFolderButton(), Qt::LeftButton);
    QVERIFY(!detail->toast().isShowing());
    // The screen may go while its toast fades and the file manager's answer is on its way.
    delete detail;
    QVERIFY(waitUntil([&] { return !fileManager.shown.isEmpty(); }));
    QCOMPARE(fileManager.shown,
             QList<QStringList>{{QUrl::fromLocalFile(second).toString(QUrl::FullyEncoded)}});
    QVERIFY(waitUntil(
        [&] { return log.contains(QStringLiteral("📂 Shown in the file manager: ") + second); }));
    QVERIFY(log.startingWith("⚠️ No file manager showed the file").isEmpty());
    QFile::remove(path);
    QFile::remove(second);
  }

  // Left, Right and Space act only while the window captured on show has the focus, and are
  // taken even when nothing moves; other keys pass to the focused widget.
  void detailKeys() {
    PanelFixture f;
    QVERIFY(f.start());
    const QString older = f.generate(1, "older");
    const QString newer = f.generate(2, "newer");
    QVERIFY(f.loadImages(newer) && f.loadImages(older));
    auto* detail = f.openDetail(newer);
    QSignalSpy changed(detail, &FloatingHistoryDetailView::generationChanged);
    QVERIFY(waitUntil([&] { return QGuiApplication::focusWindow() == f.window.windowHandle(); }));
    QTest::keyClick(f.window.windowHandle(), Qt::Key_Left);  // at the very start: nothing moves
    QCOMPARE(detail->displayedImageIndex(), 0);
    QTest::keyClick(f.window.windowHandle(), Qt::Key_Right);
    QCOMPARE(detail->displayedImageIndex(), 1);
    QVERIFY(changed.isEmpty());
    QVERIFY(!detail->lastViewedGenerationId());
    QTest::keyClick(f.window.windowHandle(), Qt::Key_Right);
    QCOMPARE(*detail->currentGeneration().id, older);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().first().toString(), older);
    QCOMPARE(detail->lastViewedGenerationId(), std::optional<QString>(older));
    QTest::keyClick(f.window.windowHandle(), Qt::Key_Right);  // at the very end: nothing moves
    QCOMPARE(*detail->currentGeneration().id, older);
    QTest::keyClick(f.window.windowHandle(),
                    Qt::Key_Left);  // back into the loaded one: its last variation
    QCOMPARE(*detail->currentGeneration().id, newer);
    QCOMPARE(detail->displayedImageIndex(), 1);
    QTest::keyClick(f.window.windowHandle(), Qt::Key_A);
    QCOMPARE(f.probe->keys, QList<int>{Qt::Key_A});

    // Another window has the focus: keys there pass, and the detail stays where it is.
    QWidget other;
    auto* otherProbe = new KeyProbe(&other);
    other.show();
    QVERIFY(waitUntil([&] {
      other.activateWindow();
      return QGuiApplication::focusWindow() == other.windowHandle();
    }));
    otherProbe->setFocus();
    QTest::keyClick(other.windowHandle(), Qt::Key_Left);
    QTest::keyClick(other.windowHandle(), Qt::Key_Space);
    QCOMPARE(otherProbe->keys, (QList<int>{Qt::Key_Left, Qt::Key_Space}));
    QCOMPARE(detail->displayedImageIndex(), 1);
    QVERIFY(!platform::PreviewPanel::isSharedVisible());

    // Hidden, the detail takes no key at all.
    other.hide();
    QVERIFY(waitUntil([&] {
      f.window.activateWindow();
      return QGuiApplication::focusWindow() == f.window.windowHandle();
    }));
    detail->hide();
    f.probe->keys.clear();
    QTest::keyClick(f.window.windowHandle(), Qt::Key_Right);
    QCOMPARE(f.probe->keys, QList<int>{Qt::Key_Right});
  }

  // Space opens the preview window on the shown variation and, with it open, Left and Right
  // typed inside it step the detail and the window follows; Space inside closes it. A window that
  // another screen opened stays open under the detail's Space.
  void detailQuickLook() {
    PanelFixture f;
    QVERIFY(f.start());
    const QString older = f.generate(1, "older");
    const QString newer = f.generate(2, "newer");
    QVERIFY(f.loadImages(newer) && f.loadImages(older));
    auto* detail = f.openDetail(newer);
    QVERIFY(waitUntil([&] { return QGuiApplication::focusWindow() == f.window.windowHandle(); }));
    // The pre-cache of the shown generation.
    QVERIFY(waitUntil([&] { return detail->quickLook().copies().cachedCount() == 2; }));
    const QString first = *detail->quickLook().copies().cachedCopy(0);
    QTest::keyClick(f.window.windowHandle(), Qt::Key_Space);
    auto* panel = platform::PreviewPanel::sharedIfExists();
    QVERIFY(panel && panel->isVisible());
    QCOMPARE(panel->shownFile(), first);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QVERIFY(panel->controller()->handlePreviewEvent(*panel, right));
    QCOMPARE(detail->displayedImageIndex(), 1);
    QVERIFY(panel->shownFile() != first);
    QVERIFY(panel->controller()->handlePreviewEvent(*panel, right));
    QCOMPARE(*detail->currentGeneration().id, older);
    // The window follows into the next generation once its images are in.
    QVERIFY(waitUntil([&] {
      return QImage(panel->shownFile()).pixelColor(10, 10) ==
             detail->currentImages().value(0).pixelColor(10, 10);
    }));
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    panel->controller()->handlePreviewEvent(*panel, space);
    QVERIFY(!panel->isVisible());

    // Another screen's window stays open.
    QTemporaryDir dir;
    const QString otherFile = dir.filePath("other.png");
    QVERIFY(solid(Qt::black).save(otherFile));
    QuickLookCoordinator other(otherFile);
    other.showPanel();
    QVERIFY(panel->isVisible());
    QVERIFY(waitUntil([&] {
      f.window.activateWindow();
      return QGuiApplication::focusWindow() == f.window.windowHandle();
    }));
    QTest::keyClick(f.window.windowHandle(), Qt::Key_Space);
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->shownFile(), otherFile);
    QCOMPARE(panel->controller(), &other);
    panel->closePanel();
  }

  // The shown generation deleted elsewhere returns to the grid; one arriving at the top moves
  // nothing on screen.
  void detailFollowsItsGeneration() {
    PanelFixture f;
    QVERIFY(f.start());
    const QString shown = f.generate(1, "shown");
    auto* detail = f.openDetail(shown);
    QCOMPARE(detail->currentGenerationIndex(), std::optional<int>(0));
    QVERIFY(!f.generate(1, "newer").isEmpty());
    QCOMPARE(*detail->currentGeneration().id, shown);
    QCOMPARE(detail->currentGenerationIndex(), std::optional<int>(1));
    QCOMPARE(f.backs, 0);
    f.env.backend().store().deleteDocument("users/" + f.uid + "/generations/" + shown);
    QVERIFY(waitUntil([&] { return f.backs == 1; }));
    detail->restore();
    QCOMPARE(f.restored.size(), 1);
    QCOMPARE(*f.restored.first().id, shown);
  }

  // ---- the preview ----

  // The arrows never wrap: at the first result only the right one, at the last only the left.
  void previewArrows_data() {
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("left");
    QTest::addColumn<bool>("right");
    QTest::newRow("one image") << 1 << 0 << false << false;
    QTest::newRow("the first of three") << 3 << 0 << false << true;
    QTest::newRow("the middle") << 3 << 1 << true << true;
    QTest::newRow("the last of three") << 3 << 2 << true << false;
    QTest::newRow("past the end: nothing shown") << 2 << 5 << false << false;
  }
  void previewArrows() {
    QFETCH(int, images);
    QFETCH(int, start);
    QFETCH(bool, left);
    QFETCH(bool, right);
    PanelFixture f;
    QVERIFY(f.start());
    int index = start;
    auto* preview = f.openPreview(previewContent(images), &index);
    auto* area = f.find<FloatingImageArea>(preview, "imageArea");
    QCOMPARE(area->backwardButton()->isVisibleTo(preview), left);
    QCOMPARE(area->forwardButton()->isVisibleTo(preview), right);
    QCOMPARE(area->imageView()->isVisibleTo(preview), start < images);
    preview->showNextImage();
    QCOMPARE(index, right ? start + 1 : start);
    index = start;
    preview->refresh();
    preview->showPreviousImage();
    QCOMPARE(index, left ? start - 1 : start);
    // Space is taken even with nothing to open.
    QVERIFY(waitUntil([&] { return QGuiApplication::focusWindow() == f.window.windowHandle(); }));
    index = start;
    preview->refresh();
    QTest::keyClick(f.window.windowHandle(), Qt::Key_Space);
    QVERIFY(f.probe->keys.isEmpty());
    QCOMPARE(platform::PreviewPanel::isSharedVisible(), start < images);
  }

  // Prompt, model, cost and the time text; the download named by the seconds since 1970, with
  // " (2)" when that name is taken, and handed to the panel.
  void previewDetailsAndDownload() {
    PanelFixture f;
    QVERIFY(f.start());
    int index = 1;
    auto content = previewContent(2);
    content.imageUrls[1] = QStringLiteral("http://127.0.0.1/o/b.JPG?token=abc.png");
    QStringList downloaded;
    f.preview = new FloatingPreviewView(
        f.env.context(), content, [&] { return index; }, [&](int i) { index = i; }, {},
        [&](const QString& path) { downloaded.append(path); }, &f.window);
    auto* preview = f.preview.data();
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    preview->setClock([now] { return now; });
    QCOMPARE(preview->findChild<FloatingScreenHeader*>("header")->text(),
             QStringLiteral("12 sec. ago"));
    QCOMPARE(preview->findChild<QLabel*>("costText")->text(), QStringLiteral("3 credits"));
    QCOMPARE(preview->findChild<QLabel*>("modelName")->text(), QStringLiteral("Lumen Flash"));
    QCOMPARE(preview->findChild<QLabel*>("modelName")->textFormat(), Qt::PlainText);
    preview->downloadCurrentImage();
    waitForFileWrites();
    preview->downloadCurrentImage();
    waitForFileWrites();
    QCOMPARE(downloaded.size(), 2);
    QCOMPARE(QFileInfo(downloaded[0]).fileName(), QStringLiteral("Pictavo_1700000000.JPG"));
    QCOMPARE(QFileInfo(downloaded[1]).fileName(), QStringLiteral("Pictavo_1700000000 (2).JPG"));
    QCOMPARE(QImageReader(downloaded[0]).format(), QByteArray("jpeg"));
    for (const QString& path : downloaded) QFile::remove(path);
    index = 9;
    preview->downloadCurrentImage();
    waitForFileWrites();
    QCOMPARE(downloaded.size(), 2);
  }

  // Quick Look from the preview: Space opens it on the current result; Left and Right inside the
  // window step the panel's index and the window follows, never past either end.
  void previewQuickLook() {
    PanelFixture f;
    QVERIFY(f.start());
    int index = 0;
    auto* preview = f.openPreview(previewContent(2), &index);
    QVERIFY(waitUntil([&] { return preview->quickLook().copies().cachedCount() == 2; }));
    QVERIFY(waitUntil([&] { return QGuiApplication::focusWindow() == f.window.windowHandle(); }));
    QTest::keyClick(f.window.windowHandle(), Qt::Key_Space);
    auto* panel = platform::PreviewPanel::sharedIfExists();
    QVERIFY(panel && panel->isVisible());
    QCOMPARE(panel->shownFile(), *preview->quickLook().copies().cachedCopy(0));
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    panel->controller()->handlePreviewEvent(*panel, left);
    QCOMPARE(index, 0);
    panel->controller()->handlePreviewEvent(*panel, right);
    QCOMPARE(index, 1);
    QCOMPARE(QImage(panel->shownFile()).pixelColor(0, 0), QColor(Qt::green));
    panel->controller()->handlePreviewEvent(*panel, right);
    QCOMPARE(index, 1);
    panel->closePanel();
  }

  // While the preview shows, the panel's own key handling stays installed but passes Space on:
  // one Space opens the preview's Quick Look once, whichever of the two sees it first, and a
  // second closes it.
  void previewSpaceWithThePanelsKeys_data() {
    QTest::addColumn<bool>("panelFirst");
    QTest::newRow("the panel's keys installed before the preview's") << true;
    QTest::newRow("the panel's keys installed after the preview's") << false;
  }
  void previewSpaceWithThePanelsKeys() {
    QFETCH(bool, panelFirst);
    PanelFixture f;
    QVERIFY(f.start());
    PanelHost host(f.env.context(), &f.window);
    QList<GeneratedImageItem> results;
    for (int k = 0; k < 2; ++k) {
      GeneratedImageItem result;
      result.id = QStringLiteral("r%1").arg(k);
      result.image = solid(k ? Qt::green : Qt::red);
      result.url = QStringLiteral("http://127.0.0.1/o/%1.png").arg(k);
      results.append(result);
    }
    host.session().setGeneratedImages(results);
    FloatingPanelQuickLook panelKeys(host);
    if (panelFirst) panelKeys.installKeyboardMonitor();
    int index = 0;
    auto* preview = f.openPreview(previewContent(2), &index);
    if (!panelFirst) panelKeys.installKeyboardMonitor();
    QVERIFY(waitUntil([&] { return QGuiApplication::focusWindow() == f.window.windowHandle(); }));
    LogCapture log;
    QTest::keyClick(f.window.windowHandle(), Qt::Key_Space);
    QCOMPARE(log.startingWith("🟢 Quick Look toggled on at index ").size(), 1);
    auto* panel = platform::PreviewPanel::sharedIfExists();
    QVERIFY(panel && panel->isVisible());
    QCOMPARE(panel->controller(), preview->quickLook().coordinator());
    QVERIFY(!panelKeys.quickLookCoordinator());
    // Back in the panel with the window still up: the next Space closes it, once.
    QVERIFY(waitUntil([&] {
      f.window.activateWindow();
      return QGuiApplication::focusWindow() == f.window.windowHandle();
    }));
    QTest::keyClick(f.window.windowHandle(), Qt::Key_Space);
    QVERIFY(!panel->isVisible());
    QCOMPARE(log.startingWith("🔵 Quick Look toggled off").size(), 1);
    QCOMPARE(log.startingWith("🟢 Quick Look toggled on at index ").size(), 1);
    panelKeys.cleanup();
  }

  // The detail and the preview at the panel's size, in light and dark, the theme switched while
  // they are shown.
  void screensInLightAndDark() {
    PanelFixture f;
    QVERIFY(f.start());
    auto& settings = f.env.context().service<SettingsManager>();
    const QString id =
        f.generate(3, QStringLiteral("a lighthouse on a cliff at dusk, oil painting"),
                   {solid(Qt::darkCyan, {200, 200})});
    QVERIFY(f.loadImages(id));
    auto* detail = f.openDetail(id);
    QVERIFY(themeshots::switchTheme(settings, f.window, false));
    QString failure = themeshots::lightDarkLight(settings, f.window, "floating-detail");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    delete detail;
    int index = 0;
    f.openPreview(previewContent(3), &index);
    failure = themeshots::lightDarkLight(settings, f.window, "floating-preview");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }
};

QTEST_MAIN(TestFloatingDetail)
#include "tst_floating_detail.moc"
