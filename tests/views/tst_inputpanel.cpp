/*
 * Runs InputPanelContent, the scrolling column of input controls, against a real WorkspaceStore
 * and checks what it builds, what it keeps and what it replaces. A test makes a store from a
 * catalogue model or a crafted one, puts a panel on the active session, then changes the session,
 * the model or the tab and looks at the widgets. Most tests use the Screen helper, which forwards
 * tab changes to the panel; the panel itself notices a model change within its session. The tests
 * share one environment, and its models must have loaded before the first test runs.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "ThemeShots.h"
#include "models/ModelService.h"
#include "services/SettingsManager.h"
#include "support/TestEnvironment.h"
#include "views/common/SmallToggle.h"
#include "views/common/StyledLabel.h"
#include "views/generate/AdvancedSettingsView.h"
#include "views/generate/AspectRatioSelectorView.h"
#include "views/generate/ClearButtonView.h"
#include "views/generate/GenerateButtonView.h"
#include "views/generate/ImageUploadAreaView.h"
#include "views/generate/InputImageActions.h"
#include "views/generate/InputImageSectionView.h"
#include "views/generate/InputPanelContent.h"
#include "views/generate/NumberOfImagesSliderView.h"
#include "views/generate/OptionMenuButton.h"
#include "views/generate/ParameterSlider.h"
#include "views/generate/PromptTextFieldView.h"
#include "views/generate/ResolutionSelectorView.h"
#include "views/generate/SectionHeaderView.h"
#include "workspace/GlobalDropdownOverlay.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

// QTest::addColumn and QFETCH carry their values through Qt's meta-type system, so the parameters
// must be known to it. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(AIModel::ModelParameters)

namespace {

// These three texts are compared letter by letter with the tool tips in schema(), so a change of
// wording in the panel has to be repeated here.
const QString kAspectHelp =
    QStringLiteral("Choose output dimensions. Use Custom for specific sizes.");
const QString kResolutionHelp = QStringLiteral("Higher resolutions use more credits.");
const QString kCountHelp =
    QStringLiteral("Generate 1-4 variations at once. More variations use more credits.");

// The id serves as the name too, so a test tells two crafted models apart by the id alone.
AIModel crafted(const QString& id, AIModel::ModelParameters parameters) {
  AIModel m;
  m.id = id;
  m.name = id;
  m.credits = 1;
  m.parameters = std::move(parameters);
  return m;
}

// For resolution and count, nullopt leaves the descriptor out, while false adds one that is
// optional. For the prompt and the input image the optional is passed on as it is, so that an
// absent value can itself be tested. For example, params(true, true, false, true, {}, false) gives
// a required prompt, an optional aspect ratio, a required resolution, no count descriptor and no
// input image.
AIModel::ModelParameters params(std::optional<bool> promptRequired, bool aspect,
                                bool aspectRequired, std::optional<bool> resolutionRequired,
                                std::optional<bool> countRequired, std::optional<bool> inputImage) {
  AIModel::ModelParameters p;
  p.promptRequired = promptRequired;
  // One option is enough for a section to have something to offer. When aspect is false,
  // aspectRequired has no effect.
  if (aspect) p.aspectRatio = AIModel::AspectRatioParameter{{{"1:1", {}, {}}}, {}, aspectRequired};
  if (resolutionRequired)
    p.resolution = AIModel::ResolutionParameter{{{"1K", {}, {}}}, {}, *resolutionRequired};
  if (countRequired) {
    // The optional needs a value before the lines below may write through the arrow.
    p.numImages = AIModel::RangeParameter{};
    p.numImages->min = 1;
    p.numImages->max = 8;
    p.numImages->required = *countRequired;
  }
  p.supportsInputImage = inputImage;
  return p;
}

// The screen's part: a column as wide as the generate screen's, following the active tab.
struct Screen {
  // Must be declared before panel: members are built in this order, and the panel's constructor
  // takes the address of this window as its parent. The window then owns the panel and deletes it.
  // Tests declare the store before the Screen, so that the store outlives both.
  QWidget window;
  InputPanelContent* panel;
  int generated = 0;
  explicit Screen(WorkspaceStore& store)
      : panel(new InputPanelContent(store.activeSession(),
                                    InputPanelContent::Actions{{}, {}, {}, [this] { ++generated; }, {}},
                                    &window)) {
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    new GlobalDropdownOverlay(&window);
    // The panel is the context object, so the connection ends with it. The lambda asks the store
    // for the active session again and takes nothing from the signal.
    QObject::connect(&store, &WorkspaceStore::activeSessionIDChanged, panel,
                     [this, &store] { panel->setSession(store.activeSession()); });
    // The width matches the 530 that screenshots() holds the column's minimum width against.
    window.resize(530, 900);
  }
  // Waits for activation as well as visibility, because a widget gets keyboard focus only in an
  // active window. Returns false on a timeout, so callers wrap it in QVERIFY.
  bool show() {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
  }
};

// Every widget of a built column, to tell a rebuild from an update in place.
QList<QPointer<QWidget>> builtWidgets(const InputPanelContent& panel) {
  // Holds only widgets that are built for every model used with it; the image section depends on
  // the model and is followed separately. QPointer turns null when its widget is deleted, so one
  // list serves to compare identity and to detect deletion.
  return {panel.promptEditor(),         panel.promptHeader(),     panel.aspectRatioSelector(),
          panel.numberOfImagesSlider(), panel.advancedSettings(), panel.clearButton(),
          panel.generateButton()};
}

}  // namespace

class TestInputPanel : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test runs this once before the test functions, and a failure here keeps them from running.
  void initTestCase() {
    QVERIFY2(m_env.isReady(), qPrintable(m_env.errorText()));
    QApplication::setPalette(SettingsManager::lightPalette());
    // The models arrive some time after start-up, and schema() and screenshots() look theirs up by
    // id.
    QVERIFY(waitUntil([] { return !ModelService::shared().models().isEmpty(); }));
  }

  // Which sections show, which headers carry "*", and the fixed help texts, for the catalog's
  // models and for descriptors made to reach each rule.
  void schema_data() {
    QTest::addColumn<QString>("seedId");  // empty: the crafted parameters
    QTest::addColumn<AIModel::ModelParameters>("parameters");
    QTest::addColumn<QStringList>("sections");
    // Titles of the headers with a marker, in column order, since the lists are compared element
    // by element.
    QTest::addColumn<QStringList>("marked");
    const QString input = QStringLiteral("Input"), image = QStringLiteral("Input Image"),
                  prompt = QStringLiteral("Prompt"), aspect = QStringLiteral("Aspect Ratio"),
                  resolution = QStringLiteral("Resolution"),
                  count = QStringLiteral("Number of Images"),
                  advanced = QStringLiteral("Advanced Settings"),
                  buttons = QStringLiteral("Buttons");
    // Fills the parameters column of the seed rows, where schema() takes the model from the
    // catalogue and ignores this value.
    const AIModel::ModelParameters none;
    QTest::newRow("seed text-to-image")
        << "lumen-flash" << none << QStringList{input, prompt, aspect, count, advanced, buttons}
        << QStringList{prompt, aspect, count};
    // Resolution is among the sections but not among the marked ones: a descriptor is enough to
    // show the section, and its required flag decides only the marker.
    QTest::newRow("seed with images and an optional resolution")
        << "nimbus-image" << none
        << QStringList{input, image, prompt, aspect, resolution, count, advanced, buttons}
        << QStringList{prompt, count};
    QTest::newRow("seed with images, optional aspect ratio")
        << "canvas-xl" << none
        << QStringList{input, image, prompt, aspect, count, advanced, buttons}
        << QStringList{prompt, count};
    QTest::newRow("seed without supportsInputImage")
        << "vivid-diffusion" << none << QStringList{input, prompt, aspect, count, advanced, buttons}
        << QStringList{prompt, aspect, count};
    // Aspect Ratio is expected even though the model does not describe one. Throughout this table
    // only Input Image and Resolution come and go.
    QTest::newRow("seed without aspect ratio, prompt optional")
        << "sketch-render" << none
        << QStringList{input, image, prompt, aspect, count, advanced, buttons} << QStringList{};
    // The input image flag is absent here and false in the next row; both must leave the image
    // section out.
    QTest::newRow("promptRequired absent counts as required")
        << "" << params(std::nullopt, true, false, std::nullopt, std::nullopt, std::nullopt)
        << QStringList{input, prompt, aspect, count, advanced, buttons} << QStringList{prompt};
    QTest::newRow("promptRequired true")
        << "" << params(true, true, false, std::nullopt, std::nullopt, false)
        << QStringList{input, prompt, aspect, count, advanced, buttons} << QStringList{prompt};
    QTest::newRow("promptRequired false, everything else required")
        << "" << params(false, true, true, true, true, true)
        << QStringList{input, image, prompt, aspect, resolution, count, advanced, buttons}
        << QStringList{aspect, resolution, count};
    QTest::newRow("no descriptors at all")
        << "" << params(false, false, false, std::nullopt, std::nullopt, std::nullopt)
        << QStringList{input, prompt, aspect, count, advanced, buttons} << QStringList{};
  }

  void schema() {
    QFETCH(QString, seedId);
    QFETCH(AIModel::ModelParameters, parameters);
    QFETCH(QStringList, sections);
    QFETCH(QStringList, marked);
    std::optional<AIModel> model;
    // Only rows with an empty id use the crafted parameters; for the others the loop below fills
    // in the model.
    if (seedId.isEmpty()) model = crafted(QStringLiteral("crafted"), parameters);
    for (const AIModel& m : ModelService::shared().models())
      if (m.id == seedId) model = m;
    // Fails when a row names an id that the catalogue no longer holds.
    QVERIFY(model);
    WorkspaceStore store(m_env.context(), model);
    Screen screen(store);
    QVERIFY(screen.show());
    InputPanelContent& panel = *screen.panel;
    QCOMPARE(panel.sectionTitles(), sections);
    QCOMPARE(panel.inputImageSection() != nullptr, sections.contains("Input Image"));
    QCOMPARE(panel.resolutionSelector() != nullptr, sections.contains("Resolution"));
    QStringList markedNow;
    // The headers are visited from top to bottom, so markedNow comes out in the order of the
    // expected list. The resolution header is null for a model without that section, hence the
    // test of the pointer.
    for (const SectionHeaderView* header : {panel.promptHeader(), panel.aspectRatioHeader(),
                                            panel.resolutionHeader(), panel.numberOfImagesHeader()})
      if (header && header->isRequired()) markedNow << header->title();
    QCOMPARE(markedNow, marked);
    QCOMPARE(panel.promptHeader()->infoIcon(), nullptr);
    QCOMPARE(panel.aspectRatioHeader()->infoIcon()->toolTip(), kAspectHelp);
    QCOMPARE(panel.numberOfImagesHeader()->infoIcon()->toolTip(), kCountHelp);
    if (panel.resolutionHeader())
      QCOMPARE(panel.resolutionHeader()->infoIcon()->toolTip(), kResolutionHelp);
    // The sections stand in the given order down the column, the buttons last.
    QList<QWidget*> order{panel.title()};
    if (panel.inputImageSection()) order << panel.inputImageSection();
    order << panel.promptEditor() << panel.aspectRatioSelector();
    if (panel.resolutionSelector()) order << panel.resolutionSelector();
    order << panel.numberOfImagesSlider() << panel.generateButton();
    // Positions are mapped to the scrolled widget because the controls may be nested at different
    // depths. Starting at 1 gives each entry a predecessor to be strictly below.
    for (qsizetype i = 1; i < order.size(); ++i)
      QVERIFY(order[i]->mapTo(panel.widget(), QPoint()).y() >
              order[i - 1]->mapTo(panel.widget(), QPoint()).y());
  }

  // What a change does to the built column: a model change builds it again for the new
  // schema, every other change leaves each widget where it is.
  void rebuildOnlyForAnotherModel_data() {
    // Names the branch that the test takes. A new row needs its own branch there: an unknown name
    // changes nothing, and with rebuilt set to false the row would pass without testing anything.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("rebuilt");
    QTest::newRow("prompt typed elsewhere") << "prompt" << false;
    QTest::newRow("number of images") << "count" << false;
    QTest::newRow("input image added") << "image" << false;
    QTest::newRow("advanced settings opened") << "advanced" << false;
    QTest::newRow("generation running") << "generating" << false;
    QTest::newRow("the same model set again") << "same model" << false;
    QTest::newRow("tab of the same model") << "same tab" << false;
    QTest::newRow("another model") << "model" << true;
    QTest::newRow("tab of another model") << "other tab" << true;
  }

  void rebuildOnlyForAnotherModel() {
    QFETCH(QString, change);
    QFETCH(bool, rebuilt);
    // The two models differ in input image and required prompt, so the checks at the end can tell
    // which schema the column was built for.
    const AIModel withImages =
        crafted("images", params(true, true, false, true, std::nullopt, true));
    const AIModel textOnly =
        crafted("text", params(false, true, false, std::nullopt, std::nullopt, false));
    WorkspaceStore store(m_env.context(), withImages);
    ModelSession* first = store.activeSession();
    Screen screen(store);
    QVERIFY(screen.show());
    // Taken before the change, together with the image section, as the state to compare with.
    const QList<QPointer<QWidget>> before = builtWidgets(*screen.panel);
    QPointer<QWidget> images = screen.panel->inputImageSection();
    if (change == "prompt") first->setPrompt("a fox");
    if (change == "count") first->setVariationCount(3);
    if (change == "image") {
      QImage picture(8, 8, QImage::Format_RGB32);
      picture.fill(Qt::red);
      first->addInputImage(picture);
    }
    if (change == "advanced") first->setShowAdvancedSettings(true);
    if (change == "generating") first->setIsGenerating(true);
    if (change == "same model") first->setModel(withImages);
    // The new tab becomes the active one, so the panel changes session here while the model stays
    // the same.
    if (change == "same tab") store.addSession(withImages, true);
    if (change == "model") first->setModel(textOnly);
    if (change == "other tab") store.addSession(textOnly, true);
    QCOMPARE(screen.panel->session(), store.activeSession());
    // Collected while replaced widgets still await their deferred deletion. Their addresses are
    // therefore still in use, and a new widget cannot pass for an old one by landing on the same
    // address.
    const QList<QPointer<QWidget>> after = builtWidgets(*screen.panel);
    for (qsizetype i = 0; i < before.size(); ++i) QCOMPARE(after[i] == before[i], !rebuilt);
    // The old column goes once control returns to the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Checks both directions: a replaced column is really deleted, and a kept one has no deletion
    // pending.
    for (const QPointer<QWidget>& widget : before) QCOMPARE(widget.isNull(), rebuilt);
    QCOMPARE(images.isNull(), rebuilt);
    // The new model's schema: no image section, no marker on its prompt.
    QCOMPARE(screen.panel->inputImageSection() == nullptr, rebuilt);
    QCOMPARE(screen.panel->promptHeader()->isRequired(), !rebuilt);
    // Every control edits the session shown.
    QCOMPARE(screen.panel->promptEditor()->session(), store.activeSession());
    QCOMPARE(screen.panel->generateButton()->session(), store.activeSession());
    QCOMPARE(screen.panel->clearButton()->session(), store.activeSession());
  }

  // Typing goes on undisturbed while the session publishes other changes and while another
  // tab of the same model becomes active; a model change hands focus and cursor to the new
  // editor.
  void promptKeepsFocusAndCursor() {
    const AIModel model = crafted("m", params(true, true, false, true, std::nullopt, true));
    WorkspaceStore store(m_env.context(), model);
    ModelSession* first = store.activeSession();
    ModelSession* second = store.addSession(model, true);
    // Adding the second tab made it active, so the first is selected again before the panel is
    // built.
    store.selectSession(first);
    Screen screen(store);
    QVERIFY(screen.show());
    PromptTextFieldView* editor = screen.panel->promptEditor();
    editor->setFocus();
    QVERIFY(waitUntil([&] { return editor->hasFocus(); }));
    QTest::keyClicks(editor, "a red fox");
    QCOMPARE(first->prompt(), QStringLiteral("a red fox"));
    // The text has nine characters, so four steps left put the cursor at 5, just behind "a red".
    for (int i = 0; i < 4; ++i) QTest::keyClick(editor, Qt::Key_Left);
    // Captures editor by reference, so once the variable is set to the rebuilt editor below, the
    // same check applies to that one.
    const auto still = [&](int position) {
      return screen.panel->promptEditor() == editor && editor->hasFocus() &&
             editor->textCursor().position() == position;
    };
    first->setVariationCount(2);
    first->setSelectedAspectRatio("1:1");
    first->setShowAdvancedSettings(true);
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    first->addInputImage(picture);
    QVERIFY(still(5));
    // Three characters typed at position 5 give "a redish fox" and move the cursor to 8. Had one
    // of the changes above reset the cursor, the letters would land elsewhere.
    QTest::keyClicks(editor, "ish");
    QCOMPARE(first->prompt(), QStringLiteral("a redish fox"));
    QVERIFY(still(8));

    // Has the same length as the first prompt and the same first eight characters, so position 8
    // is valid and means the same place in both texts.
    second->setPrompt(QStringLiteral("a redish cat"));
    store.selectSession(second);
    QCOMPARE(screen.panel->session(), second);
    QVERIFY(still(8));
    QCOMPARE(editor->toPlainText(), QStringLiteral("a redish cat"));
    // Typed after the switch, this must reach the second session only; the cursor moves from 8 to
    // 9.
    QTest::keyClicks(editor, "!");
    QCOMPARE(second->prompt(), QStringLiteral("a redish! cat"));
    QCOMPARE(first->prompt(), QStringLiteral("a redish fox"));

    second->setModel(
        crafted("other", params(false, true, false, std::nullopt, std::nullopt, false)));
    QVERIFY(screen.panel->promptEditor() != editor);
    editor = screen.panel->promptEditor();
    // Checked without waiting, so focus and cursor must already be handed over when setModel
    // returns.
    QVERIFY(still(9));
  }

  // Ctrl+Return in the prompt presses the Generate button and types no line break.
  void ctrlReturnPressesGenerate() {
    // An empty pair of braces stands for nullopt, so this model has neither a resolution nor a
    // count descriptor.
    WorkspaceStore store(m_env.context(), crafted("m", params(true, true, false, {}, {}, false)));
    Screen screen(store);
    QVERIFY(screen.show());
    PromptTextFieldView* editor = screen.panel->promptEditor();
    editor->setFocus();
    QVERIFY(waitUntil([&] { return editor->hasFocus(); }));
    QTest::keyClicks(editor, "sky");
    QSignalSpy pressed(screen.panel->generateButton(), &QAbstractButton::clicked);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(editor->toPlainText(), QStringLiteral("sky"));
    // Built again for another model, the key still presses the (new) button once.
    store.activeSession()->setModel(crafted("n", params(true, true, false, true, {}, false)));
    // The first spy watches the button of the old column, so the new button needs its own.
    QSignalSpy pressedAgain(screen.panel->generateButton(), &QAbstractButton::clicked);
    screen.panel->promptEditor()->setFocus();
    QVERIFY(waitUntil([&] { return screen.panel->promptEditor()->hasFocus(); }));
    QTest::keyClick(screen.panel->promptEditor(), Qt::Key_Return, Qt::ControlModifier);
    // Exactly one click shows that the key was neither lost in the rebuild nor connected twice.
    QCOMPARE(pressedAgain.count(), 1);
  }

  // The typed-URL loading flag of the screen reaches the image section, also one built later.
  void loadingFlagReachesImageSection() {
    const AIModel images = crafted("i", params(true, true, false, {}, {}, true));
    WorkspaceStore store(m_env.context(), images);
    InputImageActions actions(store);
    // Built on its own, without a Screen and never shown. No tab changes here, so the panel only
    // has to notice the model change in its own session.
    InputPanelContent panel(store.activeSession(), actions, [] {});
    panel.setIsLoadingURLImage(true);
    QVERIFY(panel.inputImageSection()->uploadArea()->showsSpinner());
    // Another model with image input makes the panel build a new image section. The flag is not
    // set again, so the spinner there shows that the panel remembers it.
    store.activeSession()->setModel(crafted("j", params(true, false, false, true, {}, true)));
    QVERIFY(panel.inputImageSection()->uploadArea()->showsSpinner());
    panel.setIsLoadingURLImage(false);
    QVERIFY(!panel.inputImageSection()->uploadArea()->showsSpinner());
  }

  // A column taller than its window scrolls vertically with no scroll bar showing, the
  // buttons included; it never scrolls sideways.
  void scrollsWithoutBars() {
    // With every descriptor present the column is at its fullest, and the window height of 300
    // below forces it to scroll.
    WorkspaceStore store(m_env.context(), crafted("m", params(true, true, true, true, true, true)));
    Screen screen(store);
    screen.window.resize(530, 300);
    QVERIFY(screen.show());
    QScrollBar* bar = screen.panel->verticalScrollBar();
    // The maximum rises above 0 once the layout has found the content taller than the viewport,
    // which may take a few events.
    QVERIFY(waitUntil([&] { return bar->maximum() > 0; }));
    QVERIFY(!bar->isVisible());
    QVERIFY(!screen.panel->horizontalScrollBar()->isVisible());
    QCOMPARE(screen.panel->horizontalScrollBar()->maximum(), 0);
    // The button must be part of the scrolled content, not fixed beneath it.
    QVERIFY(screen.panel->widget()->isAncestorOf(screen.panel->generateButton()));
    // Mapping to the viewport takes the scroll position into account, so at the end of the range
    // the button's lower edge must lie within the visible height.
    bar->setValue(bar->maximum());
    const QPoint buttonTop =
        screen.panel->generateButton()->mapTo(screen.panel->viewport(), QPoint());
    QVERIFY(buttonTop.y() + screen.panel->generateButton()->height() <=
            screen.panel->viewport()->height());
  }

  // The column for seed models at its real width, in light and dark and after a switch while
  // shown: nothing wider than the column, and every colour follows the palette.
  void screenshots_data() {
    QTest::addColumn<QString>("modelId");
    QTest::newRow("lumen-flash") << "lumen-flash";
    QTest::newRow("nimbus-image") << "nimbus-image";
    QTest::newRow("sketch-render") << "sketch-render";
  }

  void screenshots() {
    QFETCH(QString, modelId);
    std::optional<AIModel> model;
    for (const AIModel& m : ModelService::shared().models())
      if (m.id == modelId) model = m;
    QVERIFY(model);
    WorkspaceStore store(m_env.context(), model);
    // A tab without the model's example, whose pictures would arrive while the shots are taken.
    ModelSession* session = store.addSession(*model, true);
    session->setPrompt(QStringLiteral("A lighthouse on a cliff at dusk, painted in oils"));
    // Opens the section so that its controls count towards the width check and appear in the
    // pictures.
    session->setShowAdvancedSettings(true);
    if (model->parameters.enablePromptExpansion) session->setEnablePromptExpansion(false);
    Screen screen(store);
    screen.window.resize(530, 1100);
    QVERIFY(screen.show());
    // The minimum width is checked as well as the scroll range, since it shows directly whether
    // some control asks for more than the column has.
    QVERIFY(screen.panel->widget()->minimumSizeHint().width() <= 530);
    QCOMPARE(screen.panel->horizontalScrollBar()->maximum(), 0);
    auto& settings = m_env.context().service<SettingsManager>();
    // Once the switch's knob and the other animations have come to rest.
    const QString fault = themeshots::lightDarkLight(
        settings, screen.window, QStringLiteral("pictavo-inputpanel-%1").arg(modelId));
    // An empty string means that no fault was found; otherwise the text becomes the failure
    // message.
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
  }

 private:
  // One environment serves all test functions, and its context is behind each store. What a test
  // changes in the shared settings is therefore still there for the next.
  TestEnvironment m_env;
};

// Creates the QApplication before the test object, and so before m_env. The moc file is included
// below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestInputPanel)
#include "tst_inputpanel.moc"
