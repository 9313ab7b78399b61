/*
 * Tests the panel in which a user chooses an image model: its filter and column rules, the badges
 * and thumbnails on its cards, and what a click does to the active tab. Plain rules are called
 * directly with data rows; the other tests build a TestEnvironment, write a catalog with
 * setCatalog and open a Picker on it, in that order, because the Picker waits for a session to
 * become active. The catalog reaches the grid through WorkspaceStore, and a chosen card changes
 * the active ModelSession. Tests that load pictures use a local ImageServer and first empty the
 * shared ExampleImageCache.
 */
#include <QScrollBar>
#include <QtTest>

#include "PickerFixture.h"
#include "views/generate/GenerateColors.h"
#include "views/generate/GlassmorphicModelCard.h"
#include "views/generate/ModelPickerButtons.h"
#include "views/generate/ModelPickerGrid.h"
#include "views/generate/ModelPickerOverlay.h"
#include "views/generate/ModelPickerRules.h"
#include "views/generate/ModelThumbnailView.h"
#include "workspace/ExampleImageCache.h"
#include "workspace/WorkspaceFixture.h"
#include "workspace/WorkspaceStore.h"

using namespace pickerfixture;
using ImageSubtype = ModelPickerRules::ImageSubtype;

// Lets the enum travel through QVariant, which the test data columns need; the macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(ImageSubtype)

namespace {

// The default category is the one the picker lets through, so a test names another only to have
// the model left out. The thumbnail address stays empty until a test sets it.
AIModel model(const QString& id, const QStringList& type, const QString& category = "image") {
  AIModel m;
  m.id = id;
  m.name = id.toUpper();
  m.provider = "fal";
  m.type = type;
  m.category = category;
  return m;
}

// The picker over a workspace whose first tab holds the catalog's first model.
struct Picker {
  // Waits for the active session before building the overlay, so the panel opens with a selected
  // model. The default width of 570 is the narrowest that gives three columns.
  explicit Picker(TestEnvironment& env, int width = 570, int height = 700) : store(env.context()) {
    waitUntil([&] { return store.activeSession() != nullptr; });
    overlay = new ModelPickerOverlay(store, &window);
    window.resize(width, height);
    overlay->setGeometry(0, 0, width, height);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
  }
  ModelPickerGrid* grid() const { return overlay->grid(); }
  // A card's centre in the grid's viewport.
  QPoint cardCentre(int row) const { return grid()->cardRect(row).center(); }
  // Card rectangles are in viewport coordinates and a scroll area takes its mouse events there, so
  // the click goes to the viewport and not to the grid.
  void clickCard(int row) {
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, cardCentre(row));
  }
  // Where a card's thumbnail is drawn, in the overlay.
  QPoint thumbnailCentre(int row) const {
    // Mapped from the viewport to the overlay because the colours are read from a grab of the
    // whole overlay.
    const QRectF card = grid()->cardRect(row);
    return grid()->viewport()->mapTo(overlay,
                                     GlassmorphicModelCard::thumbnailRect(card).center().toPoint());
  }

  // Members are destroyed in reverse order: the window goes first and deletes the overlay, its
  // child, while the store the overlay refers to still exists. Keep the store declared above the
  // window.
  WorkspaceStore store;
  QWidget window;
  ModelPickerOverlay* overlay = nullptr;
};

// The cache is one object for the whole process, so pictures from an earlier test would still be
// there. Both its memory and its disk part are emptied.
ExampleImageCache& freshCache() {
  ExampleImageCache& cache = ExampleImageCache::shared();
  cache.clearMemory();
  cache.clearDisk();
  return cache;
}

}  // namespace

