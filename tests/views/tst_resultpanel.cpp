#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>

#include "ThemeShots.h"
#include "platform/FileWriter.h"
#include "platform/Log.h"
#include "services/FalAIService.h"
#include "services/GenerationFixture.h"
#include "services/SettingsManager.h"
#include "support/FileWrites.h"
#include "support/FullDisk.h"
#include "support/TestEnvironment.h"
#include "views/common/BusyIndicator.h"
#include "views/common/StyledLabel.h"
#include "views/generate/GenerationTimeLabel.h"
#include "views/generate/MetalButton.h"
#include "views/generate/OutputPanelContent.h"
#include "views/generate/ResultPreviewView.h"
#include "views/generate/SingleImageView.h"
#include "workspace/ModelSession.h"

namespace {

AIModel exampleModel(std::optional<QStringList> outputs) {
  AIModel m;
  m.id = QStringLiteral("result-model");
  m.name = QStringLiteral("Result Model");
  m.credits = 1;
  if (outputs) {
    AIModel::ModelExample example;
    example.outputImages = *outputs;
    m.example = example;
  }
  return m;
}

QImage picture(const QColor& color, QSize size = QSize(64, 48)) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QPainter p(&image);
  p.setBrush(color.darker(160));
  p.drawEllipse(image.rect().adjusted(8, 8, -8, -8));
  return image;
}

GeneratedImageItem result(int n, bool withImage = true, bool withUrl = true) {
  static const QList<QColor> colors{QColor(0xE4, 0x6A, 0x4C), QColor(0x3B, 0x8E, 0xD0),
                                    QColor(0x5C, 0xB8, 0x5C), QColor(0xB0, 0x5C, 0xD0),
                                    QColor(0xD0, 0xB0, 0x3B)};
  GeneratedImageItem item;
  item.id = QStringLiteral("id-%1").arg(n);
  if (withImage) item.image = picture(colors[n % colors.size()], QSize(256, 192));
  if (withUrl) item.url = QStringLiteral("http://127.0.0.1:9/storage/out/%1.png").arg(n);
  return item;
}

QList<GeneratedImageItem> results(int count) {
  QList<GeneratedImageItem> list;
  for (int i = 0; i < count; ++i) list << result(i);
  return list;
}

// The screen's part: a column as wide as the generate screen's, with every action recorded.
struct Screen {
  QWidget window;
  OutputPanelContent* panel = nullptr;
  QList<int> taps, opened;
  QStringList downloads;
  QList<QPair<QString, bool>> toasts;
  QList<QPair<QString, QString>> fileToasts;

  explicit Screen(ModelSession* session, bool withTapHandler = false) {
    OutputPanelContent::Actions actions;
    if (withTapHandler) actions.onImageTap = [this](int i) { taps << i; };
    actions.onDownloadComplete = [this](const QString& path) { downloads << path; };
    actions.openImageModal = [this](int i) { opened << i; };
    actions.showToast = [this](const QString& m, bool e) { toasts << qMakePair(m, e); };
    actions.showFileToast = [this](const QString& m, const QString& p) {
      fileToasts << qMakePair(m, p);
    };
    panel = new OutputPanelContent(session, actions, &window);
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    window.resize(530, 760);
  }
  bool show() {
    window.show();
    return QTest::qWaitForWindowExposed(&window);
  }
  ResultPreviewView* content() const { return panel->preview()->content(); }
};

// Records where every widget of a window paints, in window coordinates.
class PaintRecorder : public QObject {
 public:
  explicit PaintRecorder(QWidget& window) : m_window(window) {
    for (QWidget* w : window.findChildren<QWidget*>()) w->installEventFilter(this);
  }
  QRegion painted;
  QSet<QObject*> widgets;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* widget = static_cast<QWidget*>(object);
      const QRegion region = static_cast<QPaintEvent*>(event)->region();
      painted += region.translated(widget->mapTo(&m_window, QPoint(0, 0)));
      widgets.insert(object);
    }
    return false;
  }

 private:
  QWidget& m_window;
};

QRect inWindow(const QWidget* widget, const QWidget& window) {
  return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
}

}  // namespace

