/*
 * Checks the generate button's faces, shortcuts, width and hover, the clear button's reset, and
 * the colours and clicks of MetalButton. One signed-in user serves the whole class: initTestCase
 * stores its id, and setCredits changes that user's balance. The balance carries over from one
 * test to the next, so a test that builds a generate button sets it first. The button then weighs
 * the balance against the session's estimate, which is the model's credits times the variation
 * count, and picks generate, upgrade or generating. Most tests change one of these inputs and read
 * the button straight afterwards.
 */
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <limits>

#include "ViewsFixture.h"
#include "platform/Log.h"
#include "services/SettingsManager.h"
#include "views/common/ViewNotifications.h"
#include "views/generate/ClearButtonView.h"
#include "views/generate/GenerateButtonView.h"
#include "views/generate/MetalButton.h"
#include "workspace/ModelSession.h"

using namespace viewsfixture;
using Face = GenerateButtonView::Face;

namespace {

// Sets only what the buttons need and leaves the model's parameters at their defaults. The credits
// are the price of one variation, so a price of 3 with two variations is an estimate of 6.
AIModel pricedModel(const QString& id, qint64 credits) {
  AIModel m;
  m.id = id;
  m.name = QStringLiteral("Model ") + id;
  m.credits = credits;
  return m;
}

// The fill is needed because a new QImage of a given size has uninitialised pixels.
QImage picture() {
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(Qt::darkCyan);
  return image;
}

// The event is sent straight to the widget, so hover can be tested on a widget that was never
// shown and does not depend on where the real pointer is. sendEvent handles it before it returns,
// which is why the event can live on the stack.
void enter(QWidget& widget) {
  QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&widget, &event);
}

void leave(QWidget& widget) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(&widget, &event);
}

// What the button posted on the notification center, and how often it started a run.
struct Outcome {
  // The spy records only what is posted after its construction, so an Outcome has to exist before
  // the press it observes.
  explicit Outcome(NotificationCenter& center) : posted(&center, &NotificationCenter::posted) {}
  QSignalSpy posted;
  int generated = 0;
  // The first argument of the signal is the notification's name; any further arguments are
  // ignored.
  QStringList names() const {
    QStringList list;
    for (const auto& args : posted) list.append(args.first().toString());
    return list;
  }
};

// A prompt editor above the button in one window, as the input column places them.
struct PromptWindow {
  // The window owns the prompt and the button as its children, so both raw pointers stay valid as
  // long as this struct and need no delete.
  QWidget window;
  QPlainTextEdit* prompt = new QPlainTextEdit(&window);
  GenerateButtonView* button;

  // The cursor is moved to the end so that a plain Return later gives the text followed by one
  // line break, not a break at the start.
  PromptWindow(ModelSession& session, std::function<void()> generate, AppContext& ctx) {
    button = new GenerateButtonView(&session, std::move(generate), ctx.service<UserService>(),
                                    ctx.notifications(), &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(prompt);
    layout->addWidget(button);
    window.resize(474, 200);
    prompt->setPlainText(QStringLiteral("a red fox"));
    prompt->moveCursor(QTextCursor::End);
  }
};

}  // namespace

class TestGenerateButtons : public QObject {
  Q_OBJECT
 private slots:
  // A failure here keeps the other tests from running, since they all share this account. The
  // light palette is the starting point that the black content colours in metalLooks_data rely on.
  void initTestCase() {
    QVERIFY2(m_env.isReady(), qPrintable(m_env.errorText()));
    m_uid = signInApp(m_env, QStringLiteral("buttons@example.com"));
    QVERIFY(!m_uid.isEmpty());
    QApplication::setPalette(SettingsManager::lightPalette());
  }

