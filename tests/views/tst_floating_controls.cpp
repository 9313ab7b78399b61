#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcut>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>
#include <limits>
#include <memory>

#include "ThemeShots.h"
#include "ViewsFixture.h"
#include "localbackend/LocalObjectStorage.h"
#include "models/ModelService.h"
#include "platform/Browser.h"
#include "platform/Haptics.h"
#include "platform/Log.h"
#include "services/FalAIService.h"
#include "services/GenerationFixture.h"
#include "services/HistoryService.h"
#include "services/SettingsManager.h"
#include "services/UserService.h"
#include "views/common/SmallToggle.h"
#include "views/common/ViewNotifications.h"
#include "views/floating/FloatingAdvancedSection.h"
#include "views/floating/FloatingCustomSizeRow.h"
#include "views/floating/FloatingGenerateButton.h"
#include "views/floating/FloatingGeneration.h"
#include "views/floating/FloatingMenuButton.h"
#include "views/floating/FloatingOptionMenuRow.h"
#include "views/floating/FloatingPanelHost.h"
#include "views/floating/FloatingPromptField.h"
#include "views/generate/SliderMapping.h"
#include "workspace/ModelSession.h"
#include "workspace/WorkspaceStore.h"

using pictavo::LogCapture;
// QTest finds a column's type through Qt's meta-type system, in addColumn when the table is built
// and again in QFETCH. These three are column types of the tables below, and the type named in
// QFETCH must be the very one given to addColumn.
Q_DECLARE_METATYPE(AIModel::ModelParameters)
Q_DECLARE_METATYPE(std::optional<AIModel::RangeParameter>)
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

// The top of the 64-bit range, used to push counts and prices to the point where one more step or
// a multiplication would overflow: a menu from kMax - 1 to kMax, a price of kMax / 2 times four
// pictures, a seed of exactly kMax.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// The panel view as the column's sections see it: a real session and workspace, the toasts and
// the requests for the plans recorded.
class FakeHost final : public FloatingPanelHost {
 public:
  // One recorded toast. The defaulted comparison covers text, path and error flag together, so a
  // QCOMPARE of whole lists also fails on an extra toast, a missing one or one with the wrong
  // flag.
  struct Toast {
    QString message;
    std::optional<QString> filePath;
    bool isError = false;
    bool operator==(const Toast& other) const = default;
  };

  // Workspace and session both start from the same model, but the session belongs to the host
  // itself, so a test can change inputs directly and watch the controls follow. The context is
  // kept by reference and must outlive the host.
  FakeHost(AppContext& ctx, const AIModel& model)
      : m_ctx(ctx), m_workspace(ctx, model), m_session(model, SessionType::floating) {}

  AppContext& context() override { return m_ctx; }
  WorkspaceStore& workspace() override { return m_workspace; }
  ModelSession& session() override { return m_session; }
  void presentToast(const QString& message, const std::optional<QString>& filePath,
                    bool isError) override {
    toasts.append({message, filePath, isError});
  }
  // The remaining answers are fixed and the setters drop their value: a section that sets the
  // preview and reads it back still gets false. A test that depends on such state needs a field
  // here first.
  QWidget* panelWindow() const override { return nullptr; }
  bool showHistory() const override { return false; }
  bool showPreview() const override { return false; }
  void setShowPreview(bool) override {}
  bool isLoadingURLImage() const override { return false; }
  void setLoadingURLImage(bool) override {}
  // Counts the request and also posts the notification on the context's centre, so a test can
  // check both routes. One press on an unaffordable run should give one request and one posted
  // notification.
  void openSubscriptionInMainWindow() override {
    ++subscriptionRequests;
    m_ctx.notifications().post(Notifications::openSubscriptionView);
  }

  // Public and in order of arrival, for the tests to compare directly. Nothing clears the list, so
  // a test that provokes several toasts sees them all.
  QList<Toast> toasts;
  int subscriptionRequests = 0;

 private:
  AppContext& m_ctx;
  WorkspaceStore m_workspace;
  ModelSession m_session;
};

// Builds a model around the given descriptors. The base price of 2 credits is what many figures
// below rest on: two pictures cost 4, three cost 6, and 100 credits less one picture leave 98.
// Changing it here breaks those expectations.
AIModel modelWith(AIModel::ModelParameters parameters, const QString& id = QStringLiteral("m")) {
  AIModel m;
  m.id = id;
  m.name = QStringLiteral("Model ") + id;
  m.provider = QStringLiteral("Test");
  m.credits = 2;
  m.parameters = std::move(parameters);
  return m;
}

AIModel::AspectRatioParameter aspects(QList<AIModel::AspectRatioOption> options,
                                      bool required = false) {
  AIModel::AspectRatioParameter p;
  p.options = std::move(options);
  p.required = required;
  return p;
}

// Label and price are optional on purpose: an option without a label is shown by its value, and
// one without a price leaves the cost to the next rule in line.
AIModel::AspectRatioOption aspect(const QString& value, std::optional<QString> label = {},
                                  std::optional<qint64> credits = {}) {
  return {value, std::move(label), credits};
}

// A fresh QImage holds undefined pixels until it is filled, so the fill makes the picture the same
// in every run.
QImage picture() {
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  return image;
}

// Every advanced descriptor, listed in another order than the rows'.
AIModel::ModelParameters allAdvanced() {
  AIModel::ModelParameters p;
  // The first value is the default: advancedMenus expects the switch to be on before anyone flips
  // it.
  p.enablePromptExpansion = AIModel::BoolParameter{true, false};
  p.strength = AIModel::FloatRangeParameter{0, 1, std::nullopt, std::nullopt, false};
  p.inputFidelity = AIModel::EnumParameter{{"low", "high"}, std::nullopt, false};
  // The steps carry a default, 28. Tests that want to see the min shown instead have to reset it,
  // as emptyFieldsStayEmpty does.
  p.numInferenceSteps = AIModel::RangeParameter{1, 50, 28, false};
  p.background = AIModel::EnumParameter{{"auto", "transparent", "opaque"}, std::nullopt, false};
  p.guidanceScale = AIModel::FloatRangeParameter{1, 20, std::nullopt, std::nullopt, false};
  // Three kinds of entry in one list: "low" has a price and no label, "high" has both, "auto" has
  // neither. The menu texts expected from them are "Low (1 credits)", "HD (4 credits)" and "Auto".
  p.quality = AIModel::QualityParameter{
      {{"low", std::nullopt, 1}, {"high", QStringLiteral("HD"), 4}, {"auto", std::nullopt, {}}},
      std::nullopt,
      false};
  p.acceleration = AIModel::EnumParameter{{"none", "fast"}, std::nullopt, false};
  p.resolution = AIModel::ResolutionParameter{
      {{"1K", std::nullopt, {}}, {"4K", QStringLiteral("Ultra"), {}}}, std::nullopt, false};
  return p;
}

// Separators become "---" in the list, so a comparison checks where the line stands as well as
// which entries there are.
QStringList actionTexts(const QMenu& menu) {
  QStringList texts;
  for (const QAction* action : menu.actions())
    texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
  return texts;
}

// Key by key, with the kind of each value: an integer sent as a double is another payload.
QString parameterDifference(const QVariantMap& actual, const QVariantMap& expected) {
  // QVariantMap keeps its keys sorted, so the two lists compare equal whatever the order of
  // insertion. Once they match, walking the expected map alone covers the actual one too.
  if (actual.keys() != expected.keys())
    return QStringLiteral("keys %1, expected %2")
        .arg(actual.keys().join(','), expected.keys().join(','));
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    // value() returns a temporary; binding it to a const reference keeps it alive to the end of
    // the loop body.
    const QVariant& a = actual.value(it.key());
    // The type is compared as well because QVariant's == converts between numeric types: a qint64
    // 30 and a double 30.0 count as equal there, yet they are different payloads.
    if (a.typeId() != it.value().typeId() || a != it.value())
      return QStringLiteral("%1: %2 (%3), expected %4 (%5)")
          .arg(it.key(), a.toString(), QString::fromLatin1(a.typeName()), it.value().toString(),
               QString::fromLatin1(it.value().typeName()));
  }
  // An empty string stands for no difference; the caller prints any other result as the reason for
  // the failure.
  return {};
}

// The fixture's "t2i" as the client sees it.
AIModel textModel() {
  // Real runs go to the backend with this id, so the descriptors and the price of 2 from modelWith
  // have to agree with the backend's model. Otherwise the estimate on the button and the credits
  // actually taken would drift apart.
  AIModel::ModelParameters p;
  p.aspectRatio = aspects({aspect("1:1"), aspect("16:9"), aspect("3:2")}, true);
  p.aspectRatio->defaultValue = QStringLiteral("1:1");
  p.numImages = AIModel::RangeParameter{1, 4, 1, false};
  AIModel m = modelWith(p, QStringLiteral("t2i"));
  m.name = QStringLiteral("Text Model");
  return m;
}