class TestResultPanel : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    // The fixture gives the test a home of its own, and with it its own Downloads folder.
    QVERIFY2(m_fx.setUp(), qPrintable(m_fx.env.errorText()));
    QApplication::setPalette(SettingsManager::lightPalette());
    m_downloads = platform::downloadsFolder();
    QVERIFY(m_downloads.startsWith(m_fx.env.scratchFolder()));
  }
  void init() {
    QDir(m_downloads).removeRecursively();
    QDir().mkpath(m_downloads);
    SingleImageView::setDragCleanupDelayMs(SingleImageView::kDefaultDragCleanupDelayMs);
  }

  // What the square shows for each state of the session, whether it is framed, and what the
  // buttons allow.
  void states_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("generating");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("error");       // "-" for none
    QTest::addColumn<int>("exampleOutputs");  // -1: no example loading
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("shown");  // tiles or placeholders
    QTest::addColumn<bool>("framed");
    using S = ResultPreviewState;
    QTest::newRow("empty") << 0 << false << false << "-" << -1 << int(S::logo) << 0 << true;
    QTest::newRow("generating") << 0 << true << false << "-" << -1 << int(S::spinner) << 0 << false;
    QTest::newRow("generating wins over failed")
        << 0 << true << true << "x" << -1 << int(S::spinner) << 0 << false;
    QTest::newRow("failed with a message")
        << 0 << false << true << "Out of credits" << -1 << int(S::failed) << 0 << true;
    QTest::newRow("failed without one")
        << 0 << false << true << "-" << -1 << int(S::failed) << 0 << true;
    QTest::newRow("completed, images not loaded")
        << 0 << false << true << FalAIError::imagesNotLoaded().errorDescription() << -1
        << int(S::failed) << 0 << true;
    QTest::newRow("example of three")
        << 0 << false << false << "-" << 3 << int(S::examplePlaceholders) << 3 << true;
    QTest::newRow("example of one")
        << 0 << false << false << "-" << 1 << int(S::spinner) << 0 << true;
    QTest::newRow("example without outputs")
        << 0 << false << false << "-" << 0 << int(S::examplePlaceholders) << 0 << true;
    QTest::newRow("one result") << 1 << false << false << "-" << -1 << int(S::tiles) << 1 << false;
    QTest::newRow("three results")
        << 3 << false << false << "-" << -1 << int(S::tiles) << 3 << false;
    QTest::newRow("five results") << 5 << false << false << "-" << -1 << int(S::tiles) << 4
                                  << false;
    QTest::newRow("results while generating")
        << 2 << true << false << "-" << -1 << int(S::tiles) << 2 << false;
  }
  void states() {
    QFETCH(int, count);
    QFETCH(bool, generating);
    QFETCH(bool, failed);
    QFETCH(QString, error);
    QFETCH(int, exampleOutputs);
    QFETCH(int, state);
    QFETCH(int, shown);
    QFETCH(bool, framed);
    std::optional<QStringList> outputs;
    if (exampleOutputs >= 0) {
      outputs = QStringList();
      for (int i = 0; i < exampleOutputs; ++i) *outputs << QStringLiteral("http://x/%1.png").arg(i);
    }
    ModelSession session(exampleModel(outputs), SessionType::playground, true);
    Screen screen(&session);
    QVERIFY(screen.show());
    // Every state is reached from the empty one, as a run or an example load would.
    session.setGeneratedImages(results(count));
    session.setIsGenerating(generating);
    session.setLastGenerationFailed(failed);
    if (error != QLatin1String("-")) session.setLastGenerationError(error);
    if (exampleOutputs >= 0) session.beginExampleLoad();

    ResultPreviewView* content = screen.content();
    QCOMPARE(int(content->state()), state);
    QCOMPARE(screen.panel->preview()->isFramed(), framed);
    if (state == int(ResultPreviewState::tiles)) QCOMPARE(content->tiles().size(), shown);
    if (state == int(ResultPreviewState::examplePlaceholders))
      QCOMPARE(content->placeholderCount(), shown);
    if (state == int(ResultPreviewState::failed)) {
      QCOMPARE(content->failureMessage(),
               error == QLatin1String("-") ? std::nullopt : std::optional<QString>(error));
      // A completed generation whose images did not arrive is never headed as failed.
      QCOMPARE(content->failureTitle(),
               QByteArray(QTest::currentDataTag()) == "completed, images not loaded"
                   ? QStringLiteral("Generation completed")
                   : QStringLiteral("Generation failed"));
    }
    QCOMPARE(content->spinner() != nullptr, state == int(ResultPreviewState::spinner));
    QCOMPARE(screen.panel->copyURLButton()->isDisabled(), count != 1);
    QCOMPARE(screen.panel->shareButton()->isDisabled(), count == 0);
    QCOMPARE(screen.panel->downloadButton()->isDisabled(), count == 0);
    QCOMPARE(screen.panel->title()->text(), QStringLiteral("Result"));
  }

  // One tile fills the square, two split it, three put one over two, four make a 2 x 2 grid;
  // tiles never overlap and stay inside the square.
  void tileArrangement_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<QRect>>("rects");
    QTest::newRow("1") << 1 << QList<QRect>{{0, 0, 200, 200}};
    QTest::newRow("2") << 2 << QList<QRect>{{0, 0, 96, 200}, {104, 0, 96, 200}};
    QTest::newRow("3") << 3 << QList<QRect>{{0, 0, 200, 96}, {0, 104, 96, 96}, {104, 104, 96, 96}};
    QTest::newRow("4") << 4
                       << QList<QRect>{{0, 0, 96, 96},
                                       {104, 0, 96, 96},
                                       {0, 104, 96, 96},
                                       {104, 104, 96, 96}};
  }
  void tileArrangement() {
    QFETCH(int, count);
    QFETCH(QList<QRect>, rects);
    QCOMPARE(ResultPreviewView::tileRects(200, count), rects);
  }

  // The square's side for a column width, and the default width.
  void previewSide_data() {
    QTest::addColumn<double>("panelWidth");
    QTest::addColumn<double>("side");
    // 95 % of the width while that fits between the side margins.
    QTest::newRow("wide column") << 1200.0 << 500.0;
    QTest::newRow("530") << 530.0 << 474.0;
    QTest::newRow("300") << 300.0 << 244.0;
  }
  void previewSide() {
    QFETCH(double, panelWidth);
    QFETCH(double, side);
    QCOMPARE(OutputPanelContent::previewSide(panelWidth), side);
    ModelSession session(exampleModel({}), SessionType::playground, true);
    Screen screen(&session);
    QCOMPARE(screen.panel->panelWidth(), OutputPanelContent::kDefaultPanelWidth);
    screen.panel->setPanelWidth(panelWidth);
    QCOMPARE(screen.panel->preview()->side(), int(side));
  }

  // In the narrowest column the three buttons wrap rather than run past its edge or overlap.
  void narrowColumnWrapsButtons() {
    ModelSession session(exampleModel({}), SessionType::playground, true);
    session.setGeneratedImages(results(1));
    Screen screen(&session);
    screen.window.resize(300, 760);
    screen.panel->setPanelWidth(300);
    QVERIFY(screen.show());
    QVERIFY(waitUntil([&] { return screen.panel->downloadButton()->isVisible(); }));
    QCoreApplication::processEvents();
    QList<QRect> placed;
    for (MetalButton* b : {screen.panel->copyURLButton(), screen.panel->shareButton(),
                           screen.panel->downloadButton()}) {
      const QRect r = inWindow(b, screen.window);
      QVERIFY2(r.right() < 300 - 27, qPrintable(b->title()));
      QCOMPARE(r.size(), b->sizeHint());
      for (const QRect& other : placed) QVERIFY(!r.intersects(other));
      placed << r;
    }
    QVERIFY(inWindow(screen.panel->preview(), screen.window).right() < 300 - 27);
  }

  // The time text: none at 0, one decimal otherwise.
  void timeText_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");  // empty: hidden
    QTest::newRow("zero") << 0.0 << QString();
    QTest::newRow("0.04") << 0.04 << QStringLiteral("0.0 sec");
    QTest::newRow("12.34") << 12.34 << QStringLiteral("12.3 sec");
    QTest::newRow("rounding up") << 9.96 << QStringLiteral("10.0 sec");
  }
  void timeText() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    ModelSession session(exampleModel({}), SessionType::playground, true);
    Screen screen(&session);
    QVERIFY(screen.show());
    session.setGenerationTime(seconds);
    QCOMPARE(screen.panel->timeLabel()->isVisible(), !text.isEmpty());
    if (!text.isEmpty()) QCOMPARE(screen.panel->timeLabel()->text(), text);
  }

  // During a run the clock ticks ten times a second: each tick repaints the time text and
  // nothing else of the column (the spinner turns on its own).
  void timeTickRepaintsOnlyItself() {
    ModelSession session(exampleModel({}), SessionType::playground, true);
    Screen screen(&session);
    session.setIsGenerating(true);
    session.setGenerationTime(0.1);
    QVERIFY(screen.show());
    QVERIFY(waitUntil([&] { return screen.panel->timeLabel()->isVisible(); }));
    QCoreApplication::processEvents();
    GenerationTimeLabel* label = screen.panel->timeLabel();
    PaintRecorder recorder(screen.window);
    for (int tick = 2; tick <= 12; ++tick) {
      session.setGenerationTime(tick / 10.0);
      QVERIFY(waitUntil([&] { return recorder.widgets.contains(label); }));
      recorder.widgets.remove(label);
    }
    QCOMPARE(label->text(), QStringLiteral("1.2 sec"));
    QRegion allowed = inWindow(label, screen.window);
    allowed += inWindow(screen.content()->spinner(), screen.window);
    QVERIFY2((recorder.painted - allowed).isEmpty(), "the tick repainted more than its label");
  }

  // A tab switch between two sessions of the same arrangement keeps the tiles and shows the
  // other session's results in them.
  void sessionSwitchKeepsTiles() {
    ModelSession first(exampleModel({}), SessionType::playground, true);
    ModelSession second(exampleModel({}), SessionType::playground, true);
    first.setGeneratedImages(results(4));
    QList<GeneratedImageItem> others = results(5).mid(1);
    second.setGeneratedImages(others);
    second.setGenerationTime(3.24);
    Screen screen(&first);
    QVERIFY(screen.show());
    const QList<SingleImageView*> tiles = screen.content()->tiles();
    QList<QPointer<SingleImageView>> guarded(tiles.begin(), tiles.end());
    screen.panel->setSession(&second);
    QCOMPARE(screen.content()->tiles(), tiles);
    for (int i = 0; i < 4; ++i) QCOMPARE(tiles[i]->item(), others[i]);
    QCOMPARE(screen.panel->timeLabel()->text(), QStringLiteral("3.2 sec"));
    QVERIFY(!screen.panel->timeLabel()->isHidden());
    // A session that goes away leaves the empty column.
    {
      ModelSession gone(exampleModel({}), SessionType::playground, true);
      gone.setGeneratedImages(results(1));
      screen.panel->setSession(&gone);
    }
    QCOMPARE(screen.panel->session(), nullptr);
    QCOMPARE(screen.content()->state(), ResultPreviewState::logo);
    QVERIFY(screen.panel->downloadButton()->isDisabled());
  }

  // A click on a tile opens the modal at its index, but only once its image is there; a
  // screen's own tap handler replaces the opener.
  void tileClickOpensModal() {
    ModelSession session(exampleModel({}), SessionType::playground, true);
    QList<GeneratedImageItem> items = results(5);
    items[1].image.reset();
    items[1].isLoading = true;
    session.setGeneratedImages(items);
    Screen screen(&session);
    QVERIFY(screen.show());
    pictavo::LogCapture log;
    const QList<SingleImageView*> tiles = screen.content()->tiles();
    QTest::mouseClick(tiles[3], Qt::LeftButton, {}, QPoint(10, tiles[3]->height() - 10));
    QTest::mouseClick(tiles[1], Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(screen.opened, QList<int>{3});
    QVERIFY(log.contains(QStringLiteral("⚠️ Image not loaded yet at index 1")));

    Screen tapping(&session, true);
    QVERIFY(tapping.show());
    const SingleImageView* tile = tapping.content()->tiles().at(2);
    QTest::mouseClick(const_cast<SingleImageView*>(tile), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(tapping.taps, QList<int>{2});
    QVERIFY(tapping.opened.isEmpty());
  }

  // Copy URL puts the one result's address on the clipboard and confirms it; without an
  // address it only logs.
  void copyURL_data() {
    QTest::addColumn<bool>("withUrl");
    QTest::newRow("with an address") << true;
    QTest::newRow("without one") << false;
  }
  void copyURL() {
    QFETCH(bool, withUrl);
    ModelSession session(exampleModel({}), SessionType::playground, true);
    session.setGeneratedImages({result(0, true, withUrl)});
    Screen screen(&session);
    QVERIFY(screen.show());
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    pictavo::LogCapture log;
    QVERIFY(!screen.panel->copyURLButton()->isDisabled());
    QTest::mouseClick(screen.panel->copyURLButton(), Qt::LeftButton);
    if (withUrl) {
      QCOMPARE(QGuiApplication::clipboard()->text(), *result(0).url);
      QCOMPARE(screen.toasts, (QList<QPair<QString, bool>>{{QStringLiteral("Copied URL"), false}}));
      QVERIFY(log.contains(QStringLiteral("✅ URL copied to clipboard")));
    } else {
      QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
      QVERIFY(screen.toasts.isEmpty());
      QVERIFY(log.contains(QStringLiteral("❌ No URLs to copy")));
    }
  }

  // Screenshots of the column's states in light and dark, the theme switched while shown.
  void screenshots_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QStringLiteral("empty");
    QTest::newRow("generating") << QStringLiteral("generating");
    QTest::newRow("four results") << QStringLiteral("four-results");
    QTest::newRow("failed") << QStringLiteral("failed");
    QTest::newRow("not loaded") << QStringLiteral("not-loaded");
  }
  void screenshots() {
    QFETCH(QString, name);
    ModelSession session(exampleModel({}), SessionType::playground, true);
    if (name == QLatin1String("four-results")) {
      session.setGeneratedImages(results(4));
      session.setGenerationTime(8.46);
    } else if (name == QLatin1String("failed")) {
      session.setLastGenerationFailed(true);
      session.setLastGenerationError(QStringLiteral(
          "The model could not finish this picture because the service was busy for too long. "
          "Please try again in a few minutes, or pick another model."));
      session.setGenerationTime(2.04);
    } else if (name == QLatin1String("not-loaded")) {
      session.setLastGenerationFailed(true);
      session.setLastGenerationError(FalAIError::imagesNotLoaded().errorDescription());
      session.setGenerationTime(3.1);
    }
    Screen screen(&session);
    screen.window.setPalette(QPalette());
    QVERIFY(screen.show());
    if (name == QLatin1String("generating")) {
      session.setIsGenerating(true);
      session.setGenerationTime(1.5);
      // A turning spinner never settles: its hide event stops it where it stands, shown.
      QHideEvent still;
      QCoreApplication::sendEvent(screen.content()->spinner(), &still);
    }
    if (name == QLatin1String("four-results")) {
      // The first tile hovered, with its download button.
      SingleImageView* tile = screen.content()->tiles().first();
      QTest::mouseMove(tile, tile->rect().center());
      QVERIFY(waitUntil([&] { return tile->downloadButtonOpacity() == 1.0; }));
    }
    auto& settings = m_fx.env.context().service<SettingsManager>();
    const QString fault =
        themeshots::lightDarkLight(settings, screen.window, QStringLiteral("result-") + name);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
  }

  // The hover download of a tile: the button shows only while the pointer is on a tile with
  // an image, and a click on it saves the result into Downloads and reports the file.
  void tileHoverDownload() {
    ModelSession session(exampleModel({}), SessionType::playground, true);
    QList<GeneratedImageItem> items{result(0), result(1, false)};
    items[1].isLoading = true;
    session.setGeneratedImages(items);
    Screen screen(&session);
    QVERIFY(screen.show());
    SingleImageView* loading = screen.content()->tiles().at(1);
    QTest::mouseMove(loading, loading->rect().center());
    QVERIFY(!loading->isHovered());

    SingleImageView* tile = screen.content()->tiles().at(0);
    QTest::mouseMove(tile, tile->rect().center());
    QVERIFY(waitUntil([&] { return tile->isHovered(); }));
    // On the picture, not on the letterbox beside it.
    QVERIFY(tile->imageRect().contains(QRectF(tile->downloadButtonRect())));
    pictavo::LogCapture log;
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->downloadButtonRect().center());
    waitForFileWrites();
    QCOMPARE(screen.downloads.size(), 1);
    const QFileInfo saved(screen.downloads.first());
    QCOMPARE(saved.absolutePath(), QDir(m_downloads).absolutePath());
    QVERIFY(saved.fileName().startsWith(QStringLiteral("Pictavo_")));
    QVERIFY(saved.size() > 0);
    QCOMPARE(QImage(saved.filePath()).size(), items[0].image->size());
    QVERIFY(screen.opened.isEmpty());  // the button is not a click on the tile
    QVERIFY(!log.startingWith(QStringLiteral("✅ Image downloaded: ~/")).isEmpty());
  }

  // A tile's picture is scaled smoothly off the window's thread to the size it shows at: when
  // its image arrives, after a resize, and never from an image that was replaced meanwhile.
  void tilePreparedPicture_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("image arrives") << QStringLiteral("arrive");
    QTest::newRow("tile resized") << QStringLiteral("resize");
    QTest::newRow("image replaced while scaling") << QStringLiteral("replace");
  }
  void tilePreparedPicture() {
    QFETCH(QString, change);
    GeneratedImageItem loading = result(0);
    loading.isLoading = true;
    SingleImageView tile(loading, 0, {}, {});
    tile.resize(300, 300);
    tile.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tile));
    QVERIFY(tile.preparedImage().isNull());

    const QColor blue(0x10, 0x40, 0xE0), red(0xE0, 0x20, 0x10);
    GeneratedImageItem shown = result(0);
    shown.image = picture(blue, QSize(1024, 1024));
    tile.setItem(shown, 0);
    if (change == QLatin1String("replace")) {
      shown.image = picture(red, QSize(1024, 1024));
      tile.setItem(shown, 0);
    }
    const auto fitted = [&] {
      return (tile.imageRect().size() * tile.devicePixelRatioF()).toSize();
    };
    QTRY_COMPARE(tile.preparedImage().size(), fitted());
    if (change == QLatin1String("resize")) {
      tile.resize(200, 260);
      QTRY_COMPARE(tile.preparedImage().size(), fitted());
      QCOMPARE(fitted(), QSize(200, 200) * tile.devicePixelRatioF());
    }
    const QColor expected = change == QLatin1String("replace") ? red : blue;
    // Near a corner of the picture, past its rounding and outside its drawn ellipse: the image's
    // own fill.
    QCOMPARE(tile.preparedImage().pixelColor(10, 10), expected);
  }

  // Dragging a tile out writes a PNG copy in the private temporary folder (never Downloads),
  // offers it as a file with the image, keeps it while the drag lasts and removes it a while
  // after the exchange is over.
  void dragOut() {
    ModelSession session(exampleModel({}), SessionType::playground, true);
    session.setGeneratedImages({result(0)});
    Screen screen(&session);
    QVERIFY(screen.show());
    SingleImageView::setDragCleanupDelayMs(20);
    SingleImageView* tile = screen.content()->tiles().at(0);
    QString copy;
    bool presentAtEnd = false;
    connect(tile, &SingleImageView::dragFinished, this, [&](const QString& path) {
      copy = path;
      presentAtEnd = QFileInfo(path).size() > 0;
    });
    pictavo::LogCapture log;
    const QPoint start = tile->rect().center();
    QTest::mousePress(tile, Qt::LeftButton, {}, start);
    QTest::mouseMove(tile, start + QPoint(40, 40));
    QVERIFY(waitUntil([&] { return !copy.isEmpty(); }));
    QVERIFY(presentAtEnd);
    QVERIFY(QFileInfo(copy).fileName().startsWith(QStringLiteral("Pictavo_")));
    QVERIFY(QFileInfo(copy).fileName().endsWith(QStringLiteral(".png")));
    QVERIFY(!copy.startsWith(m_downloads));
    QCOMPARE(entriesOf(m_downloads), QStringList());
    QVERIFY(
        log.contains(QStringLiteral("🎯 Result image drag started: ") + QFileInfo(copy).fileName()));
    // The delay counts from when Qt deletes the drag, later, as an event loop does.
    QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(copy); }, 5000));
    QTest::mouseRelease(tile, Qt::LeftButton, {}, start + QPoint(40, 40));
    QVERIFY(screen.opened.isEmpty());  // a drag is not a click
  }

  // The Download action: one file, or a dated folder of files numbered by each result's
  // position; a Download that writes nothing raises no toast and leaves nothing behind.
  void download_data() {
    QTest::addColumn<QList<GeneratedImageItem>>("items");
    QTest::addColumn<bool>("writesFail");
    QTest::addColumn<QString>("toast");        // empty: none
    QTest::addColumn<QStringList>("written");  // in the folder, or the single file's suffix
    QTest::newRow("one") << QList<GeneratedImageItem>{result(0)} << false
                         << QStringLiteral("Downloaded") << QStringList{".png"};
    QList<GeneratedImageItem> three = results(3);
    three[1].url.reset();
    QTest::newRow("three, the second without an address")
        << three << false << QStringLiteral("2 images downloaded") << QStringList{"1.png", "3.png"};
    QTest::newRow("several, none with an address")
        << QList<GeneratedImageItem>{result(0, true, false), result(1, true, false)} << false
        << QString() << QStringList();
    QTest::newRow("several, nothing writable") << results(2) << true << QString() << QStringList();
    QTest::newRow("one, nothing writable") << results(1) << true << QString() << QStringList();
  }
  void download() {
    QFETCH(QList<GeneratedImageItem>, items);
    QFETCH(bool, writesFail);
    QFETCH(QString, toast);
    QFETCH(QStringList, written);
    ModelSession session(exampleModel({}), SessionType::playground, true);
    session.setGeneratedImages(items);
    Screen screen(&session);
    QVERIFY(screen.show());
    std::optional<InjectedWriteFailure> failure;
    if (writesFail) failure.emplace([](const QString&) { return true; });
    pictavo::LogCapture log;
    QTest::mouseClick(screen.panel->downloadButton(), Qt::LeftButton);
    waitForFileWrites();
    failure.reset();
    QVERIFY(screen.toasts.isEmpty());
    QVERIFY(screen.downloads.isEmpty());
    if (toast.isEmpty()) {
      QVERIFY(screen.fileToasts.isEmpty());
      QCOMPARE(entriesOf(m_downloads), QStringList());
      QVERIFY2(!log.startingWith(QStringLiteral("❌")).isEmpty(),
               "a Download that wrote nothing "
               "says why");
      return;
    }
    QCOMPARE(screen.fileToasts.size(), 1);
    QCOMPARE(screen.fileToasts.first().first, toast);
    const QString path = screen.fileToasts.first().second;
    QCOMPARE(QFileInfo(path).absolutePath(), QDir(m_downloads).absolutePath());
    if (items.size() == 1) {
      QVERIFY(QFileInfo(path).isFile());
      QVERIFY(path.endsWith(written.first()));
    } else {
      QCOMPARE(entriesOf(path), written);
    }
  }

  // Results of a real generation on the local backend, fetched from its loopback server as a
  // run fills the session: four tiles with their pictures, and a Download of all four.
  void generatedResults() {
    ModelSession session(exampleModel({}), SessionType::playground, true);
    Screen screen(&session);
    QVERIFY(screen.show());
    std::optional<GenerationListenerResult> outcome;
    bool done = false;
    FalAIService::shared().generateImage(
        QStringLiteral("t2i"), QStringLiteral("four petals"), {{"num_images", 4}}, {}, &session,
        [&](const std::optional<GenerationListenerResult>& r, const std::optional<FalAIError>&) {
          outcome = r;
          done = true;
        });
    QVERIFY(waitUntil([&] { return done; }, 20000));
    QVERIFY(outcome);
    QCOMPARE(outcome->images.size(), 4);
    QList<GeneratedImageItem> items;
    for (const GeneratedImage& image : outcome->images)
      items << GeneratedImageItem{QUuid::createUuid().toString(QUuid::WithoutBraces), image.image,
                                  image.url, false, image.imageData};
    session.setGeneratedImages(items);
    const QList<SingleImageView*> tiles = screen.content()->tiles();
    QCOMPARE(tiles.size(), 4);
    for (SingleImageView* tile : tiles) {
      QVERIFY(!tile->imageRect().isEmpty());
      QVERIFY(tile->rect().contains(tile->imageRect().toRect()));
    }
    QVERIFY(screen.panel->copyURLButton()->isDisabled());
    QTest::mouseClick(screen.panel->downloadButton(), Qt::LeftButton);
    waitForFileWrites();
    QCOMPARE(screen.fileToasts.size(), 1);
    QCOMPARE(screen.fileToasts.first().first, QStringLiteral("4 images downloaded"));
    const QStringList files = entriesOf(screen.fileToasts.first().second);
    QCOMPARE(files.size(), 4);
    for (int i = 0; i < 4; ++i) QVERIFY(files[i].startsWith(QString::number(i + 1) + '.'));
  }

 private:
  static QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
  }

  GenerationFixture m_fx;
  QString m_downloads;
};

QTEST_MAIN(TestResultPanel)
#include "tst_resultpanel.moc"
