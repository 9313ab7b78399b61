/*
 * Drives a workspace session through its life and checks which inputs it starts with, what a model
 * change, a clear or an added image keeps and drops, and when an example may load into it. A
 * playground session starts its example's load while it is being constructed. The load belongs to
 * an ExampleLoader that is a child of the session, so waiting for a load means waiting until no
 * such child is left. The session also knows which load is current: one that has been overtaken
 * runs to its end, but its result is dropped. Servers, settings and log captures therefore have to
 * be in place before the session is built.
 */
#include <QtTest>

#include "WorkspaceFixture.h"
#include "platform/ImageDecoder.h"
#include "platform/ImageFetcher.h"
#include "platform/Log.h"
#include "services/SettingsManager.h"
#include "support/HeldThreadPool.h"
#include "workspace/ExampleLoader.h"
#include "workspace/ModelSession.h"

using workspacefixture::ImageServer;
using workspacefixture::model;
using Params = AIModel::ModelParameters;

// Qt Test carries column values in QVariant, so types used as columns need to be known to the
// meta-type system.
Q_DECLARE_METATYPE(AIModel::ModelParameters)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(SessionType)

namespace {

// Gives pictures that differ by position, so that a comparison of lists also notices a wrong order
// or a wrong pick.
QList<InputImage> images(int count) {
  QList<InputImage> list;
  for (int i = 0; i < count; ++i) {
    QImage image(4, 4, QImage::Format_ARGB32);
    // The red channel is 20 times the index, so count must not exceed 13: index 12 gives 240,
    // while 13 would give 260, beyond the channel's range of 255.
    image.fill(QColor(i * 20, 0, 0));
    list.append(image);
  }
  return list;
}

// Wherever two options are listed the default is the second one, so a session that took the first
// option instead would be noticed.
Params everyDefault() {
  Params p;
  p.aspectRatio = AIModel::AspectRatioParameter{{{"1:1"}, {"16:9"}}, QString("16:9")};
  p.resolution = AIModel::ResolutionParameter{{{"1K"}, {"2K"}}, QString("2K")};
  p.numImages = AIModel::RangeParameter{1, 4, 3};
  p.guidanceScale = AIModel::FloatRangeParameter{1, 20, 0.5, 3.5};
  p.numInferenceSteps = AIModel::RangeParameter{1, 50, 28};
  p.strength = AIModel::FloatRangeParameter{0, 1, std::nullopt, 0.75};
  p.acceleration = AIModel::EnumParameter{{"none", "high"}, QString("high")};
  p.enablePromptExpansion = AIModel::BoolParameter{true};
  p.quality = AIModel::QualityParameter{{{"low"}, {"high"}}, QString("high")};
  p.background = AIModel::EnumParameter{{"auto"}, QString("auto")};
  p.inputFidelity = AIModel::EnumParameter{{"low"}, QString("low")};
  return p;
}

// Every descriptor present, none with a default.
Params noDefaults() {
  // The first options, 16:9 and 1K, are what a model change or a clear falls back to. A new
  // session ignores them.
  Params p;
  p.aspectRatio = AIModel::AspectRatioParameter{{{"16:9"}, {"4:3"}}};
  p.resolution = AIModel::ResolutionParameter{{{"1K"}}};
  p.numImages = AIModel::RangeParameter{1, 4};
  p.guidanceScale = AIModel::FloatRangeParameter{1, 20};
  p.numInferenceSteps = AIModel::RangeParameter{1, 50};
  p.strength = AIModel::FloatRangeParameter{0, 1};
  p.acceleration = AIModel::EnumParameter{{"none"}};
  p.quality = AIModel::QualityParameter{{{"low"}}};
  p.background = AIModel::EnumParameter{{"auto"}};
  p.inputFidelity = AIModel::EnumParameter{{"low"}};
  return p;
}

// A model whose example lives on the test's image server.
AIModel exampleModel(const ImageServer& server, QStringList inputs, QStringList outputs) {
  // The "img:" prefix stands for the server's address: "img:in1.png" becomes
  // server.url("in1.png"), as mid(4) drops the four characters. Other entries pass unchanged,
  // which lets a test put an invalid address in the list. Both lists are copies, so rewriting them
  // in place does not touch the caller's.
  AIModel m = model("ex");
  AIModel::ModelExample e;
  e.prompt = "A lighthouse";
  e.aspectRatio = "16:9";
  e.resolution = "2K";
  e.numImages = 2;
  for (QString& s : inputs)
    if (s.startsWith("img:")) s = server.url(s.mid(4));
  for (QString& s : outputs)
    if (s.startsWith("img:")) s = server.url(s.mid(4));
  e.inputImages = inputs;
  e.outputImages = outputs;
  m.example = e;
  return m;
}

// The loader object goes away when its load ends. This also covers a load the session no longer
// wants, for which isLoadingExample() is already false.
bool loadsFinished(ModelSession& session) {
  return waitUntil([&] { return session.findChildren<ExampleLoader*>().isEmpty(); });
}

}  // namespace

class ModelSessionTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void startingInputs_data() {
    QTest::addColumn<Params>("parameters");
    QTest::addColumn<GenerationInputs>("expected");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("no descriptors")
        << Params{} << GenerationInputs{}
        << "🔢 Session init: variationCount = 1 (from numImages.defaultValue: nil)";
    // Creation never falls back to a first option.
    QTest::newRow("descriptors without defaults")
        << noDefaults() << GenerationInputs{}
        << "🔢 Session init: variationCount = 1 (from numImages.defaultValue: nil)";
    // Repeats the defaults of everyDefault() field by field; a default changed there has to be
    // changed here too.
    GenerationInputs all;
    all.selectedAspectRatio = "16:9";
    all.selectedResolution = "2K";
    all.variationCount = 3;
    all.guidanceScale = 3.5;
    all.numInferenceSteps = 28;
    all.strength = 0.75;
    all.acceleration = "high";
    all.enablePromptExpansion = true;
    all.selectedQuality = "high";
    all.selectedBackground = "auto";
    all.selectedInputFidelity = "low";
    QTest::newRow("descriptors with defaults")
        << everyDefault() << all
        << "🔢 Session init: variationCount = 3 (from numImages.defaultValue: Optional(3))";
  }
  void startingInputs() {
    QFETCH(Params, parameters);
    QFETCH(GenerationInputs, expected);
    QFETCH(QString, logLine);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // The checked line is logged while the session is constructed, so the capture has to exist
    // first.
    pictavo::LogCapture log;
    ModelSession session(model("m", parameters), SessionType::playground);
    // Compares the whole set of inputs, so a field that creation should have left alone is noticed
    // as well.
    QCOMPARE(session.inputs(), expected);
    QVERIFY(log.contains(logLine));
    QVERIFY(!session.isGenerating());
    QVERIFY(session.generatedImages().isEmpty());
    QCOMPARE(session.metadata(), GenerationMetadata{});
    QVERIFY(!session.lastGenerationFailed());
    QVERIFY(!session.hasExampleInputs());
    QVERIFY(!session.isLoadingExample());
  }

  void changeModel_data() {
    QTest::addColumn<Params>("from");
    QTest::addColumn<QString>("toId");
    QTest::addColumn<Params>("to");
    QTest::addColumn<int>("heldImages");
    QTest::addColumn<QString>("aspectRatio");
    QTest::addColumn<std::optional<QString>>("resolution");
    QTest::addColumn<int>("keptImages");
    QTest::addColumn<bool>("resultsKept");

    // Each row says what the session holds before the change and what must be left after it. The
    // ratio held is always "4:3" and the resolution "9K".
    Params imagesUpTo2;
    imagesUpTo2.supportsInputImage = true;
    imagesUpTo2.maxImages = 2;
    // Without maxImages the default capacity of 4 applies, which has room for the 3 pictures of
    // the row that uses this as the target.
    Params imagesDefault;
    imagesDefault.supportsInputImage = true;
    // The descriptors are present but list nothing, so there is no first option: the ratio becomes
    // "1:1" and the resolution is emptied.
    Params emptyOptions;
    emptyOptions.aspectRatio = AIModel::AspectRatioParameter{};
    emptyOptions.resolution = AIModel::ResolutionParameter{};

    // The id decides whether the session resets. With the same id even "9K" stays, although the
    // new options are only 1K and 2K.
    QTest::newRow("same id, other fields") << Params{} << "m" << everyDefault() << 2 << "4:3"
                                           << std::optional<QString>("9K") << 2 << true;
    // Without descriptors the two choices part ways: the ratio is kept, the resolution is emptied.
    QTest::newRow("no aspect descriptor keeps the choice")
        << everyDefault() << "n" << Params{} << 0 << "4:3" << std::optional<QString>() << 0
        << false;
    QTest::newRow("options without default take the first")
        << Params{} << "n" << noDefaults() << 0 << "16:9" << std::optional<QString>("1K") << 0
        << false;
    QTest::newRow("descriptors without options")
        << Params{} << "n" << emptyOptions << 0 << "1:1" << std::optional<QString>() << 0 << false;
    QTest::newRow("images dropped without input support")
        << imagesDefault << "n" << Params{} << 3 << "4:3" << std::optional<QString>() << 0 << false;
    QTest::newRow("images kept with input support")
        << Params{} << "n" << imagesDefault << 3 << "4:3" << std::optional<QString>() << 3 << false;
    // Four pictures are held and the new model takes two, so two are left.
    QTest::newRow("images beyond the new capacity are dropped")
        << Params{} << "n" << imagesUpTo2 << 4 << "4:3" << std::optional<QString>() << 2 << false;
  }
  void changeModel() {
    QFETCH(Params, from);
    QFETCH(QString, toId);
    QFETCH(Params, to);
    QFETCH(int, heldImages);
    QFETCH(QString, aspectRatio);
    QFETCH(std::optional<QString>, resolution);
    QFETCH(int, keptImages);
    QFETCH(bool, resultsKept);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ModelSession session(model("m", from), SessionType::playground);
    // A typed prompt means the user has entered something; the change of an untouched session is
    // tested separately below.
    session.setPrompt("my prompt");
    session.setInputImages(images(heldImages));
    session.setSelectedAspectRatio("4:3");
    // No model here offers "9K", so if it is still there afterwards, nothing has replaced it.
    session.setSelectedResolution(QString("9K"));
    session.setCustomWidth("640");
    session.setImageURL("https://example.com/typed.png");
    session.setSeed("42");
    session.setGeneratedImages({GeneratedImageItem{"r1"}});
    session.setLastGenerationFailed(true);

    session.setModel(model(toId, to));

    // The parameters are replaced even when the id is the same, although the inputs are then left
    // alone.
    QCOMPARE(session.model().parameters, to);
    QCOMPARE(session.selectedAspectRatio(), aspectRatio);
    QCOMPARE(session.selectedResolution(), resolution);
    QCOMPARE(session.inputImages().size(), keptImages);
    QCOMPARE(session.prompt(), QString("my prompt"));
    QCOMPARE(session.seed(), QString("42"));
    // Results, the failure flag and the custom width share one fate: kept for the same id, dropped
    // for another.
    QCOMPARE(session.generatedImages().isEmpty(), !resultsKept);
    QCOMPARE(session.lastGenerationFailed(), resultsKept);
    QCOMPARE(session.customWidth().isEmpty(), !resultsKept);
    // A typed address is the user's own and outlives a model change.
    QCOMPARE(session.imageURL(), QString("https://example.com/typed.png"));
    // After a reset the count is the model's default, or 1 when the descriptor or its default is
    // absent: noDefaults() has the range 1 to 4 but still gives 1.
    if (!resultsKept)
      QCOMPARE(session.variationCount(), to.numImages ? to.numImages->defaultValue.value_or(1) : 1);
  }

  // With nothing entered the inputs reset and the new model's example loads, also after a clear.
  void changeModelAfterClearLoadsExample() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ImageServer server(env);
    ModelSession session(model("m"), SessionType::playground);
    session.setPrompt("typed");
    // Leaves the session empty but marked as cleared by the user. The model change has to lift
    // that mark for the example to load.
    session.clearSession();
    QVERIFY(session.userClearedSession());
    QVERIFY(session.prompt().isEmpty());

    pictavo::LogCapture log;
    // The example has no pictures, so there is nothing to fetch; the load still has to end and log
    // its summary with zero counts.
    session.setModel(exampleModel(server, {}, {}));
    QVERIFY(!session.userClearedSession());
    // Checked before any waiting: the example's prompt is applied inside setModel() itself.
    QCOMPARE(session.prompt(), QString("A lighthouse"));
    QVERIFY(log.contains("📦 Loading example for model: Model ex"));
    QVERIFY(loadsFinished(session));
    QVERIFY(log.contains("✅ Example loaded for Model ex: 0 input(s), 0 output(s)"));
    QVERIFY(!session.isLoadingExample());
  }

  // A tab still showing its example's input images: left as the example put it (or with the
  // prompt emptied) it is untouched and takes the next model's example; a prompt the user wrote
  // over the example's is theirs and stays, the example's images go, and no example is loaded.
  void modelChangeOverExampleInputs_data() {
    QTest::addColumn<QString>("prompt");  // "<example>" leaves the example's prompt
    QTest::addColumn<bool>("untouched");
    QTest::newRow("the example's prompt") << "<example>" << true;
    QTest::newRow("prompt emptied") << "" << true;
    QTest::newRow("prompt typed") << "A red bicycle by the sea" << false;
    QTest::newRow("the example's prompt edited") << "A lighthouse at night" << false;
  }
  void modelChangeOverExampleInputs() {
    QFETCH(QString, prompt);
    QFETCH(bool, untouched);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ImageServer server(env);
    server.serveImage("in1.png", Qt::red);
    server.serveImage("in2.png", Qt::green);
    // The constructor already starts the load, so the server was given both pictures first.
    ModelSession session(exampleModel(server, {"img:in1.png", "img:in2.png"}, {}),
                         SessionType::playground);
    QVERIFY(loadsFinished(session));
    QVERIFY(session.hasExampleInputs());
    QCOMPARE(session.inputImages().size(), 2);
    if (prompt != "<example>") session.setPrompt(prompt);
    // Kept for comparison, as a prompt the user wrote must come through the change letter for
    // letter.
    const QString before = session.prompt();

    // The next model accepts input images, so they cannot be dropped for lack of support: they go
    // because they were the example's.
    Params takesImages;
    takesImages.supportsInputImage = true;
    AIModel next = model("next", takesImages);
    AIModel::ModelExample example;
    example.prompt = "A harbour at dawn";
    next.example = example;
    // Capturing starts after the first example has loaded, so a "Loading example" line can only
    // belong to the new model.
    pictavo::LogCapture log;
    session.setModel(next);

    QVERIFY(session.inputImages().isEmpty());
    QVERIFY(!session.hasExampleInputs());
    if (untouched) {
      QCOMPARE(session.prompt(), QString("A harbour at dawn"));
      QVERIFY(log.contains("📦 Loading example for model: Model next"));
      QVERIFY(loadsFinished(session));
    } else {
      QCOMPARE(session.prompt(), before);
      QVERIFY(log.startingWith("📦 ").isEmpty());
      QVERIFY(!session.isLoadingExample());
      // Another change keeps it too: the prompt is no example's.
      session.setModel(model("third"));
      QCOMPARE(session.prompt(), before);
    }
  }

  // Observers of the model hear of it once the session has finished changing: the inputs are
  // the new model's, and a load they start then is not undone by the change itself.
  void modelChangedAfterTheReset() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ImageServer server(env);
    server.serveImage("out.png", Qt::green);
    ModelSession session(exampleModel(server, {}, {"img:out.png"}), SessionType::playground);
    QVERIFY(loadsFinished(session));
    QCOMPARE(session.generatedImages().size(), 1);
    session.setImageURL("https://example.com/typed.png");

    // Lists options without a default, so the reset has to pick the first, 4:3. That is the value
    // the observer must already see.
    Params next;
    next.aspectRatio = AIModel::AspectRatioParameter{{{"4:3"}, {"1:1"}}};
    // The starting values are ones the checks below reject, so a signal that never comes fails the
    // test too.
    QString seenAspect;
    bool seenResults = true;
    QString seenURL = "unset";
    quint64 token = 0;
    // The signal is handled inside setModel(), on the same thread, so the lambda records the
    // session as it stands at that very moment.
    connect(&session, &ModelSession::modelChanged, this, [&] {
      seenAspect = session.selectedAspectRatio();
      seenResults = !session.generatedImages().isEmpty();
      seenURL = session.imageURL();
      token = session.beginExampleLoad();  // as the generate screen's loader does
    });
    session.setModel(model("next", next));
    QCOMPARE(seenAspect, QString("4:3"));
    QVERIFY(!seenResults);
    QCOMPARE(seenURL, QString("https://example.com/typed.png"));
    QVERIFY(token != 0);
    // Were the signal sent before the reset, the reset would overtake the load begun in the
    // observer and this token would be stale.
    QVERIFY(session.isExampleLoadCurrent(token));
    // Still loading, because the token was only taken and no loader was started to finish the
    // load.
    QVERIFY(session.isLoadingExample());
  }

  // The prompt is published on its own when it alone changes, and with the other inputs when
  // they change together.
  void promptPublishing_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("promptSignals");
    QTest::addColumn<int>("inputsSignals");
    // A prompt that changes alone does not raise inputsChanged, so whoever shows the prompt has to
    // listen to promptChanged.
    QTest::newRow("prompt typed") << "prompt" << 1 << 0;
    // Setting an equal value is silent.
    QTest::newRow("the same prompt again") << "same" << 0 << 0;
    QTest::newRow("inputs with a new prompt") << "inputsAndPrompt" << 1 << 1;
    QTest::newRow("inputs without the prompt") << "inputs" << 0 << 1;
    // A clear changes several inputs but publishes them together, with one signal of each kind.
    QTest::newRow("clear") << "clear" << 1 << 1;
  }
  void promptPublishing() {
    QFETCH(QString, change);
    QFETCH(int, promptSignals);
    QFETCH(int, inputsSignals);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ModelSession session(model("m"), SessionType::floating);
    // Set before the spies exist, so it is not counted. It also gives the clear a prompt to
    // remove.
    session.setPrompt("before");
    QSignalSpy prompts(&session, &ModelSession::promptChanged);
    QSignalSpy inputs(&session, &ModelSession::inputsChanged);
    // A copy of the current inputs with one other field changed, so that setInputs() has something
    // to publish even when the prompt stays "before".
    GenerationInputs next = session.inputs();
    next.variationCount = 3;
    if (change == "prompt") session.setPrompt("after");
    if (change == "same") session.setPrompt("before");
    if (change == "inputsAndPrompt") {
      next.prompt = "after";
      session.setInputs(next);
    }
    if (change == "inputs") session.setInputs(next);
    if (change == "clear") session.clearSession();
    QCOMPARE(prompts.size(), promptSignals);
    QCOMPARE(inputs.size(), inputsSignals);
  }

  void clearSession() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    // Takes the descriptors without defaults and gives two of them one, so that both ways of
    // resetting show: to the default and to the first option.
    Params p = noDefaults();
    p.numImages->defaultValue = 2;
    p.quality->defaultValue = "low";
    ModelSession session(model("m", p), SessionType::floating);
    session.setPrompt("typed");
    session.setInputImages(images(2));
    // Differs from the default of 2, so the check below shows that the clear put the default back.
    session.setVariationCount(4);
    // The model's default is "low". As "high" is still there afterwards, the clear does not reset
    // the quality even though a default exists.
    session.setSelectedQuality(QString("high"));
    session.setSeed("7");
    session.setCustomHeight("512");
    session.setImageURL("https://example.com/typed.png");
    session.setGeneratedImages({GeneratedImageItem{"r1"}});
    session.setLastGenerationError(QString("boom"));
    // Starts right before the clear, so its one line can be compared exactly.
    pictavo::LogCapture log;

    session.clearSession();

    QVERIFY(session.userClearedSession());
    QVERIFY(session.prompt().isEmpty());
    QVERIFY(session.inputImages().isEmpty());
    QVERIFY(session.generatedImages().isEmpty());
    QCOMPARE(session.selectedAspectRatio(), QString("16:9"));  // first option, no default
    QCOMPARE(session.selectedResolution(), std::optional<QString>("1K"));
    QCOMPARE(session.variationCount(), 2);
    QVERIFY(session.customHeight().isEmpty());
    QCOMPARE(session.lastGenerationError(), std::nullopt);
    // What the clear leaves alone.
    QCOMPARE(session.selectedQuality(), std::optional<QString>("high"));
    QCOMPARE(session.seed(), QString("7"));
    QCOMPARE(session.imageURL(), QString("https://example.com/typed.png"));
    QCOMPARE(log.lines(), QStringList{"🧹 Session cleared (userClearedSession = true)"});
  }

  void addInputImages_data() {
    QTest::addColumn<std::optional<qint64>>("maxImages");
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("adding");
    QTest::addColumn<int>("expected");
    // The default capacity is 4: with 2 held there is room for 2, so the first two of the three
    // are taken and the third is left out.
    QTest::newRow("default capacity, leading ones fit") << std::optional<qint64>() << 2 << 3 << 4;
    QTest::newRow("all fit") << std::optional<qint64>(6) << 1 << 3 << 4;
    // Already above the capacity: nothing is added, and the surplus is not trimmed either.
    QTest::newRow("over capacity adds nothing") << std::optional<qint64>() << 6 << 1 << 6;
    QTest::newRow("capacity 1") << std::optional<qint64>(1) << 0 << 2 << 1;
    // A capacity of 0 is a real limit and does not mean "not given".
    QTest::newRow("capacity 0") << std::optional<qint64>(0) << 0 << 1 << 0;
  }
  void addInputImages() {
    QFETCH(std::optional<qint64>, maxImages);
    QFETCH(int, held);
    QFETCH(int, adding);
    QFETCH(int, expected);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    Params p;
    p.maxImages = maxImages;
    ModelSession session(model("m", p), SessionType::floating);
    const QList<InputImage> held_ = images(held);
    // setInputImages() takes the list as it is, which is how a session can hold 6 pictures with a
    // capacity of 4.
    session.setInputImages(held_);
    // Skips the first ten colours: the added pictures have red values from 200 up, while the held
    // ones reach 100 at most, so none can be mistaken for another.
    const QList<InputImage> more = images(adding + 10).mid(10);
    // Rows that add one picture go through the single-image method, so both ways of adding are
    // covered.
    if (adding == 1)
      session.addInputImage(more.first());
    else
      session.addInputImages(more);
    QCOMPARE(session.inputImages().size(), expected);
    // The pictures held before stay in front, unchanged and in order.
    QCOMPARE(session.inputImages().mid(0, qMin(held, expected)), held_.mid(0, expected));
    // What was added is the leading part of the new list: for 2 held and 4 expected, the first two
    // of the three.
    if (expected > held) QCOMPARE(session.inputImages().mid(held), more.mid(0, expected - held));
  }

  // The user's own images replace an example's.
  void addingReplacesExampleInputs() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ModelSession session(model("m"), SessionType::floating);
    // Three pictures leave room for one more under the default capacity of 4, so they are replaced
    // because they are marked as the example's, not for lack of space.
    session.setInputImages(images(3));
    session.setHasExampleInputs(true);
    pictavo::LogCapture log;
    // The fifth picture has red 80, unlike the 0, 20 and 40 of the example's.
    const InputImage mine = images(5).last();
    session.addInputImage(mine);
    QCOMPARE(session.inputImages(), QList<InputImage>{mine});
    QVERIFY(!session.hasExampleInputs());
    QVERIFY(log.contains("🗑️ Cleared example inputs - user adding their own"));
  }

  // The descriptors are empty objects on purpose: their presence counts, not their options or
  // defaults.
  void hasAdvancedSettings_data() {
    QTest::addColumn<Params>("parameters");
    QTest::addColumn<bool>("expected");
    QTest::newRow("none") << Params{} << false;
    Params fidelity;
    fidelity.inputFidelity = AIModel::EnumParameter{};
    // Input fidelity does not count as an advanced setting when it is the only descriptor.
    QTest::newRow("input fidelity alone") << fidelity << false;
    Params steps;
    steps.numInferenceSteps = AIModel::RangeParameter{};
    QTest::newRow("inference steps") << steps << true;
    Params expansion;
    expansion.enablePromptExpansion = AIModel::BoolParameter{};
    QTest::newRow("prompt expansion") << expansion << true;
    Params background;
    background.background = AIModel::EnumParameter{};
    QTest::newRow("background") << background << true;
  }
  void hasAdvancedSettings() {
    QFETCH(Params, parameters);
    QFETCH(bool, expected);
    ModelSession session(model("m", parameters), SessionType::floating);
    QCOMPARE(session.hasAdvancedSettings(), expected);
  }

  // Texts apply at once; images arrive in order, failures are logged per image and invalid
  // addresses keep their positions.
  void loadExample() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ImageServer server(env);
    server.serveImage("in1.png", Qt::red);
    server.serveImage("out0.png", Qt::green);
    server.serveImage("out2.png", Qt::blue);
    // Answers with status 200 but is no picture, so this input fails in decoding and not in
    // fetching.
    server.serve("page.html", "<html>not an image</html>", 200, "text/html");
    pictavo::LogCapture log;
    // Mixes good and bad entries. missing.png is not served, and the second output is not a valid
    // address.
    ModelSession session(exampleModel(server, {"img:in1.png", "img:missing.png", "img:page.html"},
                                      {"img:out0.png", "http://[bad", "img:out2.png"}),
                         SessionType::playground);
    QVERIFY(session.isLoadingExample());
    QCOMPARE(session.prompt(), QString("A lighthouse"));
    QCOMPARE(session.selectedAspectRatio(), QString("16:9"));
    QCOMPARE(session.selectedResolution(), std::optional<QString>("2K"));
    QCOMPARE(session.variationCount(), 2);
    // Texts are already applied when the constructor returns; pictures need the event loop, which
    // has not run yet.
    QVERIFY(session.inputImages().isEmpty());

    QVERIFY(loadsFinished(session));
    QVERIFY(!session.isLoadingExample());
    // Of three inputs only in1.png is a picture, and the failures leave no gaps in the list.
    QCOMPARE(session.inputImages().size(), 1);
    QCOMPARE(session.inputImages().first().shown().pixelColor(0, 0), QColor(Qt::red));
    QVERIFY(session.hasExampleInputs());
    QStringList ids;
    for (const GeneratedImageItem& item : session.generatedImages()) {
      ids << item.id;
      QVERIFY(item.isExample());
      // The session's own load keeps the encoded bytes of each output.
      QVERIFY(item.imageData && !item.imageData->isEmpty());
    }
    // The ids count positions in the example's list from 0. The invalid address takes up number 1,
    // so the third output is still example_ex_2.
    QCOMPARE(ids, (QStringList{"example_ex_0", "example_ex_2"}));
    QCOMPARE(session.generatedImages()[1].url, server.url("out2.png"));
    // Three entries fail, but only the unserved picture is logged as failed to load; the page and
    // the invalid address leave no such line.
    QCOMPARE(log.startingWith("❌ Failed to load example").size(), 1);
    QVERIFY(log.startingWith("❌ Failed to load example input 2: ").size() == 1);
    QVERIFY(log.contains("✅ Example input 1 loaded"));
    // The log counts from 1, so output 3 is the one with the id example_ex_2.
    QVERIFY(log.contains("✅ Example output 3 loaded"));
    QVERIFY(log.contains("✅ Example loaded for Model ex: 1 input(s), 2 output(s)"));
  }

  void exampleNotLoaded_data() {
    QTest::addColumn<SessionType>("type");
    QTest::addColumn<bool>("skipExample");
    QTest::addColumn<bool>("showExamples");
    QTest::addColumn<bool>("generating");
    // Unless a row sets the skip flag, the constructor itself has to refuse the load.
    QTest::newRow("examples off") << SessionType::playground << false << false << false;
    QTest::newRow("skip flag") << SessionType::playground << true << true << false;
    QTest::newRow("floating") << SessionType::floating << false << true << false;
    QTest::newRow("history") << SessionType::history << false << true << false;
    QTest::newRow("subscription") << SessionType::subscription << false << true << false;
    // A model change during a run: the example's outputs would land beside the run's images.
    QTest::newRow("generating") << SessionType::playground << true << true << true;
  }
  void exampleNotLoaded() {
    QFETCH(SessionType, type);
    QFETCH(bool, skipExample);
    QFETCH(bool, showExamples);
    QFETCH(bool, generating);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ImageServer server(env);
    // Has to be set before the session is built, because the constructor may already start the
    // load.
    SettingsManager::shared().setShowExamples(showExamples);
    pictavo::LogCapture log;
    ModelSession session(exampleModel(server, {}, {"img:out.png"}), type, skipExample);
    session.setIsGenerating(generating);
    if (!skipExample || generating) session.loadExample();  // a later call is refused too
    QVERIFY(!session.isLoadingExample());
    QVERIFY(session.prompt().isEmpty());
    QVERIFY(log.startingWith("📦 Loading example").isEmpty());
    // Makes sure that no loader is quietly at work behind a session that says it is not loading.
    QVERIFY(session.findChildren<ExampleLoader*>().isEmpty());
  }

  // A closed tab's session goes while its example loads: the load ends with it, and nothing
  // reaches the session that is gone.
  void sessionGoneWhileExampleLoads_data() {
    QTest::addColumn<bool>("afterRequest");
    QTest::newRow("before the first request") << false;
    QTest::newRow("with the answer on its way") << true;
  }
  void sessionGoneWhileExampleLoads() {
    QFETCH(bool, afterRequest);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ImageServer server(env);
    server.serveImage("in.png", Qt::red);
    server.serveImage("out.png", Qt::green);
    // Both sessions use this same model, so an answer meant for the first would log the same lines
    // as the second's.
    const AIModel m = exampleModel(server, {"img:in.png"}, {"img:out.png"});
    pictavo::LogCapture log;
    auto gone = std::make_unique<ModelSession>(m, SessionType::playground);
    // The server has seen the request by then, but the session may not have handled the answer
    // yet.
    if (afterRequest) QVERIFY(waitUntil([&] { return server.requests("in.png") == 1; }));
    // On a loaded machine the first input can already have arrived while the test waited.
    const qsizetype inputsBefore = log.startingWith("✅ Example input 1 loaded").size();
    // The loader is a child of the session and is destroyed with it.
    gone.reset();

    // A second session's whole load gives the first one's answers time to arrive.
    ModelSession next(m, SessionType::playground);
    QVERIFY(loadsFinished(next));
    QCOMPARE(next.inputImages().size(), 1);
    // Only the second session may report a finished load.
    QCOMPARE(log.startingWith("✅ Example loaded").size(), 1);
    // Leaves out what the first session logged before it went, so exactly one line must come from
    // the second.
    QCOMPARE(log.startingWith("✅ Example input 1 loaded").size() - inputsBefore, 1);
  }

  // The tab goes while an example image decodes on the pool: the decode ends with nobody to
  // answer, and nothing runs against the loader that went with the tab.
  void loaderGoneWhileDecoding() {
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ImageServer server(env);
    server.serveImage("in.png", Qt::red);
    // The picture pool is held, so the decode queues until the tab is gone.
    HeldThreadPool held;
    pictavo::LogCapture log;
    auto session = std::make_unique<ModelSession>(exampleModel(server, {"img:in.png"}, {}),
                                                  SessionType::playground);
    // QPointer becomes null when the loader is destroyed, which lets the test check that without
    // touching a dead object.
    QPointer<ExampleLoader> loader = session->findChild<ExampleLoader*>();
    QVERIFY(loader);
    // The answer is in and its fetcher gone: the decode waits for a thread.
    QTRY_VERIFY(server.requests("in.png") == 1 && loader->findChildren<ImageFetcher*>().isEmpty());
    // Ends the session while the decode is still queued behind the held pool.
    session.reset();
    QVERIFY(!loader);

    // Only now can the decode run, with the loader already gone.
    held.release();
    platform::ImageDecoder::workPool()->waitForDone();
    // Delivers whatever the finished decode posted to this thread, so a late answer would reach
    // the log before it is checked.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(log.startingWith("✅ Example input 1 loaded").isEmpty());
    QVERIFY(log.startingWith("✅ Example loaded").isEmpty());
  }

  // A load that finishes after the session moved on is never applied.
  void staleExampleNeverApplied_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("cancelledLine");
    QTest::newRow("model changed") << "model" << false;
    QTest::newRow("session cleared") << "clear" << true;
    QTest::newRow("user added images") << "add" << false;
  }
  // Each action overtakes the running load without stopping its loader.
  void staleExampleNeverApplied() {
    QFETCH(QString, action);
    QFETCH(bool, cancelledLine);
    TestEnvironment env;
    QVERIFY2(env.isReady(), qPrintable(env.errorText()));
    ImageServer server(env);
    server.serveImage("in.png", Qt::red);
    server.serveImage("out.png", Qt::green);
    pictavo::LogCapture log;
    ModelSession session(exampleModel(server, {"img:in.png"}, {"img:out.png"}),
                         SessionType::playground);
    QVERIFY(session.isLoadingExample());
    const InputImage mine = images(1).first();
    if (action == "model") {
      // The new model has no example, so no second load hides what happens to the first.
      session.setModel(model("other"));
    } else if (action == "clear") {
      session.clearSession();
    } else {
      session.addInputImage(mine);
    }
    // The session stops reporting a load at once, although the loader is still fetching.
    QVERIFY(!session.isLoadingExample());

    // Waits for the loader itself, since the session's own flag is already false and would end the
    // wait too early.
    QVERIFY(loadsFinished(session));
    QCOMPARE(server.requests("out.png"), 1);  // the load did run to its end
    QVERIFY(session.generatedImages().isEmpty());
    QVERIFY(!session.hasExampleInputs());
    QVERIFY(!session.isLoadingExample());
    // Only a picture the user added may be there: the example's input must neither replace it nor
    // join it.
    QCOMPARE(session.inputImages(),
             action == "add" ? QList<InputImage>{mine} : QList<InputImage>{});
    QVERIFY(log.startingWith("✅ Example loaded").isEmpty());
    // Of the three actions only the clear is logged as a cancelled load; the others drop the
    // result without this line.
    QCOMPARE(log.contains("⚠️ Example load cancelled - user cleared session"), cancelledLine);
  }
};

// Supplies main() and the application object whose event loop the waits above depend on.
QTEST_MAIN(ModelSessionTest)
#include "tst_modelsession.moc"