// A signed-in user with credits on the local backend, and a panel on the text model.
struct Backend {
  // The order of the members matters. They are destroyed from last to first, so the generation
  // goes before the host it refers to, and the host before the fixture that owns its context.
  GenerationFixture f;
  std::unique_ptr<FakeHost> host;
  std::unique_ptr<FloatingGeneration> generation;

  bool setUp(qint64 credits) {
    // Returns false instead of using QVERIFY, which leaves a function with a plain return and so
    // cannot stand in one that returns bool. The caller wraps the call in QVERIFY and stops there.
    if (!f.setUp(credits)) return false;
    auto& users = f.env.context().service<UserService>();
    users.startListening(f.uid);
    // The credits reach the client through the listener, some time after the fixture wrote them.
    // Without this wait the first affordability check could still see the figure from before.
    if (!waitUntil([&] { return users.userCredits() == credits; })) return false;
    host = std::make_unique<FakeHost>(f.env.context(), textModel());
    generation = std::make_unique<FloatingGeneration>(*host);
    // A prompt is set from the start so that tests of runs need not fill one in. ctrlReturn relies
    // on this exact text to show that the key typed nothing.
    host->session().setPrompt(QStringLiteral("a lighthouse"));
    return true;
  }
  // Changes the credits on the backend, then waits until the client's listener reports the same
  // number. Tests may read the button's face or start a run as soon as this returns true.
  bool setCredits(qint64 credits) {
    f.setCredits(credits);
    auto& users = f.env.context().service<UserService>();
    return waitUntil([&] { return users.userCredits() == credits; });
  }
  // Waits for the run to end, well or badly, and says nothing about which. Call it after
  // generate(): with no run going the condition already holds and it returns at once.
  bool waitForEnd() {
    return waitUntil([&] { return !generation->isRunning(); }, 20000);
  }
};

}  // namespace

// Qt Test calls the private slots as tests, in the order declared here. A slot ending in _data
// fills the table for the test of the same name, and init() runs before every test and before
// every row of a table.
class TestFloatingControls : public QObject {
  Q_OBJECT
 private slots:
  // The tick count is static and outlives a test, so it goes back to zero before each one. Without
  // this the second row of haptics would start from the ticks of the first.
  void init() { Haptics::resetTickCount(); }

  // The prompt, the menus and the custom size.
  void promptFieldWritesAsTyped();
  void aspectRatioMenu_data();
  void aspectRatioMenu();
  void variationCountMenu_data();
  void variationCountMenu();
  void modelMenu();
  void numbersOnly_data();
  void numbersOnly();
  void customSizeTyping();
  void customSizeShown_data();
  void customSizeShown();

  // The advanced settings.
  void advancedShown_data();
  void advancedShown();
  void advancedRowOrder();
  void advancedMenus();
  void advancedSliders_data();
  void advancedSliders();
  void emptyFieldsStayEmpty();
  void haptics_data();
  void haptics();
  void toggleSurvivesRebuild();
  void rowsWaitForOpening();

  // The generation.
  void creditCost_data();
  void creditCost();
  void parameters_data();
  void parameters();
  void missingInputs_data();
  void missingInputs();
  void affordability_data();
  void affordability();
  void doubleGenerateChargesOnce();
  void successAndFailure_data();
  void successAndFailure();
  void panelClosedMidRun();

  // The Generate button.
  void buttonLabels_data();
  void buttonLabels();
  void buttonFaces();
  void buttonFaceGoesBeforeItsOwner();
  void ctrlReturn();

  void screenshots();
};

// --- prompt, menus, custom size ---------------------------------------------------------------

void TestFloatingControls::promptFieldWritesAsTyped() {
  TestEnvironment env;
  QVERIFY(env.isReady());
  AIModel::ModelParameters p;
  p.promptRequired = true;
  FakeHost host(env.context(), modelWith(p));
  FloatingPromptField field(host);
  field.resize(370, 80);
  field.show();
  QVERIFY(QTest::qWaitForWindowExposed(&field));
  QCOMPARE(field.placeholderText(), QStringLiteral("Describe your image..."));
  QCOMPARE(field.height(), 80);
  // Leading and trailing spaces are typed on purpose: a field that trimmed on every change would
  // lose the space between two words while the user is still typing.
  QTest::keyClicks(&field, QStringLiteral("  a cat  "));
  // No trimming, at every keystroke.
  QCOMPARE(host.session().prompt(), QStringLiteral("  a cat  "));
  // The box grows with its text and shows what the session holds when it changes elsewhere.
  host.session().setPrompt(QString(40, QLatin1Char('\n')));
  QCOMPARE(field.toPlainText(), QString(40, QLatin1Char('\n')));
  // Forty newlines make 41 empty lines. The bound of 300 is loose because line height depends on
  // the font of the machine; it only has to be clearly above the resting 80.
  QVERIFY2(field.height() > 300, qPrintable(QString::number(field.height())));
  // Emptying the prompt from the session must shrink the box again, back to the height it had
  // before the text.
  host.session().setPrompt(QString());
  QCOMPARE(field.height(), 80);
}

// The column "stored" is indexed by choice and skips separators, unlike "menu". In the row with
// options then custom, the menu has four texts and choose(2) lands on "Custom", the fourth of
// them.
void TestFloatingControls::aspectRatioMenu_data() {
  QTest::addColumn<AIModel::ModelParameters>("parameters");
  QTest::addColumn<QString>("selected");
  QTest::addColumn<QStringList>("menu");
  QTest::addColumn<QString>("label");
  QTest::addColumn<QStringList>("stored");  // what choosing each entry stores

  AIModel::ModelParameters none;
  QTest::newRow("no descriptor, no custom")
      << none << "4:3" << QStringList{} << "4:3" << QStringList{};
  AIModel::ModelParameters customOnly;
  customOnly.supportsCustomAspectRatio = true;
  QTest::newRow("custom without options") << customOnly << "Custom" << QStringList{"---", "Custom"}
                                          << "Custom" << QStringList{"Custom"};
  AIModel::ModelParameters labelled;
  labelled.aspectRatio = aspects({aspect("16:9", QStringLiteral("Wide")), aspect("1:1")});
  QTest::newRow("label shown") << labelled << "16:9" << QStringList{"Wide", "1:1"} << "Wide"
                               << QStringList{"16:9", "1:1"};
  QTest::newRow("value without label")
      << labelled << "1:1" << QStringList{"Wide", "1:1"} << "1:1" << QStringList{"16:9", "1:1"};
  // "7:3" is no option of this model. The label shows it unchanged, and the menu neither gains an
  // entry nor moves the selection to a valid one.
  QTest::newRow("selection matching nothing")
      << labelled << "7:3" << QStringList{"Wide", "1:1"} << "7:3" << QStringList{"16:9", "1:1"};
  AIModel::ModelParameters both = labelled;
  both.supportsCustomAspectRatio = true;
  QTest::newRow("options then custom")
      << both << "Custom" << QStringList{"Wide", "1:1", "---", "Custom"} << "Custom"
      << QStringList{"16:9", "1:1", "Custom"};
  // Changing the model between rows is fine, since each row took its own copy when it was streamed
  // in. Here "Custom" is still selected though no longer offered: the label keeps it, the menu
  // does not.
  both.supportsCustomAspectRatio = false;
  QTest::newRow("custom not offered")
      << both << "Custom" << QStringList{"Wide", "1:1"} << "Custom" << QStringList{"16:9", "1:1"};
}

void TestFloatingControls::aspectRatioMenu() {
  QFETCH(AIModel::ModelParameters, parameters);
  QFETCH(QString, selected);
  QFETCH(QStringList, menu);
  QFETCH(QString, label);
  QFETCH(QStringList, stored);
  TestEnvironment env;
  QVERIFY(env.isReady());
  FakeHost host(env.context(), modelWith(parameters));
  host.session().setSelectedAspectRatio(selected);
  FloatingOptionMenuRow row(host);
  QCOMPARE(actionTexts(*row.aspectRatioMenu()->popup()), menu);
  QCOMPARE(row.aspectRatioMenu()->labelText(), label);
  for (int i = 0; i < stored.size(); ++i) {
    // The selection is set to a value no entry has before each choice. If choose(i) stored
    // nothing, the value left from the round before could otherwise pass for the right one.
    host.session().setSelectedAspectRatio(QStringLiteral("none"));
    row.aspectRatioMenu()->choose(i);
    QCOMPARE(host.session().selectedAspectRatio(), stored.at(i));
  }
}

