/*
 * Drives the generate screen as a user would, with real widgets, focus, keys and clicks, and
 * checks the state it ends up in. Nearly all tests build a Screen, which pairs a fresh service
 * environment with one tab and one view, and stop at once if it isn't ready. Changes go in through
 * the view, the tab's session or the workspace store, and are read back from the same objects or
 * from captured log lines. Loads, focus moves and fades finish later, so the tests wait for a
 * condition or finish the transition by hand before they look.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include "PickerFixture.h"
#include "app/MainView.h"
#include "models/ModelService.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "services/SettingsManager.h"
#include "support/TestEnvironment.h"
#include "views/ThemeShots.h"
#include "views/common/OverlayTransition.h"
#include "views/common/StyledLabel.h"
#include "views/common/ToastController.h"
#include "views/common/ToastView.h"
#include "views/common/TransitionSnapshot.h"
#include "views/common/ViewNotifications.h"
#include "views/generate/AtlasSearchBar.h"
#include "views/generate/GenerateLayoutRules.h"
#include "views/generate/GenerationImageModal.h"
#include "views/generate/InputPanelContent.h"
#include "views/generate/ModelHeaderView.h"
#include "views/generate/ModelPickerGrid.h"
#include "views/generate/ModelPickerOverlay.h"
#include "views/generate/ModelRowItem.h"
#include "views/generate/ModernGenerateView.h"
#include "views/generate/OutputPanelContent.h"
#include "views/generate/PromptTextFieldView.h"
#include "views/generate/SearchDropdown.h"
#include "workspace/DropdownOverlayManager.h"
#include "workspace/ExampleLoader.h"
#include "workspace/GlobalDropdownOverlay.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceFixture.h"
#include "workspace/WorkspaceStore.h"

using workspacefixture::ImageServer;

namespace {

// Builds a catalog entry that needs no server. An empty name falls back to the id, so
// codeModel("beta") is both named and identified "beta", and tests that care only about identity
// can leave the rest out.
AIModel codeModel(const QString& id, const QString& name = {}, const QString& provider = "fal") {
  AIModel m;
  m.id = id;
  m.name = name.isEmpty() ? id : name;
  m.provider = provider;
  m.category = "image";
  m.type = {"text-to-image"};
  m.credits = 1;
  return m;
}

// A result tile for the tab. With loaded false it gets no image and isLoading is true, which is
// how a result still on its way looks to the screen; the two never go together here.
GeneratedImageItem result(const QString& id, bool loaded = true) {
  GeneratedImageItem item;
  item.id = id;
  if (loaded) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::green);
    item.image = image;
  }
  item.isLoading = !loaded;
  return item;
}

// Small filled image for use as an input. Different colours keep two inputs from being equal
// pictures.
QImage picture(const QColor& color) {
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(color);
  return image;
}

// The screen as the main window's content, with a tab of its own (no example of its own).
struct Screen {
  // Can stop half way: when the environment isn't ready or no tab turns up within ten seconds,
  // view and session stay null and ready() reports it. A constructor can't use QVERIFY to end the
  // test, so each test has to check ready() before touching the pointers.
  explicit Screen(int width = 1000, int height = 760) {
    if (!env.isReady()) return;
    workspace = &env.context().service<WorkspaceStore>();
    // The store's own tabs arrive some time after the service is fetched. Waiting for the first
    // one means the tab added next joins a store that has already started up.
    if (!waitUntil([&] { return !workspace->sessions().isEmpty(); }, 10000)) return;
    session = workspace->addSession(codeModel("alpha"), true);
    view = new ModernGenerateView(env.context());
    view->resize(width, height);
  }
  // The view uses services of env, so it has to go first. The destructor body runs before the
  // members are destroyed, which gives that order; deleting a null view after a failed start does
  // nothing.
  ~Screen() { delete view; }
  bool ready() const { return view && session; }
  // Focus, key and click tests need an active window, as Qt gives keyboard focus only there. The
  // return value must be checked, since the wait can time out.
  bool shownActive() {
    view->show();
    view->activateWindow();
    return QTest::qWaitForWindowActive(view);
  }
  // Owns the context and its services; workspace and session only point into it and must not be
  // deleted here.
  TestEnvironment env;
  WorkspaceStore* workspace = nullptr;
  ModelSession* session = nullptr;
  ModernGenerateView* view = nullptr;
};

// A running load is an ExampleLoader below the session in the object tree, so the load is over
// when none is left. It is also true at once if no load was started, which is why the guard tests
// can call it in every row and then compare results.
bool loadsFinished(ModelSession& session) {
  return waitUntil([&] { return session.findChildren<ExampleLoader*>().isEmpty(); });
}

// Ids in display order. Comparing the list checks number, order and origin of the results
// together, since example results carry ids such as "example_ex_0".
QStringList resultIds(const ModelSession& session) {
  QStringList ids;
  for (const GeneratedImageItem& item : session.generatedImages()) ids << item.id;
  return ids;
}

}  // namespace

// Qt Test runs each private slot as a test and calls it once per row of the slot of the same name
// ending in _data. A Screen is local to the call, so rows share no tabs or view. A failed QVERIFY
// or QCOMPARE returns from the slot, so later lines may rely on the earlier checks.
class GenerateScreenTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() { qputenv("QT_QPA_PLATFORM", "offscreen"); }

  // The rows follow one calculation: p is (width - 60) / 2 held between 300 and 530, c is 2p + 20,
  // m is (width - c) / 2 and the picker is width / 2 + 5. For 1000 that gives 470, 960, 20 and
  // 505. At 600 the panels stay at 300, so c is 620 and the margin turns negative, -10.
  void geometry_data() {
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("p");
    QTest::addColumn<double>("c");
    QTest::addColumn<double>("m");
    QTest::addColumn<double>("picker");
    QTest::newRow("1000") << 1000.0 << 470.0 << 960.0 << 20.0 << 505.0;
    QTest::newRow("1120: at the maximum") << 1120.0 << 530.0 << 1080.0 << 20.0 << 565.0;
    QTest::newRow("1400: wider margins") << 1400.0 << 530.0 << 1080.0 << 160.0 << 705.0;
    QTest::newRow("660: at the minimum") << 660.0 << 300.0 << 620.0 << 20.0 << 335.0;
    QTest::newRow("640") << 640.0 << 300.0 << 620.0 << 10.0 << 325.0;
    QTest::newRow("600: overflows both sides") << 600.0 << 300.0 << 620.0 << -10.0 << 305.0;
  }
  // The rules, and the columns and picker placed by them.
  void geometry() {
    // Each value is checked twice, first from the pure calculation and then from the laid out
    // widgets, so a failure shows whether the rule or its use in the view has changed.
    QFETCH(double, width);
    QFETCH(double, p);
    QFETCH(double, c);
    QFETCH(double, m);
    QFETCH(double, picker);
    const GenerateLayoutGeometry g = GenerateLayoutGeometry::forWidth(width);
    QCOMPARE(g.panelWidth, p);
    QCOMPARE(g.contentWidth, c);
    QCOMPARE(g.sideMargin, m);
    QCOMPARE(g.pickerWidth, picker);

    Screen s{int(width)};
    QVERIFY(s.ready());
    s.view->show();
    QCOMPARE(s.view->inputColumn()->geometry().left(), int(m));
    QCOMPARE(s.view->inputColumn()->width(), int(p));
    // The result column starts after the margin, the first panel and the gap of 20: for a width of
    // 1000 that is 20 + 470 + 20 = 510.
    QCOMPARE(s.view->resultColumn()->geometry().left(), int(m + p + 20));
    QCOMPARE(s.view->resultColumn()->width(), int(p));
    QCOMPARE(s.view->resultColumn()->panelWidth(), p);
    // Both columns reach the bottom edge.
    QCOMPARE(s.view->inputColumn()->geometry().bottom() + 1, s.view->height());
    // QRect::bottom() and right() give the last pixel inside the rectangle, hence the + 1 wherever
    // an edge is compared with a size.
    QCOMPARE(s.view->resultColumn()->geometry().bottom() + 1, s.view->height());
    s.view->setShowModelPicker(true);
    QVERIFY(s.view->modelPicker());
    QCOMPARE(s.view->modelPicker()->width(), int(picker));
    // The picker is held against the right edge and is a little wider than the result column's
    // place: at 1000 it starts at 495, while the column starts at 510.
    QCOMPARE(s.view->modelPicker()->geometry().right() + 1, int(width));
    QVERIFY(!s.view->resultColumn()->isVisible());  // the picker takes its place
  }

  // The two widths sit on either side of the limit: the header needs more than 700, so 700 itself
  // is still without it.
  void modelHeaderRow_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("shown");
    QTest::newRow("700: hidden") << 700 << false;
    QTest::newRow("701: shown") << 701 << true;
  }
  void modelHeaderRow() {
    QFETCH(int, width);
    QFETCH(bool, shown);
    // Width alone isn't enough: with the second argument false the header stays away even at 1200.
    QCOMPARE(GenerateLayoutGeometry::showsModelHeader(width, true), shown);
    QVERIFY(!GenerateLayoutGeometry::showsModelHeader(1200, false));
    Screen s(width);
    QVERIFY(s.ready());
    s.view->show();
    QCOMPARE(s.view->modelHeader()->isVisible(), shown);
    const QRect input = s.view->inputColumn()->geometry();
    // With the header shown, the input column has to start below it, so the row takes its own
    // height and doesn't cover the column.
    if (shown) QVERIFY(s.view->modelHeader()->geometry().bottom() < input.top());
  }

  // No tab at all: both columns say so and there is no model header.
  void noActiveSession() {
    TestEnvironment env;
    QVERIFY(env.isReady());
    // The catalog is emptied before the view is built, so the view starts without a tab. Screen
    // can't be used here, as it waits for a tab and adds one.
    QVERIFY(pickerfixture::setCatalog(env, {}));
    ModernGenerateView view(env.context());
    view.resize(1000, 700);
    view.show();
    QVERIFY(!view.modelHeader()->isVisible());
    QVERIFY(!view.inputColumn()->isVisible());
    int notes = 0;
    // Only visible labels count, since the view may hold the note in a hidden widget too. Two are
    // expected, one in place of each column.
    for (QLabel* label : view.findChildren<QLabel*>())
      if (label->isVisible() && label->text() == "No active session") ++notes;
    QCOMPARE(notes, 2);
  }

  // "openai" is found only in the provider of the gpt entry, whose name is "GPT Image", so that
  // row proves that the provider is searched as well. The expected ids keep the order of the model
  // list.
  void searchFilter_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("empty: all") << "" << QStringList{"flux", "gpt", "nano"};
    QTest::newRow("by name, any case") << "FLUX" << QStringList{"flux"};
    QTest::newRow("only the provider matches") << "openai" << QStringList{"gpt"};
    QTest::newRow("none") << "zzz" << QStringList{};
  }
  void searchFilter() {
    QFETCH(QString, text);
    QFETCH(QStringList, ids);
    // Called on the plain rule with a fixed list, so neither a catalog nor a view can influence
    // the outcome.
    const QList<AIModel> models{codeModel("flux", "Flux Pro", "fal"),
                                codeModel("gpt", "GPT Image", "OpenAI"),
                                codeModel("nano", "Nano Banana", "Google")};
    QCOMPARE(pickerfixture::ids(generaterules::filteredModels(models, text)), ids);
  }

  // Gaining focus opens the list; losing it keeps the list only while text remains; a model
  // choice closes it, empties the text and takes the focus.
  void searchFocus() {
    Screen s;
    QVERIFY(s.ready());
    QVERIFY(s.shownActive());
    AtlasSearchBar* bar = s.view->searchBar();
    // Focus changes are handled through events, so the state is waited for instead of read
    // straight after setFocus().
    bar->field()->setFocus();
    QVERIFY(waitUntil([&] { return s.view->showSearchDropdown(); }));
    // showSearchDropdown() is true as soon as the list is asked for, while the live list becomes
    // visible only when its entrance ends. Finishing the entrance here saves waiting for the
    // animation.
    s.view->searchDropdown()->findChild<OverlayTransition*>()->finish();
    QVERIFY(s.view->searchDropdown()->isVisible());
    QVERIFY(s.view->searchDropdown()->geometry().top() >= 42 + 8);
    // The field is still empty, so moving the focus to the prompt closes the list. Further down
    // the same move is made with "alp" in the field and the list has to stay.
    s.view->inputColumn()->promptEditor()->setFocus();
    QVERIFY(waitUntil([&] { return !s.view->showSearchDropdown(); }));

    bar->field()->setFocus();
    QTest::keyClicks(bar->field(), "alp");
    QCOMPARE(s.view->modelSearchText(), QString("alp"));
    s.view->inputColumn()->promptEditor()->setFocus();
    QVERIFY(waitUntil([&] { return !s.view->isSearchBarFocused(); }));
    QVERIFY(s.view->showSearchDropdown());  // text left: still open

    const AIModel beta = codeModel("beta");
    // Choosing a model has to undo everything the search left behind: the open list, the text and
    // the focus. Checking all three matters because remaining text alone would keep the list open.
    s.view->selectModel(beta);
    QCOMPARE(s.session->model().id, QString("beta"));
    QVERIFY(!s.view->showSearchDropdown());
    QVERIFY(s.view->modelSearchText().isEmpty());
    QVERIFY(!s.view->isSearchBarFocused());
    // The same model again changes nothing but still closes the list.
    s.session->setPrompt("kept");
    // Text is put back first so that the second choice has something to clear. The prompt "kept"
    // is the probe that choosing the model the tab already has leaves the tab's content alone.
    s.view->setModelSearchText("b");
    s.view->selectModel(beta);
    QCOMPARE(s.session->prompt(), QString("kept"));
    QVERIFY(s.view->modelSearchText().isEmpty());
  }

  // The list grows out of its top edge from 0.98 of its size while it fades in, as a picture
  // that takes the clicks in its place; the live list shows once it is there. It can be turned
  // round on the way in and out.
  void searchListEntrance() {
    Screen s;
    QVERIFY(s.ready());
    QVERIFY(s.shownActive());
    SearchDropdown* list = s.view->searchDropdown();
    // Looks only at the list's direct children, so a transition belonging to some widget deeper
    // inside the list can't be taken for the list's own.
    auto* entrance = list->findChild<OverlayTransition*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(entrance && list->isHidden());
    // Calls the focus handler directly instead of moving the focus, so the entrance can be
    // examined at its very start, before the event loop has moved it on from a presence of 0.
    s.view->handleSearchFocusChange(true);
    QVERIFY(entrance->isRunning() && entrance->isEntering());
    TransitionSnapshot* picture = entrance->snapshot();
    QVERIFY(picture->isVisible() && list->isHidden());
    QCOMPARE(picture->presence(), 0.0);
    QCOMPARE(picture->motion().startScale, 0.98);
    // The anchor is given in parts of the size: 0.5 across and 0 down is the middle of the top
    // edge, the point that stays put while the list grows.
    QCOMPARE(picture->motion().anchor, QPointF(0.5, 0.0));
    QCOMPARE(picture->geometry(), list->geometry());
    QVERIFY(!picture->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The picture is the list's.
    picture->setPresence(1.0);
    const QImage light = picture->grab().toImage();
    QCOMPARE(light, list->grab().toImage());
    picture->setPresence(0.5);
    QVERIFY(picture->grab().toImage() != light);
    // Turned round before the entrance has ended: the same transition now runs outwards and its
    // picture lets clicks through, as a list on its way out must not catch them. The next call
    // turns it back in.
    s.view->handleSearchFocusChange(false);
    QVERIFY(entrance->isRunning() && !entrance->isEntering());
    QVERIFY(picture->testAttribute(Qt::WA_TransparentForMouseEvents));
    s.view->handleSearchFocusChange(true);
    QVERIFY(entrance->isRunning() && entrance->isEntering());
    entrance->finish();
    // At the end picture and list change places. Only one of them may be visible at a time, or the
    // list would be drawn twice.
    QVERIFY(picture->isHidden());
    QCOMPARE(entrance->presence(), 1.0);
    QVERIFY(list->isVisible());
  }

  // A theme switch while a widget comes in retakes its picture in the new look.
  void transitionPictureFollowsTheTheme() {
    TestEnvironment env;
    QVERIFY(env.isReady());
    QWidget host;
    host.resize(200, 200);
    auto* panel = new StyledLabel(QStringLiteral("Coming in"), 14, QFont::Normal,
                                  StyledLabel::Tone::primary, &host);
    panel->setGeometry(20, 20, 160, 40);
    // The panel itself stays hidden while it comes in; what is seen meanwhile is the picture, so
    // the picture has to follow the theme by itself.
    panel->hide();
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    OverlayTransition entrance(panel);
    // A run of a minute can't end during the test, so the picture is still in use at both theme
    // switches.
    entrance.enter(60000, QEasingCurve::Linear);
    TransitionSnapshot* picture = entrance.snapshot();
    SettingsManager& settings = env.context().service<SettingsManager>();
    // What a widget draws by itself, on nothing.
    const auto drawn = [](QWidget* widget) {
      // Starts from a transparent image and leaves out the window background flag, so the pixels
      // hold only what the widget and its children paint. The picture and the hidden panel can
      // then be compared directly.
      QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
      return image;
    };
    QImage before;
    // Two switches are needed. In the first round before is still a null image, so being different
    // proves little; in the second the light picture is compared with the dark one, and a picture
    // that wasn't retaken would fail.
    for (bool dark : {true, false}) {
      QVERIFY(themeshots::switchTheme(settings, *panel, dark));
      // Delivers the events the switch has left in the queue, so that both widgets have dealt with
      // them before they are drawn.
      QCoreApplication::sendPostedEvents();
      QVERIFY(entrance.isRunning());
      picture->setPresence(1.0);  // drawn whole, whatever the run has reached
      const QImage now = drawn(picture);
      QCOMPARE(now, drawn(panel));
      QVERIFY(now != before);
      before = now;
    }
  }

  // Escape and the catcher close the list and the picker; with neither open the catcher lets
  // clicks through and Escape passes on.
  void escapeAndCatcher_data() {
    QTest::addColumn<bool>("viaEscape");
    QTest::newRow("Escape") << true;
    QTest::newRow("a click on the catcher") << false;
  }
  void escapeAndCatcher() {
    // Both ways of closing run through the same steps, so they have to leave the screen in the
    // same state.
    QFETCH(bool, viaEscape);
    Screen s;
    QVERIFY(s.ready());
    QVERIFY(s.shownActive());
    QWidget* catcher = s.view->clickCatcher();
    // The catcher is there all the time and is switched by this attribute. While nothing is open
    // it must be transparent to the mouse, or it would swallow clicks meant for the columns.
    QVERIFY(catcher->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The focus argument matters only to Escape, which is sent to the widget that would have the
    // keyboard; the click goes to a point near the catcher's lower left corner.
    auto close = [&](QWidget* focus) {
      if (viaEscape)
        QTest::keyClick(focus, Qt::Key_Escape);
      else
        QTest::mouseClick(catcher, Qt::LeftButton, {}, QPoint(10, catcher->height() - 10));
    };

    s.view->searchBar()->field()->setFocus();
    // Leaves text in the field on purpose. Losing the focus alone would keep the list open now, so
    // closing it here shows that Escape and the catcher go further than a loss of focus.
    QTest::keyClicks(s.view->searchBar()->field(), "al");
    QVERIFY(s.view->showSearchDropdown());
    QVERIFY(!catcher->testAttribute(Qt::WA_TransparentForMouseEvents));
    close(s.view->searchBar()->field());
    QVERIFY(!s.view->showSearchDropdown());
    QVERIFY(!s.view->isSearchBarFocused());
    // The list goes at once; its picture fades out, taking no clicks meanwhile.
    SearchDropdown* list = s.view->searchDropdown();
    QVERIFY(!list->isVisible());
    auto* listFade = list->findChild<OverlayTransition*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(listFade && !listFade->isEntering());
    // The fade out may already have ended on a slow run, so its state is checked only while it
    // runs. In either case the picture has to be hidden afterwards.
    if (listFade->isRunning()) {
      QVERIFY(listFade->snapshot()->testAttribute(Qt::WA_TransparentForMouseEvents));
      listFade->finish();
    }
    QVERIFY(listFade->snapshot()->isHidden());

    s.view->modelHeader()->modelButton()->click();
    QVERIFY(s.view->showModelPicker());
    // The picker fades in: its picture in its place, the live panel once it is there.
    OverlayTransition* pickerFade = s.view->modelPicker()->transition();
    // Unlike the search list, the picker only fades: its start scale is 1.0, so its picture fills
    // the final rectangle from the first frame.
    QVERIFY(pickerFade->isRunning() && pickerFade->isEntering());
    QVERIFY(pickerFade->snapshot()->isVisible());
    QCOMPARE(pickerFade->snapshot()->presence(), 0.0);
    QCOMPARE(pickerFade->snapshot()->motion().startScale, 1.0);
    QCOMPARE(pickerFade->snapshot()->geometry(), s.view->modelPicker()->geometry());
    pickerFade->finish();
    QVERIFY(pickerFade->snapshot()->isHidden());
    QVERIFY(s.view->modelPicker()->isVisible());
    QVERIFY(!s.view->modelHeader()->showsButtons());
    // The picker lies above the catcher, the search list above both.
    const QObjectList layers = catcher->parent()->children();
    QVERIFY(layers.indexOf(catcher) < layers.indexOf(s.view->modelPicker()));
    QVERIFY(layers.indexOf(s.view->modelPicker()) < layers.indexOf(s.view->searchDropdown()));
    close(s.view);
    QVERIFY(!s.view->showModelPicker());
    QVERIFY(s.view->modelHeader()->showsButtons());
    QVERIFY(catcher->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The closing state is set at once, but the picker widget lives on for a while after it. Code
    // that holds the pointer can't rely on it once the picker is closed.
    QVERIFY(waitUntil([&] { return !s.view->modelPicker(); }));
  }

  // Space opens the preview only in the first row. Each other row takes away one condition, so a
  // failing row names the guard that no longer holds.
  void spacePreview_data() {
    QTest::addColumn<QString>("condition");
    QTest::addColumn<bool>("opens");
    QTest::newRow("a loaded first result") << "" << true;
    QTest::newRow("the prompt is focused") << "prompt" << false;
    QTest::newRow("a text field is focused") << "field" << false;
    QTest::newRow("the modal is open") << "modal" << false;
    QTest::newRow("no result") << "none" << false;
    QTest::newRow("the first result loading") << "loading" << false;
    QTest::newRow("a floating panel is active") << "tool" << false;
  }
  void spacePreview() {
    QFETCH(QString, condition);
    QFETCH(bool, opens);
    Screen s;
    QVERIFY(s.ready());
    // The application's active state is fixed to true, so the outcome depends only on the
    // condition of the row.
    s.view->setActivePredicate([] { return true; });
    if (condition == "none") {
    } else if (condition == "loading") {
      // Only the first result is loading here and the second is ready. Space has to do nothing,
      // not move on to the next result that could be shown.
      s.session->setGeneratedImages({result("r0", false), result("r1")});
    } else {
      s.session->setGeneratedImages({result("r0"), result("r1")});
    }
    QVERIFY(s.shownActive());
    QWidget* target = s.view;
    s.view->setFocus();
    // A child of the view that lives on the stack. It is declared after the Screen and so
    // destroyed before it, which takes it out of the view's children before the view deletes them.
    QLineEdit other(s.view);
    other.setGeometry(0, 0, 10, 10);
    QWidget tool(nullptr, Qt::Tool);
    if (condition == "prompt") {
      s.view->inputColumn()->promptEditor()->setFocus();
      // Asks for the widget that really has the focus, as setFocus() on the editor may hand it to
      // another widget through a focus proxy.
      target = QApplication::focusWidget();
    } else if (condition == "field") {
      other.show();
      other.setFocus();
      target = &other;
    } else if (condition == "modal") {
      // Opens the second result, not the first. If Space got through it would select index 0 under
      // a new id, and the comparison with the id kept below would fail.
      s.view->openImageModal(1);
    } else if (condition == "tool") {
      tool.resize(100, 100);
      tool.show();
      tool.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&tool));
      target = &tool;
    }
    // Remembers which showing was open before the key press, if one was. The id tells one showing
    // from another, so reopening can't pass as unchanged.
    const std::optional<QUuid> before = s.view->selectedImageForModal()
                                            ? std::optional(s.view->selectedImageForModal()->id)
                                            : std::nullopt;
    pictavo::LogCapture log;
    QTest::keyClick(target, Qt::Key_Space);
    // The log line is checked in every row: it has to appear when the preview opens and must be
    // absent otherwise.
    QCOMPARE(log.contains("⌨️ Space: Opened image preview"), opens);
    if (opens) {
      QVERIFY(s.view->selectedImageForModal());
      QCOMPARE(s.view->selectedImageForModal()->index, 0);
      QCOMPARE(s.view->selectedImageForModal()->session.data(), s.session);
      // The modal shows the tab's first result; closing it ends the showing.
      QVERIFY(s.view->imageModal());
      QVERIFY(s.view->imageModal()->isVisible());
      QCOMPARE(s.view->imageModal()->currentIndex(), 0);
      // Rejecting the modal has to clear the view's selection as well, because that selection is
      // what the view takes as the modal being open.
      s.view->imageModal()->reject();
      QVERIFY(!s.view->selectedImageForModal());
    } else if (before) {
      QCOMPARE(s.view->selectedImageForModal()->id, *before);
    } else {
      QVERIFY(!s.view->selectedImageForModal());
    }
    // Where a text field has the focus, the key has to arrive there as an ordinary blank. Not
    // opening the preview isn't enough if the key were swallowed.
    if (condition == "prompt") QCOMPARE(s.session->prompt(), QString(" "));
    if (condition == "field") QCOMPARE(other.text(), QString(" "));
  }

  // Switching tabs swaps only the tab's content; the screen's state stays, and the key monitor
  // is there only while the generate layout shows.
  void tabContent() {
    Screen s;
    QVERIFY(s.ready());
    s.view->show();
    // The search text belongs to the screen and not to a tab. It is set here and read again after
    // visits to the plans and History tabs.
    s.view->setModelSearchText("kept");
    QCOMPARE(s.view->content(), ModernGenerateView::Content::generate);
    QVERIFY(s.view->isKeyboardMonitorInstalled());
    s.workspace->openSubscriptionSession();
    QCOMPARE(s.view->content(), ModernGenerateView::Content::subscription);
    QCOMPARE(s.view->sessionContent()->metaObject()->className(), "SubscriptionView");
    QVERIFY(!s.view->isKeyboardMonitorInstalled());
    s.workspace->openHistorySession();
    QCOMPARE(s.view->sessionContent()->objectName(), QString("historyView"));
    // Shared overlays and the toast lie above every tab's content.
    const QObjectList layers = s.view->children();
    QVERIFY(layers.indexOf(s.view->sessionContent()) < layers.indexOf(s.view->toastView()));
    // The shared dropdown list opens over the tab's content, still under the toast.
    DropdownOverlayManager& dropdowns = s.env.context().service<DropdownOverlayManager>();
    dropdowns.setOptions({"1:1", "16:9"});
    dropdowns.show();
    QVERIFY(s.view->dropdownOverlay()->isVisible());
    // Read again after show(), since opening the list may change the order of the children and the
    // earlier copy wouldn't show it.
    const QObjectList open = s.view->children();
    QVERIFY(open.indexOf(s.view->sessionContent()) < open.indexOf(s.view->dropdownOverlay()));
    QVERIFY(open.indexOf(s.view->dropdownOverlay()) < open.indexOf(s.view->toastView()));
    dropdowns.hide();
    s.workspace->selectSession(s.session);
    QCOMPARE(s.view->content(), ModernGenerateView::Content::generate);
    QCOMPARE(s.view->modelSearchText(), QString("kept"));
    QVERIFY(s.view->isKeyboardMonitorInstalled());
  }

  // One toast for every tab, on top of all; held back while the application is inactive.
  void toastsOverEveryTab() {
    Screen s;
    QVERIFY(s.ready());
    s.view->show();
    s.workspace->openHistorySession();
    s.view->showToast("Downloaded", QString("/tmp/x.png"), false);
    QVERIFY(s.view->toasts().isShowing());
    QVERIFY(waitUntil([&] { return s.view->toastView()->isVisible(); }));
    // The last child is the topmost one, so this holds the toast above everything else in the
    // view.
    QCOMPARE(s.view->children().last(), s.view->toastView());
    QVERIFY(s.view->toasts().offersShowInFolder());
    s.view->toasts().dismiss();

    // While the predicate says inactive, the toast is kept and not shown. Becoming active doesn't
    // show it by itself here, as the predicate is only asked; showPendingToast() makes it ask
    // again.
    bool active = false;
    s.view->setActivePredicate([&] { return active; });
    s.view->showToast("Held", std::nullopt, true);
    QVERIFY(!s.view->toasts().isShowing());
    active = true;
    s.view->toasts().showPendingToast();
    QVERIFY(s.view->toasts().isShowing());
    QCOMPARE(s.view->toasts().message(), QString("Held"));
    // The predicate refers to the local variable active, which is gone before the Screen is
    // destroyed. Taking it out keeps the view from calling it with a dangling reference.
    s.view->setActivePredicate({});
  }

  // Each handler runs once per change, never for the values the layout starts with, nor when
  // the layout comes back from a History or plans tab.
  void changeHandlers() {
    Screen s;
    QVERIFY(s.ready());
    // The spies are attached before the first show(), so a handler run for the starting values
    // would be counted and the sum of 0 would fail.
    QSignalSpy model(s.view, &ModernGenerateView::activeModelChangeHandled);
    QSignalSpy tab(s.view, &ModernGenerateView::activeSessionChangeHandled);
    QSignalSpy count(s.view, &ModernGenerateView::modelsCountChangeHandled);
    s.view->show();
    QCoreApplication::processEvents();
    QCOMPARE(model.size() + tab.size() + count.size(), 0);

    s.session->setModel(codeModel("beta"));
    QCOMPARE(model.size(), 1);
    // The signal carries the old and the new model id, in that order: "alpha" to "beta".
    QCOMPARE(model.first().at(0).value<std::optional<QString>>(), std::optional<QString>("alpha"));
    QCOMPARE(model.first().at(1).value<std::optional<QString>>(), std::optional<QString>("beta"));
    QCOMPARE(tab.size(), 0);

    ModelSession* other = s.workspace->addSession(codeModel("gamma"), true);
    QCOMPARE(tab.size(), 1);
    QCOMPARE(model.size(), 2);  // another model came with the tab
    // A new tab with the same model: the tab handler runs, taking its count from 1 to 2, but the
    // model handler stays at 2 because gamma follows gamma.
    ModelSession* same = s.workspace->addSession(codeModel("gamma"), true);
    QCOMPARE(tab.size(), 2);
    QCOMPARE(model.size(), 2);
    Q_UNUSED(same);

    s.workspace->openHistorySession();
    // Returns from History to a different generate tab than the one shown before it. That still
    // counts as the layout coming back, so the tab handler's count stays at 2.
    s.workspace->selectSession(other);
    s.session->setModel(codeModel("delta"));  // not the active tab
    QCOMPARE(tab.size(), 2);
    QCOMPARE(model.size(), 2);
    QCOMPARE(count.size(), 0);

    // The catalog going empty and coming back: 0 to many prefetches every other model.
    s.view->setPrefetchDelayMs(0);
    const QList<AIModel> catalog = ModelService::shared().models();
    QVERIFY(pickerfixture::setCatalog(env(s), {}));
    QVERIFY(count.size() >= 1);
    pictavo::LogCapture log;
    // Three models come back, and gamma is the one the active tab already has. That leaves "one"
    // and "two", hence the 2 in the expected log line.
    QVERIFY(pickerfixture::setCatalog(env(s), {{"one"}, {"two"}, {"gamma"}}));
    QVERIFY(waitUntil([&] { return !log.startingWith("🚀 Prefetching images for").isEmpty(); }));
    QCOMPARE(log.startingWith("🚀 Prefetching images for").first(),
             QString("🚀 Prefetching images for 2 models..."));
    Q_UNUSED(catalog);
  }

  // The screen's loader and its guards, on a tab of the test's own models.
  void exampleGuards_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("modelHasExample");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<int>("inputs");
    QTest::newRow("empty tab: the example")
        << "" << true << QStringList{"example_ex_0"} << "A lighthouse" << 1;
    QTest::newRow("examples off") << "off" << true << QStringList{} << "" << 0;
    QTest::newRow("cleared by the user") << "cleared" << true << QStringList{} << "" << 0;
    QTest::newRow("generating") << "generating" << true << QStringList{} << "" << 0;
    QTest::newRow("a real result stays") << "real" << true << QStringList{"r0"} << "" << 0;
    QTest::newRow("an old example goes, none comes")
        << "oldExample" << false << QStringList{} << "" << 0;
    QTest::newRow("the user's images stay") << "ownImages" << true << QStringList{} << "" << 2;
    QTest::newRow("a typed prompt stays") << "typed" << true << QStringList{} << "my own" << 0;
  }
  void exampleGuards() {
    QFETCH(QString, state);
    QFETCH(bool, modelHasExample);
    QFETCH(QStringList, results);
    QFETCH(QString, prompt);
    QFETCH(int, inputs);
    Screen s;
    QVERIFY(s.ready());
    ImageServer server(s.env);
    server.serveImage("in.png", Qt::blue);
    server.serveImage("out.png", Qt::red);
    AIModel model = codeModel("ex");
    if (modelHasExample) {
      // Gives the example all its parts, so the open row can check each one: prompt, aspect ratio,
      // one input and one result.
      AIModel::ModelExample e;
      e.prompt = "A lighthouse";
      e.aspectRatio = "16:9";
      e.inputImages = QStringList{server.url("in.png")};
      e.outputImages = QStringList{server.url("out.png")};
      model.example = e;
    }
    ModelSession& session = *s.session;
    // Set in each row and not only in "off", so that the outcome doesn't depend on a setting left
    // by a row before it.
    SettingsManager::shared().setShowExamples(state != "off");
    if (state == "cleared") session.clearSession();
    if (state == "generating") session.setIsGenerating(true);
    if (state == "real") session.setGeneratedImages({result("r0")});
    // Results, inputs and the flag together make up a tab that shows another model's example. The
    // new model has none, so all of it must go and nothing may take its place.
    if (state == "oldExample") {
      session.setGeneratedImages({result("example_old_0")});
      session.setInputImages({picture(Qt::gray)});
      session.setHasExampleInputs(true);
    }
    // The old example result is dropped, but the two images came from addInputImages() with the
    // example flag unset. They count as the user's, so they stay and keep the new example out.
    if (state == "ownImages") {
      session.setGeneratedImages({result("example_old_0")});
      session.addInputImages({picture(Qt::gray), picture(Qt::black)});
    }
    if (state == "typed") session.setPrompt("my own");

    // Called directly with a model the tab itself doesn't have, so the guards are tested without a
    // model change that would start loads of its own.
    s.view->loadExampleImages(model, session);
    QVERIFY(loadsFinished(session));
    QCOMPARE(resultIds(session), results);
    QCOMPARE(session.prompt(), prompt);
    QCOMPARE(session.inputImages().size(), inputs);
    // Only a loaded example may leave this flag set. If it stayed on after "oldExample" or in
    // "ownImages", later loads could take the user's images for an example's and replace them.
    QCOMPARE(session.hasExampleInputs(), state.isEmpty());
    if (state.isEmpty()) QCOMPARE(session.selectedAspectRatio(), QString("16:9"));
  }

  // Positions count the skipped address; a load is dropped by Clear or by a run started
  // meanwhile.
  void exampleLoads_data() {
    QTest::addColumn<QString>("during");
    QTest::newRow("left alone") << "";
    QTest::newRow("Clear") << "clear";
    QTest::newRow("a run") << "run";
  }
  void exampleLoads() {
    QFETCH(QString, during);
    Screen s;
    QVERIFY(s.ready());
    ImageServer server(s.env);
    server.serveImage("a.png", Qt::red);
    server.serveImage("c.png", Qt::blue);
    AIModel model = codeModel("ex");
    AIModel::ModelExample e;
    // The bracket of the host is never closed, so this can't be parsed as an address and urlFrom()
    // returns nothing for it.
    const QString invalid = "http://[::1";
    QVERIFY(!ExampleLoader::urlFrom(invalid));
    // The address that can't be used sits in the middle. The ids then have to be 0 and 2;
    // numbering only the results that arrived would give 0 and 1.
    e.outputImages = QStringList{server.url("a.png"), invalid, server.url("c.png")};
    model.example = e;
    ModelSession& session = *s.session;
    pictavo::LogCapture log;
    s.view->loadExampleImages(model, session);
    // Both interruptions come straight after the start, before the event loop has run, so the
    // images can't have arrived yet.
    if (during == "clear") session.clearSession();
    if (during == "run") {
      session.setPrompt("go");
      s.view->generate();
      QVERIFY(session.isGenerating());
    }
    QVERIFY(loadsFinished(session));
    if (during.isEmpty()) {
      QCOMPARE(resultIds(session), (QStringList{"example_ex_0", "example_ex_2"}));
      return;
    }
    QVERIFY(session.generatedImages().isEmpty());
    // Both interruptions drop the load, but the message belongs to Clear alone. A run must not be
    // logged as if the user had cleared the tab.
    QCOMPARE(log.contains("⚠️ Example load cancelled - user cleared session"),
             during == "clear");
  }

  // Another model chosen, by the search list or by the picker, on a tab that shows an example:
  // the new model's example arrives whole (its prompt, its aspect ratio, its results).
  void modelSwitchShowsTheNewExample_data() {
    QTest::addColumn<bool>("byPicker");
    QTest::newRow("search list") << false;
    QTest::newRow("model picker") << true;
  }
  void modelSwitchShowsTheNewExample() {
    QFETCH(bool, byPicker);
    Screen s(1200, 800);
    QVERIFY(s.ready());
    SettingsManager::shared().setShowExamples(true);
    std::optional<AIModel> prism, vivid;
    // Copies the two seeded models out of the list, so they stay valid whatever the catalog does
    // later.
    for (const AIModel& m : s.workspace->availableModels()) {
      if (m.id == "prism-image") prism = m;
      if (m.id == "vivid-diffusion") vivid = m;
    }
    QVERIFY(prism && vivid && vivid->example);
    ModelSession* tab = s.workspace->addSession(*prism);
    QVERIFY(s.shownActive());
    // The first example has to be in place before the switch. Otherwise the test would cover
    // replacing a load in progress and not an example already shown.
    QVERIFY(waitUntil([&] { return !tab->isLoadingExample(); }, 10000));
    QCOMPARE(resultIds(*tab), QStringList{"example_prism-image_0"});

    pictavo::LogCapture log;
    if (byPicker) {
      s.view->modelHeader()->modelButton()->click();
      ModelPickerGrid* grid = s.view->modelPicker()->grid();
      const int row = int(pickerfixture::ids(grid->models()).indexOf("vivid-diffusion"));
      QVERIFY(row >= 0);
      // cardRect() is used as a place in the viewport, and a card further down may lie outside it.
      // Scrolling first puts it where the click can reach it.
      grid->scrollTo(grid->model()->index(row, 0));
      QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cardRect(row).center());
    } else {
      s.view->searchBar()->field()->setFocus();
      QTest::keyClicks(s.view->searchBar()->field(), "vivid");
      const QList<ModelRowItem*> rows = s.view->searchDropdown()->rows();
      // "vivid" must match a single model, as the click simply takes the first row.
      QCOMPARE(rows.size(), 1);
      QTest::mouseClick(rows.first(), Qt::LeftButton);
    }
    QCOMPARE(tab->model().id, QString("vivid-diffusion"));
    // Waits for the log line that names the new model, not for isLoadingExample(), which may also
    // be false before the new load begins. The capture began after the first example was in, so
    // that one can't satisfy the wait.
    QVERIFY(waitUntil(
        [&] {
          return log.contains("✅ Example loaded for Vivid Diffusion: 0 input(s), 1 output(s)");
        },
        10000));
    QCOMPARE(tab->prompt(), *vivid->example->prompt);
    QCOMPARE(tab->selectedAspectRatio(), *vivid->example->aspectRatio);
    QCOMPARE(resultIds(*tab), QStringList{"example_vivid-diffusion_0"});
    QVERIFY(!tab->isLoadingExample());
  }

  void modelHeader() {
    Screen s;
    QVERIFY(s.ready());
    s.view->show();
    ModelHeaderView* header = s.view->modelHeader();
    // The tab's model has no description, so the button shows the general text in its place.
    QCOMPARE(header->modelButton()->subtitle(), QString("AI image generation model"));
    // Lower case, with each blank turned into a hyphen: two blanks in a row give two hyphens, they
    // aren't merged.
    QCOMPARE(ModelInfoButton::displayName("Flux  Pro 1.1"), QString("flux--pro-1.1"));
    QCOMPARE(ModelInfoButton::displayName("already-plain"), QString("already-plain"));
    AIModel described = codeModel("long");
    // Twelve repeats are far more than two lines can hold, so the subtitle has to be cut, and the
    // last line must end in an ellipsis to show it.
    described.description = QString("A very long description of the model. ").repeated(12);
    s.session->setModel(described);
    QCOMPARE(header->modelButton()->subtitleLines().size(), 2);
    QVERIFY(header->modelButton()->subtitleLines().last().endsWith(QChar(0x2026)));

    QSignalSpy posted(&s.env.context().notifications(), &NotificationCenter::posted);
    header->floatButton()->click();
    QCOMPARE(posted.size(), 1);
    QCOMPARE(posted.first().first().toString(), Notifications::toggleFloatingPanel);

    // Counted before the first click, so two clicks on the History button may add one tab in
    // total, even though another tab was selected in between.
    const qsizetype tabs = s.workspace->sessions().size();
    header->historyButton()->click();
    QCOMPARE(s.workspace->activeSession()->sessionType(), SessionType::history);
    s.workspace->selectSession(s.session);
    s.view->modelHeader()->historyButton()->click();
    QCOMPARE(s.workspace->sessions().size(), tabs + 1);  // one History tab, activated again

    s.workspace->selectSession(s.session);
    header->modelButton()->click();
    // A second click with the picker already open must leave it open. The picker is closed by
    // other means, such as Escape.
    header->modelButton()->click();  // sets, never toggles
    QVERIFY(s.view->showModelPicker());
    QVERIFY(!header->floatButton()->isVisible());
  }

  // What a user sees, light and dark: the layout with a seeded model, the search list, the
  // picker. Kept in the temporary folder to be looked at.
  void screenshots_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void screenshots() {
    QFETCH(bool, dark);
    Screen s(1200, 760);
    QVERIFY(s.ready());
    // The look is chosen before the tab is selected and the window shown, so the first picture is
    // already drawn in it.
    pickerfixture::setAppearance(dark);
    s.workspace->selectSession(s.workspace->sessions().first());
    ModelSession* seeded = s.workspace->activeSession();
    // Without this wait the picture could be taken with the example half loaded, and differ from
    // run to run.
    QVERIFY(waitUntil([&] { return !seeded->isLoadingExample(); }, 10000));
    QVERIFY(s.shownActive());
    const QString look = dark ? "dark" : "light";
    const QImage empty = pickerfixture::screenshot(*s.view, "screen-" + look);
    // The columns' corners show the background, their border the soft border.
    QVERIFY(pickerfixture::near(empty.pixelColor(5, 300),
                                SettingsManager::appBackground().resolved(s.view)));
    s.view->searchBar()->field()->setFocus();
    QTest::keyClicks(s.view->searchBar()->field(), "a");
    pickerfixture::screenshot(*s.view, "screen-search-" + look);
    // Closes the list and clears its text first, so the search list, which lies above the picker,
    // doesn't cover it in the last picture.
    s.view->handleEscapeKey();
    s.view->setShowModelPicker(true);
    pickerfixture::screenshot(*s.view, "screen-picker-" + look);
    // Ends on the light look whichever row has run.
    pickerfixture::setAppearance(false);
  }

  // The main view answers "openSubscriptionView" once: with a plans tab open it activates it.
  void openSubscriptionOnce() {
    TestEnvironment env;
    QVERIFY(env.isReady());
    WorkspaceStore& workspace = env.context().service<WorkspaceStore>();
    QVERIFY(waitUntil([&] { return !workspace.sessions().isEmpty(); }, 10000));
    // The main view has to exist before the notification is posted, since it is the one that
    // answers.
    MainView main(env.context());
    env.context().notifications().post(Notifications::openSubscriptionView);
    QCOMPARE(workspace.activeSession()->sessionType(), SessionType::subscription);
    // Counted after the first post has opened the plans tab. Another tab is then selected, so the
    // second post has something to do: it must bring the plans tab back without raising the count.
    const qsizetype tabs = workspace.sessions().size();
    workspace.selectSession(workspace.sessions().first());
    env.context().notifications().post(Notifications::openSubscriptionView);
    QCOMPARE(workspace.sessions().size(), tabs);
    QCOMPARE(workspace.activeSession()->sessionType(), SessionType::subscription);
    QCOMPARE(main.generateView().content(), ModernGenerateView::Content::subscription);
  }

 private:
  // Hands the Screen's environment to fixture helpers that take a TestEnvironment.
  static TestEnvironment& env(Screen& s) { return s.env; }
};

// Supplies main() with a QApplication and runs the class. The .moc file is included below because
// a class with Q_OBJECT is defined in a source file, and its generated code needs to see that
// definition.
QTEST_MAIN(GenerateScreenTest)
#include "tst_generatescreen.moc"