  // The face for the user's balance against the estimate, and its label.
  void faces_data() {
    // A balance that equals the estimate is enough: 5 against 5 generates, 4 against 5 upgrades. A
    // run in progress overrides both, which the row that is short while generating proves.
    QTest::addColumn<qint64>("credits");
    QTest::addColumn<qint64>("price");
    QTest::addColumn<bool>("generating");
    QTest::addColumn<Face>("face");
    QTest::addColumn<QString>("label");
    QTest::newRow("credits equal the estimate")
        << qint64(5) << qint64(5) << false << Face::generate << "Generate • 5 credits";
    QTest::newRow("one credit short")
        << qint64(4) << qint64(5) << false << Face::upgrade << "Upgrade • 5 credits";
    QTest::newRow("generating") << qint64(5) << qint64(5) << true << Face::generating
                                << "Generating...";
    QTest::newRow("generating while short")
        << qint64(4) << qint64(5) << true << Face::generating << "Generating...";
    // Only an estimate of exactly 1 takes the singular, in both the generate and the upgrade
    // label; 0 takes the plural. An estimate of 0 also needs no credits at all, so an empty
    // balance still generates.
    QTest::newRow("estimate of 1")
        << qint64(5) << qint64(1) << false << Face::generate << "Generate • 1 credit";
    QTest::newRow("estimate of 0 with no credits")
        << qint64(0) << qint64(0) << false << Face::generate << "Generate • 0 credits";
    QTest::newRow("estimate of 2, short")
        << qint64(1) << qint64(2) << false << Face::upgrade << "Upgrade • 2 credits";
    QTest::newRow("estimate of 1, no credits")
        << qint64(0) << qint64(1) << false << Face::upgrade << "Upgrade • 1 credit";
  }

  void faces() {
    QFETCH(qint64, credits);
    QFETCH(qint64, price);
    QFETCH(bool, generating);
    QFETCH(Face, face);
    QFETCH(QString, label);
    QVERIFY(setCredits(credits));
    ModelSession session(pricedModel("m", price), SessionType::playground, true);
    session.setIsGenerating(generating);
    auto& ctx = m_env.context();
    // The empty callback is enough because this test only reads the button and never presses it.
    GenerateButtonView button(
        &session, [] {}, ctx.service<UserService>(), ctx.notifications());
    QCOMPARE(button.face(), face);
    QCOMPARE(button.cost(), price);
    QCOMPARE(button.label(), label);
    QCOMPARE(button.text(), label);
    // The shortcut hint belongs to the generate face alone. The upgrade face has none but stays
    // enabled, because pressing it opens the plans; only a run disables the button.
    QCOMPARE(button.showsShortcutHint(), face == Face::generate);
    QCOMPARE(button.isEnabled(), !generating);
  }

  // A click and Ctrl+Return from the prompt editor: a run, the plans, or nothing during a run;
  // the key never types a line break.
  void pressing_data() {
    // The estimate in pressing() is 3 * 2 = 6, so a balance of 6 just covers it and 5 is one
    // short. The runs and posted columns hold the result of a single press, and both ways of
    // binding the shortcut must give the same.
    QTest::addColumn<qint64>("credits");
    QTest::addColumn<bool>("generating");
    QTest::addColumn<bool>("bindToPrompt");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QStringList>("posted");
    const QStringList plans{Notifications::openSubscriptionView};
    QTest::newRow("generate, window shortcut") << qint64(6) << false << false << 1 << QStringList{};
    QTest::newRow("generate, prompt shortcut") << qint64(6) << false << true << 1 << QStringList{};
    QTest::newRow("upgrade") << qint64(5) << false << false << 0 << plans;
    QTest::newRow("upgrade, prompt shortcut") << qint64(5) << false << true << 0 << plans;
    QTest::newRow("generating") << qint64(6) << true << false << 0 << QStringList{};
    QTest::newRow("generating, prompt shortcut") << qint64(6) << true << true << 0 << QStringList{};
  }