void TestFloatingControls::variationCountMenu_data() {
  QTest::addColumn<std::optional<AIModel::RangeParameter>>("numImages");
  QTest::addColumn<QStringList>("entries");

  QTest::newRow("no descriptor") << std::optional<AIModel::RangeParameter>()
                                 << QStringList{"1x", "2x", "3x", "4x"};
  QTest::newRow("2 to 2") << std::optional(AIModel::RangeParameter{2, 2, 2, false})
                          << QStringList{"2x"};
  // A range whose max lies below its min still offers one entry, the min: 5 to 3 gives "5x" and
  // not an empty menu.
  QTest::newRow("max below min") << std::optional(AIModel::RangeParameter{5, 3, 5, false})
                                 << QStringList{"5x"};
  // The range 1 to kMax would never finish filling a menu, so the entries stop at
  // kMaxVariationEntries, counted up from the min.
  QStringList hundred;
  for (int n = 1; n <= FloatingOptionMenuRow::kMaxVariationEntries; ++n)
    hundred << QString::number(n) + u'x';
  QTest::newRow("vast range") << std::optional(AIModel::RangeParameter{1, kMax, 1, false})
                              << hundred;
  // Two entries, the last at the largest qint64. A loop that counts one past the max to find its
  // end would overflow here.
  QTest::newRow("at the top of the range")
      << std::optional(AIModel::RangeParameter{kMax - 1, kMax, kMax, false})
      << QStringList{QString::number(kMax - 1) + u'x', QString::number(kMax) + u'x'};
}

void TestFloatingControls::variationCountMenu() {
  QFETCH(std::optional<AIModel::RangeParameter>, numImages);
  QFETCH(QStringList, entries);
  TestEnvironment env;
  QVERIFY(env.isReady());
  AIModel::ModelParameters p;
  p.numImages = numImages;
  FakeHost host(env.context(), modelWith(p));
  FloatingOptionMenuRow row(host);
  QCOMPARE(row.variationCountMenu()->entryTexts(), entries);
  // Shown as stored, never clamped into the menu's range.
  host.session().setVariationCount(9);
  QCOMPARE(row.variationCountMenu()->labelText(), QStringLiteral("9x"));
  LogCapture log;
  // The first entry is the min of the range, so the count goes from 9 to 1, 2, 5 or kMax - 1
  // depending on the row. The log line must name both the old and the new count.
  row.variationCountMenu()->choose(0);
  QCOMPARE(QString::number(host.session().variationCount()) + u'x', entries.first());
  QVERIFY(log.contains(QStringLiteral("🔢 FloatingPanel: Variation count changing from 9 to ") +
                       QString::number(host.session().variationCount())));
}

void TestFloatingControls::modelMenu() {
  TestEnvironment env;
  QVERIFY(env.isReady());
  auto& catalog = env.context().service<ModelService>();
  // The catalog arrives asynchronously, and the test later chooses entry 1, so it needs at least
  // two models before it starts.
  QVERIFY(waitUntil([&] { return catalog.models().size() >= 2; }));
  const QList<AIModel> models = catalog.models();
  FakeHost host(env.context(), models.first());
  FloatingOptionMenuRow row(host);
  row.resize(390, FloatingOptionMenuRow::kHeight);
  row.show();
  QVERIFY(QTest::qWaitForWindowExposed(&row));
  QStringList names;
  for (const AIModel& m : host.workspace().availableModels()) names << m.name;
  // The entries are there before the menu first opens; their icons come when it does.
  QCOMPARE(row.modelMenu()->entryTexts(), names);
  QVERIFY(row.modelMenu()->popup()->actions().first()->icon().isNull());
  // Emitting the signal by hand runs whatever the menu does on opening without putting a popup on
  // screen, which would grab the mouse and keyboard.
  emit row.modelMenu()->popup()->aboutToShow();
  QCOMPARE(row.modelMenu()->entryTexts(), names);
  QVERIFY(!row.modelMenu()->popup()->actions().first()->icon().isNull());
  QCOMPARE(row.modelMenu()->labelText(), models.first().name);
  // Half the row, and a quarter each for the others, 4 apart.
  QCOMPARE(row.modelMenu()->width(), (390 - 8) / 2);
  QCOMPARE(row.aspectRatioMenu()->geometry().left(), (390 - 8) / 2 + 4);
  QCOMPARE(row.variationCountMenu()->geometry().right(), 389);

  // The entry of the current model leaves the inputs as they are.
  host.session().setCustomWidth(QStringLiteral("640"));
  host.session().setPrompt(QStringLiteral("kept"));
  const GenerationInputs before = host.session().inputs();
  row.modelMenu()->choose(0);
  QCOMPARE(host.session().inputs(), before);
  // Another model resets them to its defaults; the prompt the user typed stays.
  row.modelMenu()->choose(1);
  QCOMPARE(host.session().model().id, host.workspace().availableModels().at(1).id);
  QCOMPARE(host.session().customWidth(), QString());
  QCOMPARE(host.session().prompt(), QStringLiteral("kept"));
}

// What is kept goes by Unicode number characters and not by 0 to 9, so Arabic-Indic digits and
// even "½" stay. Such text can therefore stand in a size field, and it is the conversion to a
// number that has to cope with it.
void TestFloatingControls::numbersOnly_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("kept");
  QTest::newRow("letters dropped") << "12a3"
                                   << "123";
  QTest::newRow("sign and spaces dropped") << " -5 px"
                                           << "5";
  QTest::newRow("empty") << ""
                         << "";
  QTest::newRow("other scripts' digits") << QStringLiteral("٣٤") << QStringLiteral("٣٤");
  QTest::newRow("vulgar fraction") << QStringLiteral("½") << QStringLiteral("½");
  // The digit after the 1 takes two UTF-16 units. A filter that looked at one QChar at a time
  // would see two surrogates, neither of them a number, and drop the digit together with the x.
  QTest::newRow("outside the basic plane")
      << QStringLiteral("1\U0001D7D9x") << QStringLiteral("1\U0001D7D9");
}

void TestFloatingControls::numbersOnly() {
  QFETCH(QString, typed);
  QFETCH(QString, kept);
  QCOMPARE(FloatingCustomSizeRow::numbersOnly(typed), kept);
}

void TestFloatingControls::customSizeTyping() {
  TestEnvironment env;
  QVERIFY(env.isReady());
  AIModel::ModelParameters p;
  p.supportsCustomAspectRatio = true;
  FakeHost host(env.context(), modelWith(p));
  host.session().setSelectedAspectRatio(QStringLiteral("Custom"));
  FloatingCustomSizeRow row(host);
  // Four keys, of which the "a" is rejected in mid-word. The cursor must end at 3, behind the last
  // digit; if rewriting the text moved it, the 3 would land in the wrong place.
  QTest::keyClicks(row.widthField(), QStringLiteral("12a3"));
  QCOMPARE(row.widthField()->text(), QStringLiteral("123"));
  QCOMPARE(host.session().customWidth(), QStringLiteral("123"));
  QCOMPARE(row.widthField()->cursorPosition(), 3);
  // Three backspaces remove 123 digit by digit. The field may become empty, and the session then
  // stores an empty string and not a default size.
  for (int i = 0; i < 3; ++i) QTest::keyClick(row.widthField(), Qt::Key_Backspace);
  // Empty stays empty: "1024" is only drawn behind the field.
  QCOMPARE(host.session().customWidth(), QString());
  QCOMPARE(row.widthField()->text(), QString());
  QTest::keyClicks(row.heightField(), QStringLiteral("768px"));
  QCOMPARE(host.session().customHeight(), QStringLiteral("768"));
  // The session's values show when they change elsewhere (a model change empties them).
  host.session().setCustomWidth(QStringLiteral("2048"));
  QCOMPARE(row.widthField()->text(), QStringLiteral("2048"));
}

void TestFloatingControls::customSizeShown_data() {
  QTest::addColumn<QString>("selected");
  QTest::addColumn<std::optional<bool>>("supportsCustom");
  QTest::addColumn<bool>("shown");
  QTest::newRow("custom offered and chosen") << "Custom" << std::optional(true) << true;
  QTest::newRow("custom chosen, not offered") << "Custom" << std::optional(false) << false;
  // An absent flag counts as not offered, the same as an explicit false. Both the flag and the
  // selection "Custom" are needed for the row to show.
  QTest::newRow("custom chosen, flag absent") << "Custom" << std::optional<bool>() << false;
  QTest::newRow("offered, not chosen") << "1:1" << std::optional(true) << false;
}

void TestFloatingControls::customSizeShown() {
  QFETCH(QString, selected);
  QFETCH(std::optional<bool>, supportsCustom);
  QFETCH(bool, shown);
  AIModel::ModelParameters p;
  p.supportsCustomAspectRatio = supportsCustom;
  // isShown() reads nothing but the session, so neither a host nor an environment is set up here.
  ModelSession session(modelWith(p), SessionType::floating);
  session.setSelectedAspectRatio(selected);
  QCOMPARE(FloatingCustomSizeRow::isShown(session), shown);
}

// --- advanced settings --------------------------------------------------------------------------