// In tests that use a TestEnvironment it is declared ahead of the stores, servers and windows, so
// it is destroyed after them.
class ModelPickerTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void filteredModels_data() {
    QTest::addColumn<ImageSubtype>("subtype");
    QTest::addColumn<QStringList>("expected");
    // With no chip chosen only the category counts, so "cased" and the typeless "none" are listed
    // too. "cased" drops out under text to image because of its capitals, and "both" appears under
    // either chip.
    QTest::newRow("all") << ImageSubtype::all << QStringList{"t2i", "both", "cased", "i2i", "none"};
    QTest::newRow("text to image") << ImageSubtype::textToImage << QStringList{"t2i", "both"};
    QTest::newRow("image to image") << ImageSubtype::imageToImage << QStringList{"both", "i2i"};
  }
  // Only the category "image" exactly; chips match type entries exactly; catalog order kept.
  void filteredModels() {
    QFETCH(ImageSubtype, subtype);
    QFETCH(QStringList, expected);
    const QList<AIModel> available = {
        model("t2i", {"text-to-image"}),
        model("video", {"text-to-video"}, "video"),
        model("both", {"text-to-image", "image-to-image"}),
        model("capital", {"text-to-image"}, "Image"),
        model("cased", {"Text-To-Image"}),
        model("i2i", {"image-to-image"}),
        model("none", {}),
    };
    QCOMPARE(ids(ModelPickerRules::filteredModels(available, subtype)), expected);
  }

  // Badges, unlike the filter chips, ignore case: "IMAGE-TO-VIDEO" still gets its title and
  // colour. An entry that is not known becomes its own title, in gray, and an empty one gives an
  // empty title.
  void badges_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QColor>("light");
    // These are the light variants; the test compares only that half of each badge colour. The two
    // video types share orange and the two 3D types share pink.
    const QColor blue(0x007AFF), purple(0xAF52DE), orange(0xFF9500), pink(0xFF2D55),
        green(0x28CD41), gray(0x8E8E93);
    QTest::newRow("text-to-image") << "text-to-image"
                                   << "Text to Image" << blue;
    QTest::newRow("other case") << "Text-To-Image"
                                << "Text to Image" << blue;
    QTest::newRow("image-to-image") << "image-to-image"
                                    << "Image to Image" << purple;
    QTest::newRow("text-to-video") << "text-to-video"
                                   << "Text to Video" << orange;
    QTest::newRow("image-to-video") << "IMAGE-TO-VIDEO"
                                    << "Image to Video" << orange;
    QTest::newRow("text-to-3d") << "text-to-3d"
                                << "Text to 3D" << pink;
    QTest::newRow("image-to-3d") << "image-to-3d"
                                 << "Image to 3D" << pink;
    QTest::newRow("text-to-audio") << "text-to-audio"
                                   << "Text to Audio" << green;
    QTest::newRow("unknown keeps its case") << "Upscale-X"
                                            << "Upscale-X" << gray;
    QTest::newRow("empty") << ""
                           << "" << gray;
  }
  void badges() {
    QFETCH(QString, entry);
    QFETCH(QString, title);
    QFETCH(QColor, light);
    QCOMPARE(GlassmorphicModelCard::badgeTitle(entry), title);
    QCOMPARE(GlassmorphicModelCard::badgeColor(entry).light, light);
  }

  // Badges in type order; one that does not fit the card is elided, never cut.
  void badgeRow() {
    // The 142 is what a card 170 wide leaves between margins of 14 on either side. Starting at x =
    // 14, a badge may therefore reach 156 and no further.
    const auto two = GlassmorphicModelCard::layoutBadges({"text-to-image", "image-to-image"},
                                                         QPointF(14, 0), 142);
    QVERIFY(!two.isEmpty());
    QCOMPARE(two.first().text, QString("Text to Image"));
    QCOMPARE(two.first().color, generatecolors::systemColor(generatecolors::SystemColor::blue));
    // How many badges fit depends on the width of the text in the font at hand, so the second one
    // is checked only if it was laid out.
    if (two.size() == 2) QCOMPARE(two[1].color, generatecolors::systemColor(generatecolors::SystemColor::purple));
    for (const auto& badge : two) QVERIFY(badge.rect.right() <= 14 + 142);
    const auto many = GlassmorphicModelCard::layoutBadges(
        {"text-to-image", "image-to-image", "text-to-3d", "text-to-audio"}, QPointF(0, 0), 142);
    for (const auto& badge : many) QVERIFY(badge.rect.right() <= 142);
    QVERIFY(GlassmorphicModelCard::layoutBadges({}, QPointF(0, 0), 142).isEmpty());
  }

  // The widths sit on both sides of the steps. With 16 at each edge, cards 170 wide and gaps of
  // 14, n columns need 184n + 18: 386 for two, 570 for three, 754 for four and 938 for five. At
  // 569 the third column is one pixel short, and below 386 the count stays at two.
  void columns_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::newRow("300 still two") << 300 << 2;
    QTest::newRow("385") << 385 << 2;
    QTest::newRow("386") << 386 << 2;
    QTest::newRow("569") << 569 << 2;
    QTest::newRow("570") << 570 << 3;
    QTest::newRow("754") << 754 << 4;
    QTest::newRow("938") << 938 << 5;
  }
  // The rule, and the grid that the picker lays out at that width: cards 170 wide, 14 apart,
  // 16 from the area's left edge.
  void columns() {
    QFETCH(int, width);
    QFETCH(int, columns);
    QCOMPARE(ModelPickerRules::columnCount(width), columns);

    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QList<Entry> entries;
    // Twelve cards are more than two full rows at the widest case of five columns, so the checks
    // on the start of the second row have a card to look at.
    for (int i = 0; i < 12; ++i) entries.append(Entry{QString("m%1").arg(i)});
    QVERIFY(setCatalog(env, entries));
    Picker picker(env, width, 900);
    QCOMPARE(picker.overlay->columnCount(), columns);
    ModelPickerGrid* grid = picker.grid();
    // The grid may fill after the window is shown, so the row count is polled before card
    // rectangles are read.
    QTRY_COMPARE(grid->model()->rowCount(), 12);
    const QRect first = grid->cardRect(0);
    QCOMPARE(first.width(), 170);
    QCOMPARE(grid->viewport()->mapTo(picker.overlay, first.topLeft()).x(), 16);
    for (int i = 1; i < columns; ++i) {
      QCOMPARE(grid->cardRect(i).top(), first.top());
      // QRect::right() is the last pixel inside the rectangle, hence the extra 1: with cards
      // starting at 16 and 200, the first ends at 185 and 200 - 185 - 1 = 14.
      QCOMPARE(grid->cardRect(i).left() - grid->cardRect(i - 1).right() - 1, 14);
    }
    // Card number "columns", counted from 0, is the first that no longer fits in the top row, so
    // it must start below card 0.
    QCOMPARE(grid->cardRect(columns).left(), first.left());
    QCOMPARE(grid->cardRect(columns).top() - first.bottom() - 1, 14);
  }

  void thumbnailRadius_data() {
    QTest::addColumn<qreal>("size");
    QTest::addColumn<double>("given");  // negative: none
    QTest::addColumn<qreal>("radius");
    // Without a given radius the size decides: up to 50 it is 6, from 51 it is 14. A given radius
    // wins over the size, as the header row shows with 52 and 10.
    QTest::newRow("50 without radius") << 50.0 << -1.0 << 6.0;
    QTest::newRow("51 without radius") << 51.0 << -1.0 << 14.0;
    QTest::newRow("card") << 100.0 << 14.0 << 14.0;
    QTest::newRow("search row") << 40.0 << 6.0 << 6.0;
    QTest::newRow("header") << 52.0 << 10.0 << 10.0;
  }
  void thumbnailRadius() {
    QFETCH(qreal, size);
    QFETCH(double, given);
    QFETCH(qreal, radius);
    // A negative number in the row stands for no radius and becomes an empty optional here.
    const std::optional<qreal> optional = given < 0 ? std::nullopt : std::optional<qreal>(given);
    QCOMPARE(ModelThumbnailView::cornerRadius(size, optional), radius);
  }

  // Served: the picture fills the square. Missing, dead or not an address: the gradient stays.
  void thumbnailLoading_data() {
    // The server exists only while the test itself runs, so a row can give just the picture's
    // name; the test turns "@red.png" into the server's full address.
    QTest::addColumn<QString>("address");  // "@name" for the test server's picture
    QTest::addColumn<bool>("loads");
    QTest::newRow("served") << "@red.png" << true;
    QTest::newRow("not found") << "@missing.png" << false;
    // The request itself succeeds with status 200 here; it is the decoding of plain words that
    // fails.
    QTest::newRow("not an image") << "@text.png" << false;
    QTest::newRow("nobody listening") << "http://127.0.0.1:1/red.png" << false;
    QTest::newRow("not an address") << "not a url" << false;
    QTest::newRow("empty") << "" << false;
  }
  void thumbnailLoading() {
    QFETCH(QString, address);
    QFETCH(bool, loads);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    freshCache();
    workspacefixture::ImageServer server(env);
    server.serveImage("red.png", Qt::red);
    server.serve("text.png", "plain words", 200, "text/plain");
    AIModel m = model("thumb", {"text-to-image"});
    m.thumbnailUrl = address.startsWith('@') ? server.url(address.mid(1)) : address;
    QWidget window;
    auto* view = new ModelThumbnailView(m, 100, 14, &window);
    window.resize(120, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Loading ends on failure as well as on success, so this wait suits all the rows; waiting for
    // an image would time out wherever the gradient is expected.
    QTRY_VERIFY(!view->isLoading());
    QCOMPARE(view->hasImage(), loads);
    // The view is 100 wide, so (50, 50) is its middle. The later sample at (10, 10) avoids the
    // symbol there, yet still lies inside the corner rounded with radius 14.
    const QColor centre = view->grab().toImage().pixelColor(50, 50);
    QCOMPARE(near(centre, Qt::red), loads);
    // The fallback is the gradient, with the symbol in the middle: never the picture's red.
    if (!loads) QVERIFY(!near(view->grab().toImage().pixelColor(10, 10), Qt::red));
  }

  // Another model in the same place shows the fallback again, then its own picture, never the
  // first model's under the new address.
  void thumbnailFollowsModel() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    freshCache();
    workspacefixture::ImageServer server(env);
    server.serveImage("red.png", Qt::red);
    server.serveImage("blue.png", Qt::blue);
    AIModel red = model("red", {"text-to-image"});
    red.thumbnailUrl = server.url("red.png");
    AIModel blue = model("blue", {"text-to-image"});
    blue.thumbnailUrl = server.url("blue.png");
    QWidget window;
    auto* view = new ModelThumbnailView(red, 40, 6, &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Red must have arrived before the model is changed, otherwise there would be no old picture
    // that could wrongly stay.
    QTRY_VERIFY(view->hasImage());
    view->setModel(blue);
    // No events are processed between setModel and this check, so the old picture has to be
    // dropped inside the call, not when the new one arrives.
    QVERIFY(!view->hasImage());
    QVERIFY(!near(view->grab().toImage().pixelColor(20, 20), Qt::red));
    QTRY_VERIFY(view->hasImage());
    QVERIFY(near(view->grab().toImage().pixelColor(20, 20), Qt::blue));
  }

  // The grid's cards load their thumbnails from the catalog's addresses; a dead one keeps the
  // gradient.
  void gridThumbnails() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    freshCache();
    workspacefixture::ImageServer server(env);
    server.serveImage("green.png", Qt::green);
    QVERIFY(setCatalog(env, {Entry{"served", {"text-to-image"}, "image", server.url("green.png")},
                             Entry{"dead", {"text-to-image"}, "image", server.url("gone.png")}}));
    Picker picker(env);
    QTRY_VERIFY(picker.grid()->hasThumbnail(0));
    // Waiting for the request proves that the dead address was really tried; without it the next
    // check could pass merely because loading had not begun.
    QTRY_COMPARE(server.requests("gone.png"), 1);
    QVERIFY(!picker.grid()->hasThumbnail(1));
    const QImage shot = picker.overlay->grab().toImage();
    QVERIFY(near(shot.pixelColor(picker.thumbnailCentre(0)), Qt::green));
    QVERIFY(!near(shot.pixelColor(picker.thumbnailCentre(1)), Qt::green));
  }

  // The active tab's model is the selected card; choosing it again closes the panel and keeps
  // the tab's inputs; another model resets them.
  void choosingModels() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // The first tab takes the first catalog entry, so "a" is the model in use and "b" the one to
    // change to.
    QVERIFY(setCatalog(env, {Entry{"a"}, Entry{"b", {"text-to-image", "image-to-image"}}}));
    Picker picker(env);
    ModelSession* session = picker.store.activeSession();
    QCOMPARE(session->model().id, QString("a"));
    QCOMPARE(picker.grid()->selectedModelId(), std::optional<QString>("a"));
    QImage input(4, 4, QImage::Format_ARGB32);
    input.fill(Qt::yellow);
    // Gives the session something to lose: without a prompt, input, width and result set here,
    // keeping them and resetting them would look the same.
    session->setPrompt("keep me");
    session->setInputImages({input});
    session->setCustomWidth("640");
    GeneratedImageItem result;
    result.id = "r1";
    session->setGeneratedImages({result});

    QSignalSpy showing(picker.overlay, &ModelPickerOverlay::isShowingChanged);
    QSignalSpy closed(picker.overlay, &ModelPickerOverlay::closed);
    picker.clickCard(0);
    // The click reports the change once and at once, with false; the closed signal follows later.
    QCOMPARE(showing.size(), 1);
    QCOMPARE(showing.first().first().toBool(), false);
    QVERIFY(!picker.overlay->isShowing());
    QCOMPARE(session->model().id, QString("a"));
    QCOMPARE(session->prompt(), QString("keep me"));
    QCOMPARE(session->inputImages().size(), 1);
    QCOMPARE(session->customWidth(), QString("640"));
    QCOMPARE(session->generatedImages().size(), 1);
    // QSignalSpy::wait() counts only signals that come after it is called, so closing has to
    // finish after the click was handled, not during it.
    QVERIFY(closed.wait());
    QVERIFY(!picker.overlay->isVisible());

    // The first panel is closed by now, so a second one is opened over the same store and session.
    // The window is its parent and deletes it.
    auto* again = new ModelPickerOverlay(picker.store, &picker.window);
    again->setGeometry(picker.overlay->geometry());
    again->show();
    QTest::mouseClick(again->grid()->viewport(), Qt::LeftButton, {},
                      again->grid()->cardRect(1).center());
    QVERIFY(!again->isShowing());
    // The session's own model change runs: results and the custom size go.
    QCOMPARE(session->model().id, QString("b"));
    QVERIFY(session->generatedImages().isEmpty());
    QCOMPARE(session->customWidth(), QString());
    // The selection follows the session even in a panel that is already on its way out.
    QCOMPARE(again->grid()->selectedModelId(), std::optional<QString>("b"));
  }

  // Clicks beside the cards, on the bands and the background leave the panel open and the
  // tab as it was; the close button closes it.
  void clicksBesideCards() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QVERIFY(setCatalog(env, {Entry{"a"}, Entry{"b"}, Entry{"c"}}));
    Picker picker(env);
    ModelSession* session = picker.store.activeSession();
    const QRect first = picker.grid()->cardRect(0);
    // The gap between cards is 14 wide, so 7 past the edge is its middle. The next click lands 7
    // below the first card; the three cards fill a single row at this width, so there is no card
    // beneath.
    QTest::mouseClick(picker.grid()->viewport(), Qt::LeftButton, {},
                      QPoint(first.right() + 7, first.center().y()));
    QTest::mouseClick(picker.grid()->viewport(), Qt::LeftButton, {},
                      QPoint(first.center().x(), first.bottom() + 7));
    QTest::mouseClick(picker.overlay, Qt::LeftButton, {}, QPoint(200, 10));
    QTest::mouseClick(picker.overlay, Qt::LeftButton, {}, QPoint(200, 80));
    QVERIFY(picker.overlay->isShowing());
    QCOMPARE(session->model().id, QString("a"));

    auto* close = picker.overlay->findChild<PickerCloseButton*>();
    QVERIFY(close);
    // The spy is attached before the click so that it cannot miss the signal.
    QSignalSpy closed(picker.overlay, &ModelPickerOverlay::closed);
    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(!picker.overlay->isShowing());
    QVERIFY(closed.wait());
  }

  // No tab at all: no card is selected and a choice only closes the panel.
  void noActiveSession() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QVERIFY(setCatalog(env, {}));
    // Built without the Picker helper, which would wait for an active session that an empty
    // catalog does not bring.
    WorkspaceStore store(env.context());
    QVERIFY(!store.activeSession());
    ModelPickerOverlay overlay(store);
    QCOMPARE(overlay.grid()->selectedModelId(), std::nullopt);
    QVERIFY(overlay.filteredModels().isEmpty());
    // There is no card to click, so the choice is made directly. It must close the panel without
    // creating a session for the model.
    overlay.selectModel(model("x", {"text-to-image"}));
    QVERIFY(!overlay.isShowing());
    QVERIFY(store.sessions().isEmpty());
  }

  // A chip narrows the grid at once; the catalog changing under an open panel refills it.
  void chips() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    QVERIFY(setCatalog(
        env, {Entry{"a"}, Entry{"b", {"image-to-image"}}, Entry{"v", {"text-to-video"}, "video"}}));
    Picker picker(env);
    // "v" is missing although no chip is chosen, because its category is video.
    QCOMPARE(ids(picker.grid()->models()), (QStringList{"a", "b"}));
    // findChildren returns the chips in the order they were added to their parent, so index 0 is
    // All and index 2 is image to image.
    const auto chipButtons = picker.overlay->findChildren<SubtypeButton*>();
    QCOMPARE(chipButtons.size(), 3);
    QCOMPARE(chipButtons[0]->text(), QString("All"));
    QVERIFY(chipButtons[0]->isSelected());
    QTest::mouseClick(chipButtons[2], Qt::LeftButton);
    QCOMPARE(picker.overlay->selectedImageSubtype(), ImageSubtype::imageToImage);
    QVERIFY(chipButtons[2]->isSelected());
    QVERIFY(!chipButtons[0]->isSelected());
    QCOMPARE(ids(picker.grid()->models()), QStringList{"b"});

    // The image to image chip stays chosen while the catalog is replaced, so the refill has to
    // pass through the filter again and take the catalog's new order, "c" before "b".
    QVERIFY(setCatalog(env, {Entry{"c", {"image-to-image"}}, Entry{"b", {"image-to-image"}}}));
    QTRY_COMPARE(ids(picker.grid()->models()), (QStringList{"c", "b"}));
  }

  // What a user sees at the main window's default size (the picker over the result column),
  // in light and dark, and after switching the theme while it is shown.
  void screenshots() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    freshCache();
    workspacefixture::ImageServer server(env);
    server.serveImage("teal.png", QColor(0, 128, 128));
    // The entries cover the layouts a card must cope with: one and two badges, a name that wraps,
    // a single word too long for a line, a type without a known title, and no types at all. Only
    // the first has a picture.
    QList<Entry> entries = {
        Entry{"flux",
              {"text-to-image"},
              "image",
              server.url("teal.png"),
              "Black Forest Labs",
              "FLUX.1 Pro Ultra"},
        Entry{"edit",
              {"text-to-image", "image-to-image"},
              "image",
              "",
              "Google",
              "Nano Banana with a rather long name that wraps"},
        Entry{"word",
              {"text-to-image"},
              "image",
              "",
              "fal",
              "Supercalifragilisticexpialidociousmodelname"},
        Entry{"kontext", {"image-to-image"}, "image", "", "fal", "Kontext"},
        Entry{"odd", {"upscale"}, "image", "", "replicate", "Upscaler"},
        Entry{"plain", {}, "image", "", "openai", "No Types"},
        Entry{"qwen", {"text-to-image"}, "image", "", "Qwen", "Qwen Image"},
        Entry{"seed", {"text-to-image", "image-to-image"}, "image", "", "ByteDance", "Seedream 4"},
    };
    QVERIFY(setCatalog(env, entries));
    setAppearance(false);
    // The main window's default 1200 x 800: a 530 column, 60 margin, so 605 wide.
    Picker picker(env, 605, 680);
    // The teal picture must be loaded before the first grab, since its colour is checked later in
    // the dark one.
    QTRY_VERIFY(picker.grid()->hasThumbnail(0));
    const QImage light = screenshot(*picker.overlay, "modelpicker-light");
    QVERIFY(near(light.pixelColor(5, 5), SettingsManager::appBackground().light));
    // Beside a card's thumbnail: the card's own fill, in the appearance shown.
    const QPoint cardFill = picker.grid()->viewport()->mapTo(
        picker.overlay, picker.grid()->cardRect(1).topLeft() + QPoint(10, 60));
    QVERIFY(near(light.pixelColor(cardFill), SettingsManager::controlBackground().light));
    // The panel stays open and keeps its layout, so the same sample points serve again; only the
    // colours may change.
    setAppearance(true);
    const QImage dark = screenshot(*picker.overlay, "modelpicker-dark");
    QVERIFY(near(dark.pixelColor(5, 5), SettingsManager::appBackground().dark));
    QVERIFY(near(dark.pixelColor(cardFill), SettingsManager::controlBackground().dark));
    QVERIFY(near(dark.pixelColor(picker.thumbnailCentre(0)), QColor(0, 128, 128)));
    // Checks the way back from dark as well, and leaves the light appearance in place at the end.
    setAppearance(false);
    QVERIFY(near(picker.overlay->grab().toImage().pixelColor(5, 5),
                 SettingsManager::appBackground().light));
    // Narrow: two columns cut off at the outline.
    picker.overlay->resize(300, 680);
    screenshot(*picker.overlay, "modelpicker-narrow");
  }
};

QTEST_MAIN(ModelPickerTest)
#include "tst_modelpicker.moc"