  void pressing() {
    QFETCH(qint64, credits);
    QFETCH(bool, generating);
    QFETCH(bool, bindToPrompt);
    QFETCH(int, runs);
    QFETCH(QStringList, posted);
    QVERIFY(setCredits(credits));
    auto& ctx = m_env.context();
    ModelSession session(pricedModel("m", 3), SessionType::playground, true);
    session.setVariationCount(2);  // estimate 6
    session.setIsGenerating(generating);
    // Declared before the window, because the generate callback holds a reference to it and must
    // not outlive it.
    Outcome outcome(ctx.notifications());
    PromptWindow screen(
        session, [&outcome] { ++outcome.generated; }, ctx);
    // With Qt::WidgetShortcut the key works only while the prompt itself has focus; the other
    // branch binds it to the window with the default context. The window must be active and the
    // prompt focused before the key is sent, or Qt would not match the shortcut.
    if (bindToPrompt)
      screen.button->bindShortcut(screen.prompt, Qt::WidgetShortcut);
    else
      screen.button->bindShortcut(&screen.window);
    screen.window.show();
    screen.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&screen.window));
    screen.prompt->setFocus();
    QVERIFY(screen.prompt->hasFocus());

    // The text is compared in the generating rows too: there the key starts nothing, yet it still
    // must not reach the editor as a line break.
    QTest::keyClick(screen.prompt, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(screen.prompt->toPlainText(), QStringLiteral("a red fox"));
    QCOMPARE(outcome.generated, runs);
    QCOMPARE(outcome.names(), posted);

    QTest::mouseClick(screen.button, Qt::LeftButton);
    // The counters run on from the key press, so a click that acts just like the key doubles them:
    // 1 becomes 2, and 0 stays 0.
    QCOMPARE(outcome.generated, 2 * runs);
    QCOMPARE(outcome.names().size(), 2 * posted.size());

    // Return alone still types a line break.
    QTest::keyClick(screen.prompt, Qt::Key_Return);
    QCOMPARE(screen.prompt->toPlainText(), QStringLiteral("a red fox\n"));
    QCOMPARE(outcome.generated, 2 * runs);
  }

  // Credits, inputs, the model, the run and the tab each switch the face at once.
  void faceFollowsItsSources() {
    // The checks follow each change without waiting, so a button that updated its face only in a
    // later event would fail here.
    QVERIFY(setCredits(5));
    auto& ctx = m_env.context();
    ModelSession session(pricedModel("a", 5), SessionType::playground, true);
    GenerateButtonView button(
        &session, [] {}, ctx.service<UserService>(), ctx.notifications());
    QCOMPARE(button.label(), QStringLiteral("Generate • 5 credits"));
    // Two variations at 5 make the estimate 10 against a balance of 5, which turns the face to
    // upgrade until the balance is raised to 10.
    session.setVariationCount(2);
    QCOMPARE(button.label(), QStringLiteral("Upgrade • 10 credits"));
    QVERIFY(setCredits(10));
    QCOMPARE(button.face(), Face::generate);
    session.setIsGenerating(true);
    QCOMPARE(button.face(), Face::generating);
    QVERIFY(!button.isEnabled());
    session.setIsGenerating(false);
    QVERIFY(button.isEnabled());
    // The label shows 1 credit, not 2, so changing the model also puts the variation count of 2
    // back to 1.
    session.setModel(pricedModel("b", 1));
    QCOMPARE(button.label(), QStringLiteral("Generate • 1 credit"));

    // Held by a unique_ptr so that the test can destroy this session while the button still shows
    // it. Its price of 12 is above the balance of 10, hence the upgrade label.
    auto other =
        std::make_unique<ModelSession>(pricedModel("c", 12), SessionType::playground, true);
    button.setSession(other.get());
    QCOMPARE(button.label(), QStringLiteral("Upgrade • 12 credits"));
    session.setIsGenerating(true);  // the old tab no longer counts
    QCOMPARE(button.face(), Face::upgrade);
    // setSession is not called here, so the button has to notice by itself that its session is
    // gone. It may do so only once events run, hence the wait.
    other.reset();
    QVERIFY(waitUntil([&] { return !button.isEnabled(); }));
    button.click();  // no tab: nothing to start
  }

  // The label never clips: the hint gives way where it does not fit, and the widest figure
  // still fits the column.
  void labelFitsTheColumn() {
    QVERIFY(setCredits(5));
    auto& ctx = m_env.context();
    ModelSession session(pricedModel("a", 5), SessionType::playground, true);
    GenerateButtonView alone(
        &session, [] {}, ctx.service<UserService>(), ctx.notifications());
    alone.resize(alone.sizeHint());
    QVERIFY(alone.drawsShortcutHint());
    // The two hint queries differ: showsShortcutHint() follows the face alone, while
    // drawsShortcutHint() also needs room. At the minimum width the first stays true and the
    // second turns false.
    alone.resize(alone.minimumSizeHint());
    QVERIFY(alone.showsShortcutHint());
    QVERIFY(!alone.drawsShortcutHint());

    // The column's row at its real width, with the widest figure there is.
    QWidget column;
    auto* row = new QHBoxLayout(&column);
    // Of the 530 pixels, the margins take 56 and the spacing 12, which leaves 462 for both
    // buttons. The generate button has the stretch, so it gets all that Clear does not need.
    row->setContentsMargins(28, 0, 28, 0);
    row->setSpacing(12);
    auto* button = new GenerateButtonView(
        &session, [] {}, ctx.service<UserService>(), ctx.notifications());
    row->addWidget(new ClearButtonView(&session));
    row->addWidget(button, 1);
    column.resize(530, 60);
    column.show();
    QVERIFY(QTest::qWaitForWindowExposed(&column));
    QVERIFY(button->drawsShortcutHint());
    // The variation count is 1, so the estimate is the largest qint64 itself and the
    // multiplication does not overflow.
    session.setModel(pricedModel("huge", std::numeric_limits<qint64>::max()));
    QCOMPARE(button->label(), QStringLiteral("Upgrade • 9223372036854775807 credits"));
    QVERIFY(column.minimumSizeHint().width() <= column.width());
    // The longer label only posts a request for a new layout. Activating it now makes the geometry
    // checks see the new positions and not those of the short label.
    column.layout()->activate();
    QVERIFY(button->geometry().right() <= column.width() - 28);
    // Staying inside the column is not enough: a button squeezed below its minimum would also pass
    // the check above, but would clip its label.
    QVERIFY(button->width() >= button->minimumSizeHint().width());
  }

  // Hover never turns on during a run; a highlight present at the start stays until the
  // pointer leaves, and comes back only after it leaves and re-enters.
  void hoverDuringARun() {
    QVERIFY(setCredits(5));
    auto& ctx = m_env.context();
    ModelSession session(pricedModel("a", 1), SessionType::playground, true);
    GenerateButtonView button(
        &session, [] {}, ctx.service<UserService>(), ctx.notifications());
    enter(button);
    QVERIFY(button.isHovered());
    // Starting the run leaves the existing highlight alone, because the pointer has not moved.
    session.setIsGenerating(true);
    QVERIFY(button.isHovered());
    leave(button);
    QVERIFY(!button.isHovered());
    enter(button);
    QVERIFY(!button.isHovered());
    // The pointer is inside when the run ends, but it entered during the run, so the highlight
    // stays off until a fresh leave and enter.
    session.setIsGenerating(false);
    QVERIFY(!button.isHovered());
    leave(button);
    enter(button);
    QVERIFY(button.isHovered());
  }

  // Clear empties the tab during a run and leaves the run's state alone.
  void clearDuringARun() {
    QVERIFY(setCredits(5));
    auto& ctx = m_env.context();
    AIModel model = pricedModel("a", 1);
    // The third value, 2, is the variation count that Clear has to bring back. The test sets 4
    // first, so that an unchanged count cannot pass for a reset one.
    model.parameters.numImages = AIModel::RangeParameter{1, 4, 2, false};
    ModelSession session(model, SessionType::playground, true);
    session.setPrompt(QStringLiteral("a lighthouse"));
    session.addInputImages({picture(), picture()});
    session.setVariationCount(4);
    session.setGeneratedImages({GeneratedImageItem{QStringLiteral("r1")}});
    session.setIsGenerating(true);
    GenerateButtonView generate(
        &session, [] {}, ctx.service<UserService>(), ctx.notifications());
    ClearButtonView clear(&session);
    // Unlike the generate button, Clear stays enabled while a run is going, both before and after
    // the click.
    QVERIFY(clear.isEnabled());
    pictavo::LogCapture log;
    QTest::mouseClick(&clear, Qt::LeftButton);
    QVERIFY(log.contains(QStringLiteral("🧹 Session cleared (userClearedSession = true)")));
    QCOMPARE(session.prompt(), QString());
    QVERIFY(session.inputImages().isEmpty());
    QVERIFY(session.generatedImages().isEmpty());
    QCOMPARE(session.variationCount(), qint64(2));
    QVERIFY(session.isGenerating());
    QCOMPARE(generate.face(), Face::generating);
    QVERIFY(clear.isEnabled());
    // The run's results still land afterwards.
    session.setGeneratedImages({GeneratedImageItem{QStringLiteral("r2")}});
    // The run ends with a balance of 5 against 1 * 2 = 2 credits, so the generate face returns.
    // The one image left is the late result, not the one that Clear removed.
    session.setIsGenerating(false);
    QCOMPARE(session.generatedImages().size(), 1);
    QCOMPARE(generate.face(), Face::generate);
  }

  void metalLooks_data() {
    QTest::addColumn<bool>("primary");
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<bool>("hover");
    QTest::addColumn<QColor>("content");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("border");
    QTest::addColumn<qreal>("shadow");
    QTest::addColumn<int>("actions");
    // QColor::fromRgbF takes float in Qt 6, so the alpha is narrowed here once and not in every
    // row.
    const auto black = [](qreal a) { return QColor::fromRgbF(0, 0, 0, float(a)); };
    QTest::newRow("secondary") << false << false << false << black(1) << black(0.04) << black(0.1)
                               << 0.05 << 1;
    QTest::newRow("secondary hovered")
        << false << false << true << black(1) << black(0.08) << black(0.1) << 0.05 << 1;
    // A default QColor is invalid and stands for no border, which the primary style does not have.
    QTest::newRow("primary") << true << false << false << QColor(Qt::white)
                             << QColor::fromRgbF(0, 0.48f, 1) << QColor() << 0.1 << 1;
    QTest::newRow("primary hovered") << true << false << true << QColor(Qt::white)
                                     << QColor::fromRgbF(0, 0.42f, 0.92f) << QColor() << 0.1 << 1;
    // The content alpha is 0.55 * 0.5 = 0.275. The row sends an enter event and a click as well,
    // and expects no hover colour and no call.
    QTest::newRow("disabled ignores the pointer and clicks")
        << true << true << true << black(0.55 * 0.5) << black(0.03) << black(0.05) << 0.02 << 0;
  }

  void metalLooks() {
    QFETCH(bool, primary);
    QFETCH(bool, disabled);
    QFETCH(bool, hover);
    QFETCH(QColor, content);
    QFETCH(QColor, background);
    QFETCH(QColor, border);
    QFETCH(qreal, shadow);
    QFETCH(int, actions);
    int calls = 0;
    MetalButton button(QStringLiteral("Download"), QStringLiteral("arrow.down.circle"), primary,
                       disabled, [&calls] { ++calls; });
    button.resize(button.sizeHint());
    if (hover) enter(button);
    QCOMPARE(button.isHovered(), hover && !disabled);
    // Two invalid colours count as equal, and an invalid one never equals a valid one, so a
    // missing border cannot pass for a black one. The tolerance of 0.01 absorbs rounding in QColor
    // but still tells the normal fill of 0.04 from the hovered 0.08.
    const auto near = [](const QColor& a, const QColor& b) {
      if (!a.isValid() || !b.isValid()) return a.isValid() == b.isValid();
      return qAbs(a.redF() - b.redF()) < 0.01 && qAbs(a.greenF() - b.greenF()) < 0.01 &&
             qAbs(a.blueF() - b.blueF()) < 0.01 && qAbs(a.alphaF() - b.alphaF()) < 0.01;
    };
    QVERIFY(near(button.contentColor(), content));
    QVERIFY(near(button.backgroundColor(), background));
    QVERIFY(near(button.borderColor(), border));
    QCOMPARE(button.shadowOpacity(), shadow);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(calls, actions);
    // Flips the state given to the constructor: a button that started disabled must now be
    // enabled, and the other way round.
    button.setIsDisabled(!disabled);
    QCOMPARE(button.isEnabled(), disabled);
  }

  // The row as the column shows it, in light and dark and after a switch while shown: every
  // colour follows the palette at paint time.
  void lookInBothThemes() {
    QVERIFY(setCredits(40));
    auto& ctx = m_env.context();
    ModelSession session(pricedModel("a", 4), SessionType::playground, true);
    QWidget panel;
    panel.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&panel);
    column->setContentsMargins(28, 16, 28, 28);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* clear = new ClearButtonView(&session);
    auto* generate = new GenerateButtonView(
        &session, [] {}, ctx.service<UserService>(), ctx.notifications());
    buttons->addWidget(clear);
    buttons->addWidget(generate, 1);
    column->addLayout(buttons);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    // The two flags are primary and disabled, so these three buttons put a disabled, a plain and a
    // primary one into the same picture.
    actions->addWidget(new MetalButton("Copy URL", "link", false, true, [] {}));
    actions->addWidget(new MetalButton("Share", "square.and.arrow.up", false, false, [] {}));
    actions->addWidget(new MetalButton("Download", "arrow.down.circle", true, false, [] {}));
    actions->addStretch();
    column->addLayout(actions);
    panel.resize(530, 140);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QVERIFY(generate->width() >= generate->minimumSizeHint().width());

    auto& settings = ctx.service<SettingsManager>();
    // grab() paints the panel anew on every call, so the picture shows the palette and the
    // session's state of that moment. The sampled pixel lies on Clear, whose look does not depend
    // on the balance or on the run.
    const auto shot = [&](const QString& name) {
      const QImage image = panel.grab().toImage();
      image.save(
          QDir::temp().filePath(QStringLiteral("pictavo-generate-buttons-%1.png").arg(name)));
      // The middle of Clear's fill, left of its title.
      return image.pixelColor(clear->geometry().left() + 6, clear->geometry().center().y());
    };
    const QColor light = shot("light");
    settings.setAppTheme(AppTheme::dark);
    QApplication::setPalette(SettingsManager::darkPalette());
    // The new palette has to reach the button before the shot, otherwise the picture could still
    // show the light colours.
    QVERIFY(waitUntil([&] { return AdaptiveColor::isDark(clear->palette()); }));
    const QColor dark = shot("dark");
    QVERIFY2(light.lightness() > 180, qPrintable(light.name()));
    QVERIFY2(dark.lightness() < 80, qPrintable(dark.name()));
    // The next two shots are taken only for their saved pictures, so the returned colour is
    // dropped. The second sets the balance to 1 against an estimate of 4 to show the upgrade face.
    session.setIsGenerating(true);
    shot("dark-generating");
    session.setIsGenerating(false);
    QVERIFY(setCredits(1));
    shot("dark-upgrade");
    settings.setAppTheme(AppTheme::light);
    QApplication::setPalette(SettingsManager::lightPalette());
    QVERIFY(waitUntil([&] { return !AdaptiveColor::isDark(clear->palette()); }));
    // The balance is still 1, so the generate button looks different from the first shot. The
    // comparison is exact all the same, because the sampled pixel belongs to Clear.
    QCOMPARE(shot("light-again"), light);
  }

 private:
  // The namespace has to be written out, because inside the class this method's own name hides the
  // fixture's function.
  bool setCredits(qint64 amount) { return viewsfixture::setCredits(m_env, m_uid, amount); }

  // Shared by all the tests, so a balance or session state kept in this environment is not reset
  // between them.
  TestEnvironment m_env;
  QString m_uid;
};

QTEST_MAIN(TestGenerateButtons)
#include "tst_generate_buttons.moc"