void TestFloatingControls::advancedShown_data() {
  QTest::addColumn<AIModel::ModelParameters>("parameters");
  QTest::addColumn<bool>("shown");
  AIModel::ModelParameters p;
  QTest::newRow("none") << p << false;
  AIModel::ModelParameters fidelity;
  fidelity.inputFidelity = AIModel::EnumParameter{{"low"}, std::nullopt, false};
  QTest::newRow("input fidelity alone") << fidelity << false;
  AIModel::ModelParameters acceleration;
  acceleration.acceleration = AIModel::EnumParameter{{"fast"}, std::nullopt, false};
  QTest::newRow("acceleration alone") << acceleration << false;
  AIModel::ModelParameters resolution;
  resolution.resolution = AIModel::ResolutionParameter{{{"1K", {}, {}}}, std::nullopt, false};
  QTest::newRow("resolution alone") << resolution << true;
  AIModel::ModelParameters expansion;
  expansion.enablePromptExpansion = AIModel::BoolParameter{};
  QTest::newRow("prompt expansion alone") << expansion << true;
  AIModel::ModelParameters steps;
  steps.numInferenceSteps = AIModel::RangeParameter{1, 10, {}, false};
  QTest::newRow("inference steps alone") << steps << true;
}

void TestFloatingControls::advancedShown() {
  QFETCH(AIModel::ModelParameters, parameters);
  QFETCH(bool, shown);
  ModelSession session(modelWith(parameters), SessionType::floating);
  // Whatever the session's open state says.
  session.setShowAdvancedSettings(true);
  QCOMPARE(FloatingAdvancedSection::isShown(session), shown);
}

void TestFloatingControls::advancedRowOrder() {
  TestEnvironment env;
  QVERIFY(env.isReady());
  FakeHost host(env.context(), modelWith(allAdvanced()));
  FloatingAdvancedSection section(host);
  QVERIFY(!section.rowsShown());
  // The titles are asked for while the section is closed, so they come from the model and not from
  // built rows. Nine descriptors give eight titles, since acceleration has no row.
  QCOMPARE(section.rowTitles(),
           (QStringList{"Resolution", "Quality", "Background", "Input Fidelity", "Guidance Scale",
                        "Inference Steps", "Strength", "Prompt Expansion"}));
}

void TestFloatingControls::advancedMenus() {
  TestEnvironment env;
  QVERIFY(env.isReady());
  FakeHost host(env.context(), modelWith(allAdvanced()));
  ModelSession& session = host.session();
  FloatingAdvancedSection section(host);

  // Entries: label, else the value capitalised; a price in credits, also for 1.
  QCOMPARE(section.menu("Quality")->entryTexts(),
           (QStringList{"Low (1 credits)", "HD (4 credits)", "Auto"}));
  QCOMPARE(section.menu("Background")->entryTexts(),
           (QStringList{"Auto", "Transparent", "Opaque"}));
  QCOMPARE(section.menu("Resolution")->entryTexts(), (QStringList{"1K", "Ultra"}));

  // Nothing chosen and no default: the fallbacks, while the fields stay empty.
  QCOMPARE(section.menu("Quality")->labelText(), QStringLiteral("High"));
  QCOMPARE(section.menu("Background")->labelText(), QStringLiteral("Auto"));
  QCOMPARE(section.menu("Input Fidelity")->labelText(), QStringLiteral("High"));
  QCOMPARE(section.menu("Resolution")->labelText(), QStringLiteral("2K"));
  QCOMPARE(session.selectedQuality(), std::optional<QString>());
  QCOMPARE(session.selectedResolution(), std::optional<QString>());

  // Choices store the value as the catalog has it and show the label.
  section.menu("Background")->choose(1);
  QCOMPARE(session.selectedBackground(), std::optional<QString>("transparent"));
  QCOMPARE(section.menu("Background")->labelText(), QStringLiteral("Transparent"));
  // The same "high" that showed as the fallback "High" now shows as "HD", because a stored value
  // is matched to its option and takes that option's label.
  section.menu("Quality")->choose(1);
  QCOMPARE(session.selectedQuality(), std::optional<QString>("high"));
  QCOMPARE(section.menu("Quality")->labelText(), QStringLiteral("HD"));
  section.menu("Resolution")->choose(1);
  QCOMPARE(session.selectedResolution(), std::optional<QString>("4K"));
  QCOMPARE(section.menu("Resolution")->labelText(), QStringLiteral("Ultra"));
  section.menu("Input Fidelity")->choose(0);
  QCOMPARE(session.selectedInputFidelity(), std::optional<QString>("low"));
  // A selection that matches no option shows as stored (capitalised for quality).
  session.setSelectedResolution(QStringLiteral("8K"));
  QCOMPARE(section.menu("Resolution")->labelText(), QStringLiteral("8K"));
  // No option matches, so the stored text is shown with every word capitalised. Resolution above
  // shows its unmatched value as it is.
  session.setSelectedQuality(QStringLiteral("ultra fine"));
  QCOMPARE(section.menu("Quality")->labelText(), QStringLiteral("Ultra Fine"));

  // The switch shows the default until flipped, then the session's value.
  SmallToggle* expansion = section.promptExpansionSwitch();
  QVERIFY(expansion);
  QVERIFY(expansion->isOn());
  // The first click starts from the default, on, and so stores false. Until then the session's
  // value is unset.
  expansion->click();
  QCOMPARE(session.enablePromptExpansion(), std::optional<bool>(false));
  QVERIFY(!expansion->isOn());
}

void TestFloatingControls::advancedSliders_data() {
  QTest::addColumn<QString>("row");
  QTest::addColumn<AIModel::ModelParameters>("parameters");
  QTest::addColumn<double>("target");
  QTest::addColumn<QString>("text");
  QTest::addColumn<double>("stored");

  AIModel::ModelParameters guidance;
  guidance.guidanceScale = AIModel::FloatRangeParameter{1, 20, std::nullopt, std::nullopt, false};
  // 7.4 lies between the stops 7.0 and 7.5 and goes to the nearer one, so text and stored value
  // are both 7.5 and not the 7.4 asked for.
  QTest::newRow("guidance in halves") << "Guidance Scale" << guidance << 7.4 << "7.5" << 7.5;
  AIModel::ModelParameters strength;
  strength.strength = AIModel::FloatRangeParameter{0, 1, std::nullopt, 0.8, false};
  // 0.354 rounds to the nearest hundredth. The stored value must be 0.35 itself, so that what is
  // sent equals what is shown.
  QTest::newRow("strength in hundredths") << "Strength" << strength << 0.354 << "0.35" << 0.35;
  AIModel::ModelParameters steps;
  steps.numInferenceSteps = AIModel::RangeParameter{1, 50, 28, false};
  QTest::newRow("steps whole") << "Inference Steps" << steps << 12.0 << "12" << 12.0;
  AIModel::ModelParameters upsideDown;
  upsideDown.guidanceScale = AIModel::FloatRangeParameter{9, 2, 0.5, std::nullopt, false};
  // From 9 down to 2 no slider can be formed. The text shows the min, 9.0; the last column is only
  // a filler, as the test returns before it reads it.
  QTest::newRow("max below min") << "Guidance Scale" << upsideDown << 5.0 << "9.0" << 0.0;
}

void TestFloatingControls::advancedSliders() {
  QFETCH(QString, row);
  QFETCH(AIModel::ModelParameters, parameters);
  QFETCH(double, target);
  QFETCH(QString, text);
  QFETCH(double, stored);
  TestEnvironment env;
  QVERIFY(env.isReady());
  FakeHost host(env.context(), modelWith(parameters));
  ModelSession& session = host.session();
  session.setShowAdvancedSettings(true);
  FloatingAdvancedSection section(host);
  QSlider* slider = section.slider(row);
  QVERIFY(slider);
  const AIModel::ModelParameters& p = session.model().parameters;
  // Each row of the table sets exactly one of the three descriptors, and this chain picks the
  // matching mapping. The last branch dereferences the steps without asking, so a new row for
  // another descriptor needs its own branch before it.
  const SliderDescriptor d = p.guidanceScale ? SliderDescriptor::guidanceScale(*p.guidanceScale)
                             : p.strength    ? SliderDescriptor::strength(*p.strength)
                                          : SliderDescriptor::inferenceSteps(*p.numInferenceSteps);
  QCOMPARE(slider->isEnabled(), d.mapping.isUsable());
  if (!d.mapping.isUsable()) {
    // A range the slider cannot form shows its min on a still slider, and stores nothing.
    QCOMPARE(section.valueText(row), text);
    QCOMPARE(session.guidanceScale(), std::optional<double>());
    return;
  }
  // QSlider holds whole numbers, so the target is first turned into a slider position. Setting the
  // position sends the value through the same mapping as a drag would.
  slider->setValue(d.mapping.position(target));
  QCOMPARE(section.valueText(row), text);
  if (p.numInferenceSteps) {
    // Whole numbers only.
    QCOMPARE(session.numInferenceSteps(), std::optional<qint64>(qint64(stored)));
    return;
  }
  QCOMPARE(p.guidanceScale ? *session.guidanceScale() : *session.strength(), stored);
}

void TestFloatingControls::emptyFieldsStayEmpty() {
  TestEnvironment env;
  QVERIFY(env.isReady());
  AIModel::ModelParameters p = allAdvanced();
  // With the default of 28 gone, the steps have neither a stored value nor a default, and the row
  // falls back to its min like the other two.
  p.numInferenceSteps->defaultValue.reset();
  FakeHost host(env.context(), modelWith(p));
  ModelSession& session = host.session();
  session.setShowAdvancedSettings(true);
  FloatingAdvancedSection section(host);
  // The min shows while nothing is stored; nothing is written until the user moves it.
  QCOMPARE(section.valueText("Guidance Scale"), QStringLiteral("1.0"));
  QCOMPARE(section.valueText("Inference Steps"), QStringLiteral("1"));
  QCOMPARE(section.valueText("Strength"), QStringLiteral("0.00"));
  // Changing an unrelated input makes the section refresh. The min it displays must not be written
  // back during that, or a value the user never chose would be sent with the request.
  session.setPrompt(QStringLiteral("other inputs change"));
  QCOMPARE(session.guidanceScale(), std::optional<double>());
  QCOMPARE(session.numInferenceSteps(), std::optional<qint64>());
  QCOMPARE(session.strength(), std::optional<double>());
  QCOMPARE(session.selectedBackground(), std::optional<QString>());
}

void TestFloatingControls::haptics_data() {
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<int>("ticks");
  // Three ticks: two single steps of the slider and one change to 12.0 from the session. Setting
  // 12.0 again and flipping the switch add none. With the setting off, the same moves give zero.
  QTest::newRow("on") << true << 3;
  QTest::newRow("off") << false << 0;
}

void TestFloatingControls::haptics() {
  QFETCH(bool, enabled);
  QFETCH(int, ticks);
  TestEnvironment env;
  QVERIFY(env.isReady());
  env.context().service<SettingsManager>().setHapticFeedbackEnabled(enabled);
  FakeHost host(env.context(), modelWith(allAdvanced()));
  ModelSession& session = host.session();
  // A value is stored before the section is built, away from both ends of the range 1 to 20, so
  // each of the two steps below really moves the slider.
  session.setGuidanceScale(5.0);
  session.setShowAdvancedSettings(true);
  FloatingAdvancedSection section(host);
  section.resize(370, section.sizeHint().height());
  section.show();
  QVERIFY(QTest::qWaitForWindowExposed(&section));
  // Coming on screen only records.
  QCOMPARE(Haptics::tickCount(), 0);
  QSlider* slider = section.slider("Guidance Scale");
  slider->setValue(slider->value() + 1);
  slider->setValue(slider->value() + 1);
  // A change from elsewhere ticks too; the same value again does not; nor does a switch.
  session.setGuidanceScale(12.0);
  session.setGuidanceScale(12.0);
  section.promptExpansionSwitch()->click();
  QCOMPARE(Haptics::tickCount(), ticks);
}

void TestFloatingControls::toggleSurvivesRebuild() {
  TestEnvironment env;
  QVERIFY(env.isReady());
  AIModel::ModelParameters p = allAdvanced();
  p.supportsInputImage = true;
  FakeHost host(env.context(), modelWith(p));
  ModelSession& session = host.session();
  FloatingAdvancedSection section(host);
  QVERIFY(!section.rowsShown());
  section.toggle()->click();
  QVERIFY(session.showAdvancedSettings());
  QVERIFY(section.rowsShown());
  // A QPointer becomes null when the slider is deleted. A raw pointer could compare equal by
  // chance if the new slider were allocated at the old address.
  QPointer<QSlider> before = section.slider("Strength");
  // An input image makes the section build its rows anew. The open state lives in the session, so
  // the new rows must come up open as well.
  session.setInputImages({picture()});
  QVERIFY(section.slider("Strength") != before.data());
  QVERIFY(section.rowsShown());
  section.toggle()->click();
  QVERIFY(!session.showAdvancedSettings());
}

void TestFloatingControls::rowsWaitForOpening() {
  TestEnvironment env;
  QVERIFY(env.isReady());
  FakeHost host(env.context(), modelWith(allAdvanced()));
  ModelSession& session = host.session();
  FloatingAdvancedSection section(host);
  // Closed, nothing is built, whatever the session does meanwhile.
  QVERIFY(!section.rowsBuilt());
  // These values are set while there are no rows to show them. They must not cause any building,
  // yet must be on display once the section opens, as 5.0 and "HD".
  session.setGuidanceScale(5.0);
  session.setSelectedQuality(QStringLiteral("high"));
  QVERIFY(!section.rowsBuilt());
  QVERIFY(section.findChildren<QSlider*>().isEmpty());
  // Opening builds them with what the session holds by then.
  section.toggle()->click();
  QVERIFY(section.rowsBuilt());
  QVERIFY(section.rowsShown());
  // One slider each for guidance, steps and strength; the other rows are menus and a switch.
  QCOMPARE(section.findChildren<QSlider*>().size(), 3);
  QCOMPARE(section.valueText("Guidance Scale"), QStringLiteral("5.0"));
  QCOMPARE(section.menu("Quality")->labelText(), QStringLiteral("HD"));
  // Closed again, they stay and follow the session.
  section.toggle()->click();
  // Closing hides the rows and keeps them. They must go on following the session, or reopening
  // would show 5.0 while 7.0 is stored.
  session.setGuidanceScale(7.0);
  QVERIFY(section.rowsBuilt());
  QCOMPARE(section.valueText("Guidance Scale"), QStringLiteral("7.0"));
}

// --- generation ---------------------------------------------------------------------------------

void TestFloatingControls::creditCost_data() {
  QTest::addColumn<AIModel>("model");
  QTest::addColumn<GenerationInputs>("inputs");
  QTest::addColumn<int>("cost");

  // Two prices on one model: 4 for text alone and 8 as soon as the inputs hold an image.
  AIModel i2i = modelWith({});
  i2i.credits = 4;
  i2i.i2iCredits = 8;
  GenerationInputs plain;
  GenerationInputs withImage;
  withImage.inputImages = {picture()};
  QTest::newRow("base price") << i2i << plain << 4;
  QTest::newRow("input image price") << i2i << withImage << 8;

  AIModel priced = modelWith({});
  // The price is looked up in steps. With "2K" the resolution's 6 wins; "1K" has no price, so the
  // aspect ratio's 9 counts; "16:9" has none either, which leaves the model's base of 2.
  priced.parameters.aspectRatio = aspects({aspect("1:1", {}, 9), aspect("16:9")});
  priced.parameters.resolution = AIModel::ResolutionParameter{
      {{"2K", std::nullopt, 6}, {"1K", std::nullopt, {}}}, std::nullopt, false};
  GenerationInputs priced2K;
  priced2K.selectedAspectRatio = "1:1";
  priced2K.selectedResolution = "2K";
  QTest::newRow("priced resolution beats aspect ratio") << priced << priced2K << 6;
  GenerationInputs unpriced = priced2K;
  unpriced.selectedResolution = "1K";
  QTest::newRow("unpriced resolution falls to aspect ratio") << priced << unpriced << 9;
  GenerationInputs unpricedAspect = unpriced;
  unpricedAspect.selectedAspectRatio = "16:9";
  QTest::newRow("unpriced aspect ratio: base") << priced << unpricedAspect << 2;

  // A priced quality replaces the base: 5 for each of two pictures makes 10. The wide format adds
  // 4 to that, 14 in all, while the square one adds nothing. The surcharge depends on this exact
  // id, so a dot for the last dash or other letter case switches it off.
  AIModel gpt = modelWith({}, QStringLiteral("gpt-image-1-5"));
  gpt.parameters.aspectRatio = aspects({aspect("1024x1024"), aspect("1536x1024")});
  gpt.parameters.quality =
      AIModel::QualityParameter{{{"high", std::nullopt, 5}, {"odd", std::nullopt, {}}}, {}, false};
  GenerationInputs wide;
  wide.selectedAspectRatio = "1536x1024";
  wide.selectedQuality = "high";
  wide.variationCount = 2;
  QTest::newRow("quality surcharge") << gpt << wide << 14;
  GenerationInputs square = wide;
  square.selectedAspectRatio = "1024x1024";
  QTest::newRow("square: no surcharge") << gpt << square << 10;
  AIModel dotted = gpt;
  dotted.id = QStringLiteral("gpt-image-1.5");
  QTest::newRow("another id: no surcharge") << dotted << wide << 10;
  AIModel upper = gpt;
  upper.id = QStringLiteral("GPT-image-1-5");
  QTest::newRow("letter case counts") << upper << wide << 10;
  // Without a price for the chosen quality the base of 2 applies, twice, and the wide format adds
  // nothing: 4. An option that is missing and one that has no price come out the same.
  GenerationInputs unmatched = wide;
  unmatched.selectedQuality = "missing";
  QTest::newRow("quality without match") << gpt << unmatched << 4;
  GenerationInputs unpricedQuality = wide;
  unpricedQuality.selectedQuality = "odd";
  QTest::newRow("quality without price") << gpt << unpricedQuality << 4;

  // Half the 64-bit range times four does not fit in 64 bits. The cost must stop at the largest
  // int and not wrap round to a small or negative figure that would look affordable.
  AIModel huge = modelWith({});
  huge.credits = kMax / 2;
  GenerationInputs many;
  many.variationCount = 4;
  QTest::newRow("overflow stops at the limit") << huge << many << std::numeric_limits<int>::max();
}

void TestFloatingControls::creditCost() {
  QFETCH(AIModel, model);
  QFETCH(GenerationInputs, inputs);
  QFETCH(int, cost);
  TestEnvironment env;
  QVERIFY(env.isReady());
  FakeHost host(env.context(), model);
  FloatingGeneration generation(host);
  QSignalSpy changed(&generation, &FloatingGeneration::creditCostChanged);
  const int before = generation.creditCost();
  host.session().setInputs(inputs);
  QCOMPARE(generation.creditCost(), cost);
  // The button hears of every change of the figure, and only of those.
  QCOMPARE(changed.size(), before == cost ? 0 : 1);
}

void TestFloatingControls::parameters_data() {
  QTest::addColumn<AIModel::ModelParameters>("parameters");
  QTest::addColumn<GenerationInputs>("inputs");
  QTest::addColumn<QVariantMap>("expected");

  AIModel::ModelParameters sized;
  sized.aspectRatio = aspects({aspect("1:1")});
  sized.supportsCustomAspectRatio = true;
  // A complete pair of numbers is sent as two integers and takes the place of aspect_ratio. It
  // does not need an aspect ratio descriptor, as the second row shows.
  GenerationInputs custom;
  custom.selectedAspectRatio = "Custom";
  custom.customWidth = "1024";
  custom.customHeight = "768";
  QTest::newRow("custom pair") << sized << custom
                               << QVariantMap{{"custom_width", qint64(1024)},
                                              {"custom_height", qint64(768)}};
  AIModel::ModelParameters noAspect;
  QTest::newRow("custom pair without an aspect descriptor")
      << noAspect << custom
      << QVariantMap{{"custom_width", qint64(1024)}, {"custom_height", qint64(768)}};
  // "768px" is not a number as a whole, so the pair is dropped altogether, the valid width
  // included. The request then falls back to aspect_ratio "Custom" if the model has the
  // descriptor, and to nothing if it has not.
  GenerationInputs unit = custom;
  unit.customHeight = "768px";
  QTest::newRow("height with a unit") << sized << unit << QVariantMap{{"aspect_ratio", "Custom"}};
  GenerationInputs emptyWidth = custom;
  emptyWidth.customWidth = "";
  QTest::newRow("empty width") << sized << emptyWidth << QVariantMap{{"aspect_ratio", "Custom"}};
  QTest::newRow("no pair and no descriptor") << noAspect << emptyWidth << QVariantMap{};

  // The seed is the one input here that needs no descriptor: it is sent for a model without any. A
  // sign is accepted; a space or letters leave the key out without an error.
  const auto seeded = [](const QString& seed) {
    GenerationInputs inputs;
    inputs.seed = seed;
    return inputs;
  };
  QTest::newRow("seed +5") << noAspect << seeded("+5") << QVariantMap{{"seed", qint64(5)}};
  QTest::newRow("seed -42") << noAspect << seeded("-42") << QVariantMap{{"seed", qint64(-42)}};
  QTest::newRow("seed with a space") << noAspect << seeded(" 5") << QVariantMap{};
  QTest::newRow("seed not a number") << noAspect << seeded("abc") << QVariantMap{};
  QTest::newRow("seed at the limit")
      << noAspect << seeded("9223372036854775807") << QVariantMap{{"seed", kMax}};
  // One above the largest qint64. The seed is left out and not clamped, since a clamped seed would
  // be a different one from what the user typed.
  QTest::newRow("seed overflow") << noAspect << seeded("9223372036854775808") << QVariantMap{};

  AIModel::ModelParameters all = allAdvanced();
  all.numImages = AIModel::RangeParameter{1, 4, 1, false};
  GenerationInputs everything;
  everything.variationCount = 3;
  everything.selectedResolution = "1K";
  everything.guidanceScale = 7.5;
  everything.numInferenceSteps = 30;
  everything.strength = 0.5;
  // An empty quality is sent as "", whereas an empty resolution, further down, is left out. The
  // two keys follow different rules.
  everything.selectedQuality = "";
  everything.selectedBackground = "opaque";
  everything.selectedInputFidelity = "high";
  everything.enablePromptExpansion = true;
  everything.acceleration = "fast";
  QTest::newRow("every advanced value; never expansion or acceleration")
      << all << everything
      << QVariantMap{{"num_images", qint64(3)}, {"resolution", "1K"},
                     {"guidance_scale", 7.5},   {"num_inference_steps", qint64(30)},
                     {"strength", 0.5},         {"quality", ""},
                     {"background", "opaque"},  {"input_fidelity", "high"}};
  GenerationInputs unset;
  // The menus show fallbacks such as "2K" and "High" while nothing is chosen, but none of them
  // goes into the request. Only the picture count does, at its initial value of 1.
  QTest::newRow("nothing selected: no resolution fallback")
      << all << unset << QVariantMap{{"num_images", qint64(1)}};
  GenerationInputs emptyResolution;
  emptyResolution.selectedResolution = "";
  QTest::newRow("empty resolution")
      << all << emptyResolution << QVariantMap{{"num_images", qint64(1)}};
  // The same values as above give an empty request when the model describes none of them. Inputs
  // left over from another model therefore do not reach one that cannot take them.
  QTest::newRow("values without descriptors") << noAspect << everything << QVariantMap{};
}

void TestFloatingControls::parameters() {
  QFETCH(AIModel::ModelParameters, parameters);
  QFETCH(GenerationInputs, inputs);
  QFETCH(QVariantMap, expected);
  const QString difference =
      parameterDifference(FloatingGeneration::parameters(modelWith(parameters), inputs), expected);
  QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestFloatingControls::missingInputs_data() {
  QTest::addColumn<AIModel::ModelParameters>("parameters");
  QTest::addColumn<GenerationInputs>("inputs");
  QTest::addColumn<QString>("toast");

  AIModel::ModelParameters strict;
  strict.promptRequired = true;
  strict.inputImagesRequired = true;
  strict.aspectRatio = aspects({aspect("1:1")}, true);
  strict.numImages = AIModel::RangeParameter{2, 4, 2, true};
  // The prompt is whitespace alone and counts as missing. The count of 1 is reported too, because
  // it lies below this model's min of 2.
  GenerationInputs blank;
  blank.prompt = " \n\t";
  blank.selectedAspectRatio = "";
  blank.variationCount = 1;
  QTest::newRow("all four, in order")
      << strict << blank << "Please fill in: Prompt, Input Image, Aspect Ratio, Number of Images";
  GenerationInputs two = blank;
  two.selectedAspectRatio = "1:1";
  two.variationCount = 2;
  QTest::newRow("two") << strict << two << "Please fill in: Prompt, Input Image";
  // The flags are switched off in both ways possible, reset to absent and set to false. Neither
  // may block a run, even with all four inputs still blank.
  AIModel::ModelParameters lax = strict;
  lax.promptRequired.reset();
  lax.inputImagesRequired = false;
  lax.numImages->required = false;
  lax.aspectRatio->required = false;
  QTest::newRow("absent or false flags require nothing") << lax << blank << "";
}

void TestFloatingControls::missingInputs() {
  QFETCH(AIModel::ModelParameters, parameters);
  QFETCH(GenerationInputs, inputs);
  QFETCH(QString, toast);
  TestEnvironment env;
  QVERIFY(env.isReady());
  FakeHost host(env.context(), modelWith(parameters));
  host.session().setInputs(inputs);
  FloatingGeneration generation(host);
  LogCapture log;
  generation.generate();
  QVERIFY(log.contains(QStringLiteral("🎨 Floating Panel Generate started!")));
  // With nothing missing the run starts inside the call to generate(). The test leaves it
  // unfinished: the generation was declared after the host and is destroyed before it.
  if (toast.isEmpty()) {
    QVERIFY(host.toasts.isEmpty());
    QVERIFY(generation.isRunning());
    return;
  }
  QCOMPARE(host.toasts, (QList<FakeHost::Toast>{{toast, std::nullopt, false}}));
  QVERIFY(!generation.isRunning());
  QVERIFY(!host.session().isGenerating());
  // A refused run must leave the inputs as they were, so that the user can fill in what is missing
  // and try again.
  QCOMPARE(host.session().inputs(), inputs);
}

void TestFloatingControls::affordability_data() {
  QTest::addColumn<qint64>("credits");
  QTest::addColumn<bool>("generates");
  // The text model costs 2 a picture; 2 pictures.
  QTest::newRow("equal credits generate") << qint64(4) << true;
  QTest::newRow("one short opens the plans") << qint64(3) << false;
  QTest::newRow("none") << qint64(0) << false;
}

void TestFloatingControls::affordability() {
  QFETCH(qint64, credits);
  QFETCH(bool, generates);
  Backend b;
  QVERIFY(b.setUp(100));
  QVERIFY(b.setCredits(credits));
  b.host->session().setVariationCount(2);
  QCOMPARE(b.generation->creditCost(), 4);
  QSignalSpy posted(&b.f.env.context().notifications(), &NotificationCenter::posted);
  // The decision falls within this call, so the checks below need no waiting. A refused run raises
  // no toast, since opening the plans is the answer.
  b.generation->generateIfAffordable();
  QCOMPARE(b.generation->isRunning(), generates);
  QCOMPARE(b.host->subscriptionRequests, generates ? 0 : 1);
  QCOMPARE(posted.size(), generates ? 0 : 1);
  if (!generates) {
    QCOMPARE(posted.first().first().toString(), QStringLiteral("openSubscriptionView"));
    QVERIFY(b.host->toasts.isEmpty());
    return;
  }
  QVERIFY(b.waitForEnd());
  QCOMPARE(b.host->session().generatedImages().size(), 2);
}

void TestFloatingControls::doubleGenerateChargesOnce() {
  Backend b;
  QVERIFY(b.setUp(100));
  // The delay keeps the first run going while the two further calls arrive. They must find it
  // running and do nothing.
  b.f.provider->renderDelayMs = 200;
  auto& history = b.f.env.context().service<HistoryService>();
  history.startListening(b.f.uid);
  QSignalSpy running(b.generation.get(), &FloatingGeneration::runningChanged);
  b.generation->generate();
  b.generation->generate();
  b.generation->generateIfAffordable();
  QVERIFY(b.waitForEnd());
  // Two signals are one start and one end. A second run would add two more, take the credits to 96
  // and leave a second entry in the history.
  QCOMPARE(running.size(), 2);
  QCOMPARE(b.f.purchaseCredits(), 98);
  QVERIFY(waitUntil([&] { return history.generations().size() == 1; }, 20000));
  QCOMPARE(b.host->session().generatedImages().size(), 1);
}

void TestFloatingControls::successAndFailure_data() {
  QTest::addColumn<QString>("failWith");
  QTest::addColumn<QSet<int>>("failImages");
  QTest::addColumn<int>("unavailableReads");  // object reads answered 503 first
  QTest::newRow("three images") << QString() << QSet<int>{} << 0;
  QTest::newRow("a partial refund shows no toast") << QString() << QSet<int>{1} << 0;
  QTest::newRow("failure") << QStringLiteral("The provider is down") << QSet<int>{} << 0;
  // A thousand refused reads are meant to outlast the attempts at loading the pictures, so the run
  // completes on the backend while the panel gets no images.
  QTest::newRow("completed, images not loaded") << QString() << QSet<int>{} << 1000;
}

void TestFloatingControls::successAndFailure() {
  QFETCH(QString, failWith);
  QFETCH(QSet<int>, failImages);
  QFETCH(int, unavailableReads);
  Backend b;
  QVERIFY(b.setUp(100));
  if (!failWith.isEmpty()) b.f.provider->failWith = failWith;
  b.f.provider->failImages = failImages;
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(b.f.env.backend().storage());
  storage->unavailableReads = unavailableReads;
  ModelSession& session = b.host->session();
  session.setVariationCount(3);
  // An older result is planted so that the test can see it disappear when the new run starts.
  session.setGeneratedImages({GeneratedImageItem{"old", picture(), {}, false, {}}});
  LogCapture log;
  b.generation->generate();
  // Started: the old results go, the estimate is recorded.
  QVERIFY(session.isGenerating());
  QVERIFY(session.generatedImages().isEmpty());
  QCOMPARE(session.lastGenerationCreditCost(), std::optional<qint64>(6));
  QCOMPARE(session.generationTime(), 0.0);
  QVERIFY(log.contains(QStringLiteral("📊 Model numImages param exists: true")));
  QVERIFY(log.contains(QStringLiteral("🔢 Session variationCount: 3")));
  QCOMPARE(log.startingWith(QStringLiteral("📤 API Parameters: ")).size(), 1);
  QVERIFY(b.waitForEnd());
  QVERIFY(!session.isGenerating());

  if (!failWith.isEmpty()) {
    QVERIFY(session.lastGenerationFailed());
    QVERIFY(session.generatedImages().isEmpty());
    QCOMPARE(session.generationTime(), 0.0);
    // A failed run keeps the estimate of 6 and leaves the time at 0. The toast, the stored error
    // and the log line must all carry the same text.
    QCOMPARE(session.lastGenerationCreditCost(), std::optional<qint64>(6));
    const QString text = session.lastGenerationError().value_or(QString());
    QVERIFY2(text.contains(failWith), qPrintable(text));
    QCOMPARE(b.host->toasts, (QList<FakeHost::Toast>{{text, std::nullopt, true}}));
    QVERIFY(log.contains(QStringLiteral("❌ Floating Panel: Generation failed: ") + text));
    return;
  }
  if (unavailableReads) {
    // Completed and charged: the panel says its images could not be loaded, not that it failed.
    const QString text = FalAIError::imagesNotLoaded().errorDescription();
    // 100 less 6: the pictures exist on the backend and stay charged although the panel could not
    // load them. Hence the separate message, and no log line that calls the run failed.
    QCOMPARE(b.f.purchaseCredits(), 94);
    QVERIFY(session.lastGenerationFailed());
    QCOMPARE(session.lastGenerationError(), std::optional<QString>(text));
    QCOMPARE(b.host->toasts, (QList<FakeHost::Toast>{{text, std::nullopt, true}}));
    QVERIFY(log.startingWith(QStringLiteral("❌ Floating Panel: Generation failed")).isEmpty());
    QVERIFY(log.contains(QStringLiteral(
        "⚠️ Floating Panel: Generation completed, its images could not be loaded")));
    return;
  }
  // One failed picture of three leaves two, and the final cost falls from the estimate of 6 to 4.
  const int images = 3 - int(failImages.size());
  QCOMPARE(session.generatedImages().size(), images);
  // Collecting the ids in a set catches duplicates: two pictures with the same id would leave
  // fewer ids than images.
  QSet<QString> ids;
  for (const GeneratedImageItem& item : session.generatedImages()) {
    QVERIFY(!QUuid::fromString(item.id).isNull());
    ids << item.id;
    QVERIFY(item.image && !item.image->isNull());
    QVERIFY(item.url && !item.url->isEmpty());
    QVERIFY(item.imageData && !item.imageData->isEmpty());
  }
  QCOMPARE(ids.size(), images);
  QVERIFY(!session.lastGenerationFailed());
  QVERIFY(session.generationTime() > 0);
  QCOMPARE(session.lastGenerationCreditCost(), std::optional<qint64>(2 * images));
  QVERIFY(b.host->toasts.isEmpty());
  // Scheme, host and port only: the path names the user and the generation.
  for (const GeneratedImageItem& item : session.generatedImages())
    QVERIFY(item.url->contains(QLatin1String("/users/")));
  // The pictures share one scheme, host and port, so after the path is cut their log lines are
  // identical and the first address can stand for all of them.
  QCOMPARE(log.startingWith(QStringLiteral("🔗 Image URL: ")),
           QStringList(images, QStringLiteral("🔗 Image URL: ") +
                                   platform::Browser::loggableAddress(
                                       QUrl(*session.generatedImages().first().url))));
  QCOMPARE(log.startingWith(QStringLiteral("🎉 Floating Panel: Generated %1 images in ").arg(images))
               .size(),
           1);
  QVERIFY(log.contains(QStringLiteral("💳 Actual credit cost: %1").arg(2 * images)));
}

void TestFloatingControls::panelClosedMidRun() {
  Backend b;
  QVERIFY(b.setUp(100));
  b.f.provider->renderDelayMs = 300;
  auto& history = b.f.env.context().service<HistoryService>();
  history.startListening(b.f.uid);
  // A prompt of its own lets the history entry at the end be recognised as this run.
  b.host->session().setPrompt(QStringLiteral("a closed panel"));
  b.generation->generate();
  QVERIFY(b.generation->isRunning());
  // The panel goes: its generation object and its session with it.
  b.generation.reset();
  b.host.reset();
  QVERIFY(b.f.env.context().service<FalAIService>().activeListeners().isEmpty());
  // Closing the panel does not cancel the run. It completes on the backend, reaches the history
  // and is charged once, 100 less 2.
  QVERIFY(waitUntil(
      [&] {
        return history.generations().size() == 1 &&
               history.generations().first().status == QLatin1String("completed");
      },
      20000));
  QCOMPARE(history.generations().first().prompt, QStringLiteral("a closed panel"));
  QCOMPARE(b.f.purchaseCredits(), 98);
}

// --- the Generate button ------------------------------------------------------------------------

void TestFloatingControls::buttonLabels_data() {
  QTest::addColumn<FloatingGenerateButton::Face>("face");
  QTest::addColumn<qint64>("cost");
  QTest::addColumn<QString>("label");
  using Face = FloatingGenerateButton::Face;
  QTest::newRow("one credit") << Face::generate << qint64(1) << "Generate - 1 credit";
  QTest::newRow("no credits") << Face::generate << qint64(0) << "Generate - 0 credits";
  QTest::newRow("several") << Face::generate << qint64(12) << "Generate - 12 credits";
  QTest::newRow("upgrade, one") << Face::upgrade << qint64(1) << "Upgrade • 1 credit";
  QTest::newRow("upgrade, several") << Face::upgrade << qint64(5) << "Upgrade • 5 credits";
  QTest::newRow("generating") << Face::generating << qint64(5) << "Generating...";
}

void TestFloatingControls::buttonLabels() {
  QFETCH(FloatingGenerateButton::Face, face);
  QFETCH(qint64, cost);
  QFETCH(QString, label);
  QCOMPARE(FloatingGenerateButton::label(face, cost), label);
}

void TestFloatingControls::buttonFaces() {
  Backend b;
  // Three credits pay for one picture at 2 but not for two at 4. Changing the count alone is
  // therefore enough to turn the face from generate to upgrade.
  QVERIFY(b.setUp(3));
  b.f.provider->renderDelayMs = 200;
  FloatingGenerateButton button(*b.host, *b.generation);
  button.resize(370, button.sizeHint().height());
  button.show();
  QVERIFY(QTest::qWaitForWindowExposed(&button));
  using Face = FloatingGenerateButton::Face;
  QCOMPARE(button.face(), Face::generate);
  QCOMPARE(button.label(), QStringLiteral("Generate - 2 credits"));
  QVERIFY(button.drawsShortcutHint());
  QCOMPARE(FloatingGenerateButton::keyCaps(), (QStringList{"Ctrl", "↩"}));
  // The figure follows the inputs, and the credits decide the face.
  b.host->session().setVariationCount(2);
  QCOMPARE(button.face(), Face::upgrade);
  QCOMPARE(button.label(), QStringLiteral("Upgrade • 4 credits"));
  QVERIFY(!button.drawsShortcutHint());
  // On the upgrade face the same button asks for the plans and starts no run, as the next check of
  // the face after topping up confirms.
  button.button()->click();
  QCOMPARE(b.host->subscriptionRequests, 1);
  QVERIFY(b.setCredits(50));
  QCOMPARE(button.face(), Face::generate);
  button.button()->click();
  // The face changes within the click. The button is disabled and the key hint gone until the run
  // ends; 46 credits are left then, so it returns to generate and not to upgrade.
  QCOMPARE(button.face(), Face::generating);
  QVERIFY(!button.button()->isEnabled());
  QVERIFY(!button.drawsShortcutHint());
  QVERIFY(b.waitForEnd());
  QCOMPARE(button.face(), Face::generate);
  QVERIFY(button.button()->isEnabled());
}

// Counts the hides a face gets while its owner is no longer a whole FloatingGenerateButton (its
// own part destroyed, ~QWidget still running): the face reads its owner from its hide.
class HalfGoneOwnerWatch : public QObject {
 public:
  int hides = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Once the owner's own destructor has finished, the object is a plain QWidget to Qt's
    // meta-object system and qobject_cast gives null. The static_cast holds because the filter is
    // installed on a widget.
    if (event->type() == QEvent::Hide &&
        !qobject_cast<FloatingGenerateButton*>(static_cast<QWidget*>(watched)->parentWidget()))
      ++hides;
    // Passes the event on as usual: the filter only watches, and swallowing the hide would change
    // what is being tested.
    return QObject::eventFilter(watched, event);
  }
};

void TestFloatingControls::buttonFaceGoesBeforeItsOwner() {
  Backend b;
  QVERIFY(b.setUp(3));
  // Made with new and without a parent so that the test decides when it is destroyed. It has to be
  // shown first, as a child that is not visible gets no hide event when its parent goes.
  auto* button = new FloatingGenerateButton(*b.host, *b.generation);
  button->resize(370, button->sizeHint().height());
  button->show();
  QVERIFY(QTest::qWaitForWindowExposed(button));
  HalfGoneOwnerWatch watch;
  button->button()->installEventFilter(&watch);
  QPointer<QAbstractButton> face = button->button();
  // The face must be destroyed while its owner is still whole. Left to ~QWidget, it would be
  // hidden by a half-destroyed parent, and the watch would count that.
  delete button;
  QVERIFY(face.isNull());
  QCOMPARE(watch.hides, 0);
}

void TestFloatingControls::ctrlReturn() {
  Backend b;
  QVERIFY(b.setUp(100));
  b.f.provider->renderDelayMs = 300;
  // Declared after the backend, so the window and the controls in it are destroyed before the host
  // and the generation they refer to.
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* prompt = new FloatingPromptField(*b.host, &window);
  auto* button = new FloatingGenerateButton(*b.host, *b.generation, &window);
  column->addWidget(prompt);
  column->addWidget(button);
  window.resize(390, 200);
  window.show();
  // Qt delivers shortcuts and key focus only in an active window, so the test waits for activation
  // and then for the focus before it sends the key.
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  prompt->setFocus();
  QVERIFY(waitUntil([&] { return prompt->hasFocus(); }));
  QTest::keyClick(prompt, Qt::Key_Return, Qt::ControlModifier);
  QVERIFY(b.generation->isRunning());
  // The key starts the run and types nothing; while the run goes it does nothing at all.
  QCOMPARE(b.host->session().prompt(), QStringLiteral("a lighthouse"));
  // Pressed again in mid-run, the key must neither insert a line break nor start a second run. The
  // credits at the end, 98, show a single charge.
  QTest::keyClick(prompt, Qt::Key_Return, Qt::ControlModifier);
  QCOMPARE(b.host->session().prompt(), QStringLiteral("a lighthouse"));
  QVERIFY(b.waitForEnd());
  QCOMPARE(b.f.purchaseCredits(), 98);
}

void TestFloatingControls::screenshots() {
  Backend b;
  QVERIFY(b.setUp(100));
  auto& settings = b.f.env.context().service<SettingsManager>();
  AIModel model = textModel();
  // A long name shows how the menu button shortens it, and the "&" shows whether it is drawn: Qt
  // takes a single one in menu and button texts for a mnemonic mark.
  model.name = QStringLiteral("A model with a rather long name & more");
  model.parameters = allAdvanced();
  model.parameters.aspectRatio = aspects({aspect("1:1"), aspect("16:9", QStringLiteral("Wide"))});
  model.parameters.supportsCustomAspectRatio = true;
  model.parameters.numImages = AIModel::RangeParameter{1, 4, 1, false};
  b.host->session().setModel(model);
  // Selection and width come after setModel(), because changing the model resets such inputs to
  // the new model's defaults.
  b.host->session().setSelectedAspectRatio(QStringLiteral("Custom"));
  b.host->session().setCustomWidth(QStringLiteral("1280"));

  QWidget column;
  column.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&column);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);
  layout->addWidget(new FloatingPromptField(*b.host, &column));
  layout->addWidget(new FloatingOptionMenuRow(*b.host, &column));
  layout->addWidget(new FloatingCustomSizeRow(*b.host, &column));
  layout->addWidget(new FloatingAdvancedSection(*b.host, &column));
  layout->addWidget(new FloatingGenerateButton(*b.host, *b.generation, &column));
  layout->addStretch(1);
  column.resize(390, 680);
  column.show();
  QVERIFY(QTest::qWaitForWindowExposed(&column));
  // Start from the app's own light palette, so the shot after dark compares like with like.
  QVERIFY(themeshots::switchTheme(settings, column, false));
  QString why = themeshots::lightDarkLight(settings, column, QStringLiteral("floating-controls"));
  QVERIFY2(why.isEmpty(), qPrintable(why));
  // The second set of shots is taken with the rows open, in the same column, which is tall enough
  // at 680 to hold them.
  b.host->session().setShowAdvancedSettings(true);
  why = themeshots::lightDarkLight(settings, column, QStringLiteral("floating-controls-advanced"));
  QVERIFY2(why.isEmpty(), qPrintable(why));

  // The other faces of the button, at the panel's width: their words fit.
  auto* button = column.findChild<FloatingGenerateButton*>();
  // One credit is below the price of a single picture, 2, which brings up the upgrade face without
  // touching the inputs.
  QVERIFY(b.setCredits(1));
  QCOMPARE(button->face(), FloatingGenerateButton::Face::upgrade);
  themeshots::settledShot(*button, QStringLiteral("floating-generate-upgrade.png"));
  QVERIFY(b.setCredits(100));
  b.f.provider->renderDelayMs = 300;
  button->button()->click();
  QCOMPARE(button->face(), FloatingGenerateButton::Face::generating);
  // Grabbed at once, since this face lasts only as long as the run. The wait that follows lets the
  // run end before the column and the backend are destroyed.
  button->grab().save(QDir::temp().filePath(QStringLiteral("floating-generate-generating.png")));
  QVERIFY(b.waitForEnd());
}

// The macro supplies main() with a QApplication, which the widgets need. The class with Q_OBJECT
// is defined in a .cpp, so its moc output has to be included here, after the definition.
QTEST_MAIN(TestFloatingControls)
#include "tst_floating_controls.moc"
