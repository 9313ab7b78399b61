/*
 * Tests a generation run from the text typed into the form to the images shown. The first slots
 * check the pure steps by table: parsing integers, building the parameter map, and naming the
 * inputs that are missing. The rest set up a GenerationFixture with its local backend and
 * provider, build a ModelSession, hand the fixture's context and a toast recorder to a
 * GenerationRun, call generate() and pump events until isRunning() is false. They then compare
 * what the run left in the session, the toasts, the log, the stored document, the credits and the
 * history. The fixture has to be set up before the run is built, and a LogCapture has to exist
 * before generate() to see its lines.
 */
#include <QBuffer>
#include <QTest>
#include <QUuid>
#include <limits>
#include <memory>

#include "ViewsFixture.h"
#include "localbackend/LocalObjectStorage.h"
#include "platform/Browser.h"
#include "platform/Log.h"
#include "services/FalAIService.h"
#include "services/GenerationFixture.h"
#include "services/HistoryService.h"
#include "views/generate/GenerationParameters.h"
#include "views/generate/GenerationRun.h"
#include "views/generate/ResultPreviewView.h"
#include "workspace/ModelSession.h"

using pictavo::LogCapture;
// Test table columns carry their values as QVariant, so the schema type is declared to the
// meta-type system. The macro specialises a Qt template and therefore stands at global scope,
// before the anonymous namespace.
Q_DECLARE_METATYPE(AIModel::ModelParameters)

namespace {

// The two ends of the 64-bit range are accepted values in the tables below; the rows one step past
// either end must be refused.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// The defaulted comparison covers both fields, so a toast with the right words but the wrong error
// flag still fails a QCOMPARE.
struct Toast {
  QString message;
  bool isError = false;
  bool operator==(const Toast& other) const = default;
};

// Keeps the toasts in the order they were shown, so that comparing the whole list also catches an
// extra or repeated one.
struct Toasts {
  QList<Toast> shown;
  // The callback holds a pointer to this object. The tests declare their Toasts before the
  // GenerationRun, so it is destroyed after the run that may call it.
  GenerationRun::ShowToast recorder() {
    return [this](const QString& message, bool isError) { shown.append({message, isError}); };
  }
};

// The required flag matters to validation only; the parameter tables use the same descriptor
// merely to have the aspect ratio defined.
AIModel::AspectRatioParameter aspectParameter(bool required = true) {
  AIModel::AspectRatioParameter p;
  for (const char* v : {"1:1", "16:9", "3:2"}) p.options.append({QString::fromLatin1(v)});
  p.defaultValue = QStringLiteral("1:1");
  p.required = required;
  return p;
}

// The fixture's catalog entry "t2i" as the client sees it; `credits` may differ from the
// backend's price of 2, so that the estimate and the charged cost can be told apart.
AIModel textModel(qint64 credits = 2) {
  AIModel m;
  m.id = QStringLiteral("t2i");
  m.name = QStringLiteral("Text Model");
  m.credits = credits;
  m.parameters.aspectRatio = aspectParameter();
  // From 1 to 4 images, 1 by default, and not required: the tests choose other counts through
  // setVariationCount().
  m.parameters.numImages = AIModel::RangeParameter{1, 4, 1, false};
  return m;
}

// Handed out as a unique_ptr so that a test can destroy the session in the middle of a run with
// reset().
std::unique_ptr<ModelSession> newSession(const AIModel& model = textModel()) {
  return std::make_unique<ModelSession>(model, SessionType::playground, true);
}

QImage picture() {
  // A new QImage has uninitialised pixels, hence the fill. The picture serves as an input image,
  // as an example result and, saved as PNG, as a provider's output.
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  return image;
}

// Stands for what the column showed before a run. A run that starts must remove it, and one that
// is refused must keep it. The fixed index 0 gives each call the same id, so a freshly made item
// can be compared with the stored one.
GeneratedImageItem exampleItem() {
  return GeneratedImageItem{GeneratedImageItem::exampleId("t2i", 0), picture(), QString(), false,
                            std::nullopt};
}

// Returns false on timeout. A run that was refused at validation counts as ended too, since
// isRunning() is false at once, so callers go on to check the outcome itself.
bool runToEnd(GenerationRun& run, ModelSession& session, int timeoutMs = 20000) {
  run.generate(&session);
  return waitUntil([&] { return !run.isRunning(&session); }, timeoutMs);
}

// The id is chosen by the client and reaches the test only through the log. The last matching line
// is used, and what follows its first colon and space is the id; with no such line the result is
// empty, which callers check or would turn into a wrong document path.
QString generationIdIn(const LogCapture& log) {
  const QStringList ids = log.startingWith(QStringLiteral("🆔 Client-generated ID: "));
  return ids.isEmpty() ? QString() : ids.last().section(QStringLiteral(": "), 1);
}

// Key by key, with the kind of each value: an integer sent as a double is a different payload.
bool sameParameters(const QVariantMap& actual, const QVariantMap& expected, QString* why) {
  // A QVariantMap returns its keys sorted, so comparing the two lists does not depend on the order
  // of insertion. Equal keys also mean that the loop below, which walks only the expected map,
  // leaves no actual entry out.
  if (actual.keys() != expected.keys()) {
    *why = QStringLiteral("keys %1, expected %2")
               .arg(actual.keys().join(','), expected.keys().join(','));
    return false;
  }
  for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
    const QVariant& a = actual.value(it.key());
    // QVariant's own comparison converts between numeric types: an integer 2 and a double 2.0 are
    // equal to it. The type ids are therefore compared first.
    if (a.typeId() != it.value().typeId() || a != it.value()) {
      *why = QStringLiteral("%1: %2 (%3), expected %4 (%5)")
                 .arg(it.key(), a.toString(), QString::fromLatin1(a.typeName()),
                      it.value().toString(), QString::fromLatin1(it.value().typeName()));
      return false;
    }
  }
  return true;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration. A slot named with the suffix
// _data fills a table, and the slot without the suffix then runs once for each row.
class TestGenerationRun : public QObject {
  Q_OBJECT
 private slots:
  void parseInteger_data();
  void parseInteger();
  void parameters_data();
  void parameters();
  void validation_data();
  void validation();
  void promptAndParametersSentAsGiven();
  void successWithTwoImages();
  void partialFailureShowsTheRefund();
  void failures_data();
  void failures();
  void completedRunWhoseImagesCannotBeLoaded();
  void offline_data();
  void offline();
  void twoSessionsCountTheirOwnTime();
  void sessionDestroyedMidRunGetsNothing();
  void screenGoneMidRunStillEndsTheSession();
  void runDropsTheExampleLoadInFlight();
  void clearDuringARunKeepsItsResults();
  void resultsArriveWhileTheHistoryIsLarge();
};

// The accepted form is one optional sign followed by ASCII digits only, with the whole text used
// and the value within 64 bits. In the refused rows the value column is a filler that
// parseInteger() does not compare.
void TestGenerationRun::parseInteger_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("parses");
  QTest::addColumn<qint64>("value");
  QTest::newRow("plain") << "1024" << true << qint64(1024);
  QTest::newRow("zero") << "0" << true << qint64(0);
  QTest::newRow("leading zeros") << "007" << true << qint64(7);
  QTest::newRow("plus sign") << "+5" << true << qint64(5);
  QTest::newRow("minus sign") << "-5" << true << qint64(-5);
  QTest::newRow("minus zero") << "-0" << true << qint64(0);
  QTest::newRow("largest") << "9223372036854775807" << true << kMax;
  QTest::newRow("smallest") << "-9223372036854775808" << true << kMin;
  // Leading zeros do not count towards the limit: the text has more digits than the largest value
  // but the same value, so a check on length alone would fail here.
  QTest::newRow("largest with zeros") << "+0009223372036854775807" << true << kMax;
  // The same digits are valid after a minus sign, as in the row for the smallest value, because
  // the negative range reaches one further than the positive one.
  QTest::newRow("one past largest") << "9223372036854775808" << false << qint64(0);
  QTest::newRow("one past smallest") << "-9223372036854775809" << false << qint64(0);
  QTest::newRow("far past largest") << "99999999999999999999999" << false << qint64(0);
  QTest::newRow("empty") << "" << false << qint64(0);
  QTest::newRow("sign alone") << "+" << false << qint64(0);
  QTest::newRow("two signs") << "+-5" << false << qint64(0);
  QTest::newRow("leading space") << " 5" << false << qint64(0);
  QTest::newRow("trailing space") << "5 " << false << qint64(0);
  QTest::newRow("space after sign") << "- 5" << false << qint64(0);
  QTest::newRow("fraction") << "5.0" << false << qint64(0);
  QTest::newRow("exponent") << "1e3" << false << qint64(0);
  QTest::newRow("hexadecimal") << "0x10" << false << qint64(0);
  QTest::newRow("thousands separator") << "1,024" << false << qint64(0);
  // Unicode classes these characters as decimal digits as well, so a parser that asks only whether
  // a character is a digit would take this row for 12 and the next for 5.
  QTest::newRow("arabic-indic digits") << QString::fromUtf8("١٢") << false << qint64(0);
  QTest::newRow("fullwidth digit") << QString::fromUtf8("５") << false << qint64(0);
  QTest::newRow("letters") << "abc" << false << qint64(0);
}

void TestGenerationRun::parseInteger() {
  QFETCH(QString, text);
  QFETCH(bool, parses);
  QFETCH(qint64, value);
  const auto parsed = GenerationParameters::parseInteger(text);
  // A failed QCOMPARE returns from the slot, so the dereference below is reached only when the
  // result holds a value.
  QCOMPARE(parsed.has_value(), parses);
  if (parses) QCOMPARE(*parsed, value);
}

// Each row gives a schema, the form's inputs and the exact map to be sent. The rule running
// through the rows is that a value is sent only if the schema defines its parameter; the seed is
// the exception and needs no definition.
void TestGenerationRun::parameters_data() {
  QTest::addColumn<AIModel::ModelParameters>("schema");
  QTest::addColumn<GenerationInputs>("inputs");
  QTest::addColumn<QVariantMap>("expected");

  const AIModel::ModelParameters none;
  AIModel::ModelParameters aspect;
  aspect.aspectRatio = aspectParameter();
  // Width and height stay text, as typed in the form, so the rows can hold input that does not
  // parse.
  auto custom = [](const QString& w, const QString& h) {
    GenerationInputs in;
    in.selectedAspectRatio = QStringLiteral("Custom");
    in.customWidth = w;
    in.customHeight = h;
    return in;
  };
  auto seeded = [](const QString& seed) {
    GenerationInputs in;
    in.seed = seed;
    return in;
  };
  // If either side fails to parse, neither is sent and the choice itself goes out as the aspect
  // ratio. With 1024 and an empty height, for instance, the valid width is dropped too.
  const QVariantMap customText{{"aspect_ratio", QStringLiteral("Custom")}};

  QTest::newRow("nothing defined, seed not a number") << none << seeded("abc") << QVariantMap{};
  QTest::newRow("custom size") << aspect << custom("1024", "768")
                               << QVariantMap{{"custom_width", qint64(1024)},
                                              {"custom_height", qint64(768)}};
  QTest::newRow("custom, empty height") << aspect << custom("1024", "") << customText;
  QTest::newRow("custom, empty width") << aspect << custom("", "768") << customText;
  QTest::newRow("custom, trailing space") << aspect << custom("1024 ", "768") << customText;
  QTest::newRow("custom, leading space") << aspect << custom(" 1024", "768") << customText;
  QTest::newRow("custom, decimal") << aspect << custom("1024.0", "768") << customText;
  QTest::newRow("custom, plus sign")
      << aspect << custom("+1024", "768")
      << QVariantMap{{"custom_width", qint64(1024)}, {"custom_height", qint64(768)}};
  // Only the format is checked, not the size: -5 parses and is therefore sent as it is.
  QTest::newRow("custom, negative")
      << aspect << custom("-5", "768")
      << QVariantMap{{"custom_width", qint64(-5)}, {"custom_height", qint64(768)}};
  QTest::newRow("custom, 64-bit limits")
      << aspect << custom("9223372036854775807", "-9223372036854775808")
      << QVariantMap{{"custom_width", kMax}, {"custom_height", kMin}};
  QTest::newRow("custom, overflow") << aspect << custom("9223372036854775808", "768") << customText;
  // The typed sizes are valid here but belong to a choice no longer selected, so they must not
  // reach the map.
  GenerationInputs sized = custom("1024", "768");
  sized.selectedAspectRatio = QStringLiteral("16:9");
  QTest::newRow("size typed, ratio chosen")
      << aspect << sized << QVariantMap{{"aspect_ratio", "16:9"}};
  QTest::newRow("custom without the aspect parameter")
      << none << custom("1024", "768") << QVariantMap{};
  // An empty choice counts as a choice: it is sent as an empty string and not replaced by the
  // descriptor's default of 1:1.
  GenerationInputs emptyRatio;
  emptyRatio.selectedAspectRatio.clear();
  QTest::newRow("empty ratio sent unchanged")
      << aspect << emptyRatio << QVariantMap{{"aspect_ratio", QString()}};

  AIModel::ModelParameters count;
  count.numImages = AIModel::RangeParameter{1, 4, 1, false};
  GenerationInputs three;
  three.variationCount = 3;
  // The expected number is a qint64 on purpose, since sameParameters() would reject an int or a
  // double of the same value.
  QTest::newRow("number of images") << count << three << QVariantMap{{"num_images", qint64(3)}};
  QTest::newRow("number of images not defined") << none << three << QVariantMap{};

  AIModel::ModelParameters resolution;
  resolution.resolution = AIModel::ResolutionParameter{{{"1K"}, {"2K"}}, std::nullopt, false};
  AIModel::ModelParameters resolutionDefault = resolution;
  // The order is the chosen value, then the default, then the first option. The default 4K is
  // deliberately not among the options 1K and 2K, which tells the second step from the third and
  // shows that a default is sent without being looked up in the options.
  resolutionDefault.resolution->defaultValue = QStringLiteral("4K");
  GenerationInputs chosen;
  chosen.selectedResolution = QStringLiteral("2K");
  QTest::newRow("resolution chosen")
      << resolutionDefault << chosen << QVariantMap{{"resolution", "2K"}};
  QTest::newRow("resolution default")
      << resolutionDefault << GenerationInputs{} << QVariantMap{{"resolution", "4K"}};
  QTest::newRow("resolution fallback")
      << resolution << GenerationInputs{} << QVariantMap{{"resolution", "1K"}};
  QTest::newRow("resolution not defined") << none << chosen << QVariantMap{};

  // Every descriptor is present and every input has a value, yet the expected map lacks
  // acceleration: that one is left out even when both sides define it.
  AIModel::ModelParameters advanced;
  advanced.guidanceScale = AIModel::FloatRangeParameter{1, 20, 0.5, 7.5, false};
  advanced.numInferenceSteps = AIModel::RangeParameter{1, 50, 28, false};
  advanced.strength = AIModel::FloatRangeParameter{0, 1, std::nullopt, 0.8, false};
  advanced.quality = AIModel::QualityParameter{{{"low"}, {"high"}}, QStringLiteral("low"), false};
  advanced.background = AIModel::EnumParameter{{"auto", "opaque"}, QStringLiteral("auto"), false};
  advanced.inputFidelity = AIModel::EnumParameter{{"low", "high"}, QStringLiteral("low"), false};
  advanced.acceleration = AIModel::EnumParameter{{"none", "high"}, QStringLiteral("none"), false};
  GenerationInputs values;
  values.guidanceScale = 3.5;
  values.numInferenceSteps = 30;
  values.strength = 0.25;
  values.selectedQuality = QStringLiteral("high");
  values.selectedBackground = QStringLiteral("opaque");
  values.selectedInputFidelity = QStringLiteral("high");
  values.acceleration = QStringLiteral("high");
  QTest::newRow("advanced values, acceleration never")
      << advanced << values
      << QVariantMap{{"guidance_scale", 3.5},  {"num_inference_steps", qint64(30)},
                     {"strength", 0.25},       {"quality", "high"},
                     {"background", "opaque"}, {"input_fidelity", "high"}};
  // The defaults in these descriptors, such as 7.5 for guidance and 28 steps, are not filled in
  // for the user. Without a value the key is absent, unlike resolution and prompt expansion, which
  // fall back on their defaults.
  QTest::newRow("advanced defined, no values") << advanced << GenerationInputs{} << QVariantMap{};
  QTest::newRow("values without descriptors") << none << values << QVariantMap{};

  // The seed follows the rules of parseInteger(): text that does not parse, overflows or has a
  // space is dropped without an error, and the remaining parameters are unaffected.
  QTest::newRow("seed without schema") << none << seeded("42") << QVariantMap{{"seed", qint64(42)}};
  QTest::newRow("seed with plus") << none << seeded("+42") << QVariantMap{{"seed", qint64(42)}};
  QTest::newRow("seed smallest") << none << seeded("-9223372036854775808")
                                 << QVariantMap{{"seed", kMin}};
  QTest::newRow("seed overflow") << none << seeded("9223372036854775808") << QVariantMap{};
  QTest::newRow("seed empty") << none << seeded("") << QVariantMap{};
  QTest::newRow("seed with space") << none << seeded(" 5") << QVariantMap{};
  QTest::newRow("seed decimal") << none << seeded("5.0") << QVariantMap{};

  AIModel::ModelParameters expansion;
  expansion.enablePromptExpansion = AIModel::BoolParameter{true, false};
  GenerationInputs turnedOff;
  // Three cases are told apart: no choice sends the default, which is true here, an explicit false
  // is sent as false, and without a descriptor even an explicit choice is dropped.
  turnedOff.enablePromptExpansion = false;
  QTest::newRow("prompt expansion from its default")
      << expansion << GenerationInputs{} << QVariantMap{{"enable_prompt_expansion", true}};
  QTest::newRow("prompt expansion turned off")
      << expansion << turnedOff << QVariantMap{{"enable_prompt_expansion", false}};
  QTest::newRow("prompt expansion not defined") << none << turnedOff << QVariantMap{};
}

void TestGenerationRun::parameters() {
  QFETCH(AIModel::ModelParameters, schema);
  QFETCH(GenerationInputs, inputs);
  QFETCH(QVariantMap, expected);
  AIModel model;
  model.id = QStringLiteral("m");
  model.parameters = schema;
  QString why;
  QVERIFY2(sameParameters(GenerationParameters::build(model, inputs), expected, &why),
           qPrintable(why));
  // The session form reads the same model and inputs.
  ModelSession session(model, SessionType::playground, true);
  // Replaces the inputs the session began with, so that both forms of build() work from exactly
  // the same values and must give the same map.
  session.setInputs(inputs);
  QVERIFY2(sameParameters(GenerationParameters::build(session), expected, &why), qPrintable(why));
}

// The message lists the missing fields in a fixed order, Prompt, Input Image, Aspect Ratio, Number
// of Images, whatever mix of them is missing. Columns that a row is not about hold values that
// pass.
void TestGenerationRun::validation_data() {
  QTest::addColumn<AIModel::ModelParameters>("schema");
  QTest::addColumn<QString>("prompt");
  QTest::addColumn<int>("images");
  QTest::addColumn<QString>("aspectRatio");
  QTest::addColumn<qint64>("variations");
  QTest::addColumn<QString>("missing");  // empty: the run starts

  AIModel::ModelParameters all;
  all.promptRequired = true;
  all.inputImagesRequired = true;
  all.aspectRatio = aspectParameter(true);
  all.numImages = AIModel::RangeParameter{2, 4, 2, true};
  // Each value fails its own rule: a prompt of one space is blank, there are no images, the ratio
  // is empty, and 1 variation is below the minimum of 2.
  QTest::newRow("all four, in order")
      << all << " " << 0 << "" << qint64(1)
      << "Please fill in: Prompt, Input Image, Aspect Ratio, Number of Images";

  AIModel::ModelParameters prompt;
  prompt.promptRequired = true;
  QTest::newRow("prompt of blanks and line breaks")
      << prompt << " \n\t \r\n"
      << 0 << "1:1" << qint64(1) << "Please fill in: Prompt";
  QTest::newRow("prompt given") << prompt << "a cat" << 0 << "1:1" << qint64(1) << "";

  AIModel::ModelParameters image;
  image.inputImagesRequired = true;
  QTest::newRow("input image missing")
      << image << "a cat" << 0 << "1:1" << qint64(1) << "Please fill in: Input Image";
  QTest::newRow("input image given") << image << "a cat" << 1 << "1:1" << qint64(1) << "";

  AIModel::ModelParameters two = image;
  two.promptRequired = true;
  QTest::newRow("two missing") << two << "" << 0 << "1:1" << qint64(1)
                               << "Please fill in: Prompt, Input Image";

  AIModel::ModelParameters count;
  count.numImages = AIModel::RangeParameter{2, 4, 2, true};
  QTest::newRow("fewer images than the minimum")
      << count << "a cat" << 0 << "1:1" << qint64(1) << "Please fill in: Number of Images";
  QTest::newRow("minimum met") << count << "a cat" << 0 << "1:1" << qint64(2) << "";
  AIModel::ModelParameters countOptional = count;
  // The minimum counts only when the parameter is required. The same 1 variation against a minimum
  // of 2 that was refused above now starts a run.
  countOptional.numImages->required = false;
  QTest::newRow("minimum of an optional count")
      << countOptional << "a cat" << 0 << "1:1" << qint64(1) << "";

  AIModel::ModelParameters ratio;
  ratio.aspectRatio = aspectParameter(true);
  QTest::newRow("required ratio empty")
      << ratio << "a cat" << 0 << "" << qint64(1) << "Please fill in: Aspect Ratio";
  ratio.aspectRatio->required = false;
  QTest::newRow("optional ratio empty") << ratio << "a cat" << 0 << "" << qint64(1) << "";

  // A flag set to false and one not set at all must behave alike, which this row and the next
  // compare. Neither defines a number of images, so 0 variations pass as well.
  AIModel::ModelParameters flagsFalse;
  flagsFalse.promptRequired = false;
  flagsFalse.inputImagesRequired = false;
  QTest::newRow("flags false, nothing given") << flagsFalse << "" << 0 << "" << qint64(0) << "";
  QTest::newRow("nothing declared, nothing given")
      << AIModel::ModelParameters{} << "" << 0 << "" << qint64(0) << "";
}

// Covers both outcomes of a row. A refused run must leave the session exactly as it was, and an
// accepted one must be under way as soon as generate() returns.
void TestGenerationRun::validation() {
  QFETCH(AIModel::ModelParameters, schema);
  QFETCH(QString, prompt);
  QFETCH(int, images);
  QFETCH(QString, aspectRatio);
  QFETCH(qint64, variations);
  QFETCH(QString, missing);
  GenerationFixture f;
  QVERIFY(f.setUp());
  AIModel model = textModel();
  model.parameters = schema;
  auto session = newSession(model);
  GenerationInputs inputs = session->inputs();
  inputs.prompt = prompt;
  // Round brackets select the constructor taking a count and a value: 0 gives an empty list, 1 a
  // list with one picture.
  inputs.inputImages = QList<InputImage>(images, picture());
  inputs.selectedAspectRatio = aspectRatio;
  inputs.variationCount = variations;
  session->setInputs(inputs);
  session->setGeneratedImages({exampleItem()});
  // An image and a cost of 77 are planted beforehand so that a refused run which clears or
  // recalculates anything is noticed.
  session->setLastGenerationCreditCost(77);

  Toasts toasts;
  GenerationRun run(f.env.context(), toasts.recorder());
  LogCapture log;
  run.generate(session.get());
  if (!missing.isEmpty()) {
    // Missing input is a hint and not an error, hence the false flag.
    QCOMPARE(toasts.shown, (QList<Toast>{{missing, false}}));
    // The start line is written before validation, and nothing may follow it: no id has been made
    // and no request prepared.
    QCOMPARE(log.lines(), QStringList{"🎨 Generate started!"});
    QVERIFY(!run.isRunning(session.get()));
    QVERIFY(!session->isGenerating());
    QCOMPARE(session->generatedImages(), QList<GeneratedImageItem>{exampleItem()});
    QCOMPARE(session->lastGenerationCreditCost(), std::optional<qint64>(77));
    QCOMPARE(session->inputs(), inputs);
    return;
  }
  // No events have been processed since generate(), so these checks show that the state changes
  // inside the call and the column is empty before any reply can come.
  QVERIFY(run.isRunning(session.get()));
  QVERIFY(session->isGenerating());
  QVERIFY(session->generatedImages().isEmpty());
  QVERIFY(toasts.shown.isEmpty());
  // For rows with a prompt the test asks only that the run ends and clears its flag. Whether it
  // produced images is left to the tests further down.
  QVERIFY(waitUntil([&] { return !run.isRunning(session.get()); }, 20000));
  QVERIFY(!session->isGenerating());
  if (prompt.isEmpty()) {
    // Validation passed; the service refuses an empty prompt itself.
    QCOMPARE(session->lastGenerationError(), std::optional<QString>("Please enter a prompt"));
    QCOMPARE(toasts.shown, (QList<Toast>{{"Please enter a prompt", true}}));
  }
}

// Validation ignores surrounding blanks only to decide whether there is a prompt. What is sent
// keeps them, so the stored text must match the typed one to the last line break.
void TestGenerationRun::promptAndParametersSentAsGiven() {
  GenerationFixture f;
  QVERIFY(f.setUp());
  auto session = newSession();
  session->setPrompt(QStringLiteral("  a red fox \n"));
  session->setSelectedAspectRatio(QStringLiteral("16:9"));
  session->setVariationCount(2);
  // Typed as text but expected in the document as the integer 7.
  session->setSeed(QStringLiteral("7"));
  Toasts toasts;
  GenerationRun run(f.env.context(), toasts.recorder());
  LogCapture log;
  QVERIFY(runToEnd(run, *session));
  const QString id = generationIdIn(log);
  QVERIFY(!id.isEmpty());
  const auto doc = f.env.backend().store().getDocument("users/" + f.uid + "/generations/" + id);
  QVERIFY(doc.exists);
  QCOMPARE(doc.data.value("prompt").toString(), QStringLiteral("  a red fox \n"));
  QCOMPARE(doc.data.value("status").toString(), QStringLiteral("completed"));
  QString why;
  // The comparison is made on what the backend stored, so the integers must have kept their type
  // on the whole way and not turned into doubles.
  QVERIFY2(sameParameters(
               doc.data.value("parameters").toMap(),
               {{"aspect_ratio", "16:9"}, {"num_images", qint64(2)}, {"seed", qint64(7)}}, &why),
           qPrintable(why));
}

void TestGenerationRun::successWithTwoImages() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  // With 2 images the estimate is 5 × 2 = 10, while the backend charges 2 × 2 = 4. The cost must
  // go from 10 to 4 during the run, and the balance from 100 to 96.
  auto session = newSession(textModel(5));  // the client's price differs from the backend's 2
  session->setPrompt(QStringLiteral("two lighthouses"));
  session->setVariationCount(2);
  session->setGeneratedImages({exampleItem()});
  Toasts toasts;
  GenerationRun run(f.env.context(), toasts.recorder());
  LogCapture log;
  run.generate(session.get());
  QVERIFY(session->isGenerating());
  QVERIFY(session->generatedImages().isEmpty());
  QCOMPARE(session->lastGenerationCreditCost(), std::optional<qint64>(10));  // the estimate
  QVERIFY(waitUntil([&] { return !run.isRunning(session.get()); }, 20000));

  QVERIFY2(!session->lastGenerationFailed(),
           qPrintable(session->lastGenerationError().value_or(QString())));
  QVERIFY(!session->isGenerating());
  const auto items = session->generatedImages();
  QCOMPARE(items.size(), 2);
  for (const GeneratedImageItem& item : items) {
    // A UUID written without braces has 32 digits and 4 hyphens. QUuid::fromString() also takes
    // the form in braces, 38 characters long, so the length is checked separately.
    QCOMPARE(item.id.size(), 36);
    QVERIFY(!QUuid::fromString(item.id).isNull());
    QVERIFY(!item.isExample());
    QVERIFY(!item.isLoading);
    // The optional is tested before it is dereferenced; a result that came without its picture
    // fails the check instead of crashing the test.
    QVERIFY(item.image && !item.image->isNull());
    QVERIFY(item.url && item.url->startsWith(QLatin1String("http://127.0.0.1:")));
    QVERIFY(item.imageData && !item.imageData->isEmpty());
  }
  QVERIFY(items[0].id != items[1].id);
  QCOMPARE(session->lastGenerationCreditCost(), std::optional<qint64>(4));  // as charged
  QCOMPARE(f.purchaseCredits(), qint64(96));
  QVERIFY(toasts.shown.isEmpty());
  // Each result's address, without the path that names the user and the generation.
  QCOMPARE(
      log.startingWith("🔗 Image URL: "),
      QStringList(2, "🔗 Image URL: " + platform::Browser::loggableAddress(QUrl(*items[0].url))));
  // Makes sure that the full address does hold the user's path. Without this, the comparison of
  // the logged addresses above would prove nothing about leaving it out.
  QVERIFY(items[0].url->contains("/users/"));
  QVERIFY(log.startingWith("🖼️ Image size: ").isEmpty());  // the service reports no sizes
  // Only the start of the line is compared, as the time depends on the machine. The test with two
  // sessions sets its own clock and checks the whole line.
  QCOMPARE(log.startingWith("🎉 Generated 2 images in ").size(), 1);
  QVERIFY(log.contains("💳 Actual credit cost: 4"));
}

void TestGenerationRun::partialFailureShowsTheRefund() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  // One image of three fails, so two remain and the backend's price for one, 2 credits, comes
  // back. The run still counts as successful, although its toast is shown as an error.
  f.provider->failImages = {1};
  auto session = newSession();
  session->setPrompt(QStringLiteral("three boats"));
  session->setVariationCount(3);
  Toasts toasts;
  GenerationRun run(f.env.context(), toasts.recorder());
  QVERIFY(runToEnd(run, *session));
  QVERIFY(!session->lastGenerationFailed());
  QCOMPARE(session->generatedImages().size(), 2);
  QCOMPARE(toasts.shown, (QList<Toast>{{"Some images failed. 2 credits refunded.", true}}));
}

// Each row pairs the provider's message with the text the user should read. The refund adds a
// suffix with the 2 credits that one image costs, whichever message it follows.
void TestGenerationRun::failures_data() {
  QTest::addColumn<QString>("prompt");
  QTest::addColumn<QString>("failWith");
  QTest::addColumn<bool>("refund");
  QTest::addColumn<QString>("description");
  // The capital letter matters: only a lower-case "network" in the final message is taken for
  // being offline, so this mapped text is shown as it is. The offline tests cover the other side.
  QTest::newRow("network, capitalised, not offline")
      << "a cat"
      << "Network unreachable" << false << "Network error. Please check your connection.";
  QTest::newRow("with the refund") << "a cat"
                                   << "Network unreachable" << true
                                   << "Network error. Please check your connection. (2 credits "
                                      "refunded)";
  QTest::newRow("safety") << "a cat"
                          << "flagged as nsfw" << true
                          << "Content blocked by safety filters (2 credits refunded)";
  QTest::newRow("empty prompt") << ""
                                << "" << false << "Please enter a prompt";
}

void TestGenerationRun::failures() {
  QFETCH(QString, prompt);
  QFETCH(QString, failWith);
  QFETCH(bool, refund);
  QFETCH(QString, description);
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  // The row with an empty prompt leaves the provider alone, because its error arises before the
  // provider would have any part in it.
  if (!failWith.isEmpty()) f.provider->failWith = failWith;
  f.provider->refundOnFailure = refund;
  auto session = newSession();
  // textModel() does not mark the prompt as required, so an empty one passes validation and
  // reaches the service, whose refusal then ends the run as a failure.
  session->setPrompt(prompt);
  // Copied before the run and compared after it: a failure must leave the prompt and the choices
  // in place.
  const GenerationInputs inputs = session->inputs();
  Toasts toasts;
  GenerationRun run(f.env.context(), toasts.recorder());
  LogCapture log;
  QVERIFY(runToEnd(run, *session));
  QVERIFY(!session->isGenerating());
  QVERIFY(session->lastGenerationFailed());
  QCOMPARE(session->lastGenerationError(), std::optional<QString>(description));
  QCOMPARE(toasts.shown, (QList<Toast>{{description, true}}));
  QVERIFY(log.contains("❌ Generation failed: " + description));
  QVERIFY(session->generatedImages().isEmpty());
  QCOMPARE(session->lastGenerationCreditCost(), std::optional<qint64>(2));  // still the estimate
  QCOMPARE(session->inputs(), inputs);
}

// Follows a generation that was paid for but whose images cannot be fetched, first through the
// run, then through the result column, then through the history until the images are there.
void TestGenerationRun::completedRunWhoseImagesCannotBeLoaded() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  // The backend completes and charges the generation, but its output answers 503 throughout
  // the run, as a server full of strangers' connections would.
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  storage->unavailableReads = 1000;
  auto session = newSession();
  session->setPrompt(QStringLiteral("a charged lighthouse"));
  Toasts toasts;
  GenerationRun run(f.env.context(), toasts.recorder());
  LogCapture log;
  QVERIFY(runToEnd(run, *session));
  // One image at the backend's price of 2 leaves 98 of 100. The charge stands, which is why the
  // messages below must not speak of a failed generation.
  QCOMPARE(f.purchaseCredits(), qint64(98));

  // The column and the toast say the images could not be loaded, never that it failed.
  const QString notLoaded = FalAIError::imagesNotLoaded().errorDescription();
  QVERIFY(!session->isGenerating());
  QCOMPARE(session->lastGenerationError(), std::optional<QString>(notLoaded));
  QCOMPARE(toasts.shown, (QList<Toast>{{notLoaded, true}}));
  QVERIFY(log.startingWith("❌ Generation failed").isEmpty());
  QVERIFY(log.contains("⚠️ Generation completed, its images could not be loaded"));
  // The column shares its failed state with real failures; the title alone tells the user that the
  // generation was completed.
  ResultPreviewView column({}, {});
  column.refresh(session.get());
  QCOMPARE(column.state(), ResultPreviewState::failed);
  QCOMPARE(column.failureTitle(), QStringLiteral("Generation completed"));

  // The generation stays in the history, completed. The history's own first load meets the
  // busy server too; opening the generation there loads it again, and brings its images once
  // the server answers.
  const QString id = generationIdIn(log);
  const auto doc = f.env.backend().store().getDocument("users/" + f.uid + "/generations/" + id);
  QCOMPARE(doc.data.value("status").toString(), QStringLiteral("completed"));
  QVERIFY(f.listenToHistory(1));
  auto& history = f.env.context().service<HistoryService>();
  // The list must not be empty when first() is called, so the history has to have listed the
  // generation by now. The item is copied, since the list may change while the test waits.
  const GenerationItem listed = history.generations().first();
  QCOMPARE(*listed.id, id);
  // The first load has to end without any image before the storage answers again. If the outage
  // were lifted earlier, that load could succeed by itself and loading on demand would not be
  // tested.
  QVERIFY(waitUntil([&] { return log.contains("✅ Cached 0 thumbnails + 0 full-res for: " + id); }));
  storage->unavailableReads = 0;
  bool loaded = false;
  history.loadImagesOnDemand(listed, [&] { loaded = true; });
  QVERIFY(waitUntil([&] { return loaded; }, 20000));
  QCOMPARE(history.loadedImages().value(id).size(), 1);
  // The empty thumbnail result was never taken for loaded: its card's pictures come too.
  QVERIFY(waitUntil([&] { return history.loadedThumbnails().value(id).size() == 1; }, 20000));
}

void TestGenerationRun::offline_data() {
  // Provider messages about an unsupported option pass the service's mapping unchanged.
  QTest::addColumn<QString>("failWith");
  // The match is case-sensitive. The last three rows repeat earlier phrases in different case and
  // must be passed on as ordinary provider errors.
  QTest::addColumn<bool>("offline");
  QTest::newRow("offline") << "offline mode is not supported" << true;
  QTest::newRow("Internet connection") << "Internet connection is not supported" << true;
  QTest::newRow("network") << "network access is not supported" << true;
  QTest::newRow("NSURLErrorDomain") << "NSURLErrorDomain is not supported" << true;
  QTest::newRow("Network, capitalised") << "Network access is not supported" << false;
  QTest::newRow("OFFLINE, capitalised") << "OFFLINE mode is not supported" << false;
  QTest::newRow("internet connection, lower case")
      << "internet connection is not supported" << false;
}

void TestGenerationRun::offline() {
  QFETCH(QString, failWith);
  QFETCH(bool, offline);
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  f.provider->failWith = failWith;
  // With a refund, the suffix about the credits would be added to the message, and the comparison
  // with the provider's text would no longer hold.
  f.provider->refundOnFailure = false;
  auto session = newSession();
  session->setPrompt(QStringLiteral("a cat"));
  Toasts toasts;
  GenerationRun run(f.env.context(), toasts.recorder());
  QVERIFY(runToEnd(run, *session));
  QVERIFY(session->lastGenerationFailed());
  // When offline, the session keeps a short text and the toast a longer one with advice. Any other
  // error gives both the same text.
  if (offline) {
    QCOMPARE(session->lastGenerationError(), std::optional<QString>("No internet connection"));
    QCOMPARE(toasts.shown,
             (QList<Toast>{{"No internet connection. Please check your network.", true}}));
  } else {
    QCOMPARE(session->lastGenerationError(), std::optional<QString>(failWith));
    QCOMPARE(toasts.shown, (QList<Toast>{{failWith, true}}));
  }
}

// Runs two sessions through one GenerationRun with overlapping times, so that any state the run
// failed to keep apart for each session would show in the times, the images or the running flags.
void TestGenerationRun::twoSessionsCountTheirOwnTime() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  // The callable only takes the order; the test ends each generation in its document, so the
  // two runs end in a known order.
  viewsfixture::CallableProbe probe;
  probe.install(f.env, "generateImage",
                [](backend::CallableCallback reply) { reply(QVariant(QVariantMap{}), {}); });
  // The backend gives out its storage by a general type; writing a file directly and asking for
  // its public address need the local class.
  auto* storage = dynamic_cast<localbackend::LocalObjectStorage*>(f.env.backend().storage());
  QVERIFY(storage);
  QByteArray png;
  QBuffer buffer(&png);
  QVERIFY(buffer.open(QIODevice::WriteOnly) && picture().save(&buffer, "PNG"));
  // A result that tests true means failure, here and for setDocument() below, hence the negation.
  QVERIFY(!storage->write("tests/out.png", png, "image/png"));
  // An address with user info and a query, which the log lines must not show.
  QUrl output(storage->publicUrl("tests/out.png"));
  output.setUserInfo(QStringLiteral("someone:secret"));
  output.setQuery(QStringLiteral("token=secret-token"));
  // The index follows the order of the orders received: 0 is the first session, 1 the second. If
  // that payload is missing or has no id, the result is false, so the caller's QVERIFY fails
  // instead of a document being written under an empty id.
  auto complete = [&](int call) {
    const QString id =
        probe.payloads.value(call).value_or(QVariantMap{}).value("generationId").toString();
    return !id.isEmpty() && !f.env.backend().store().setDocument(
                                "users/" + f.uid + "/generations/" + id,
                                {{"status", "completed"},
                                 {"outputImageUrls", QVariantList{output.toString()}},
                                 {"creditCost", 2}});
  };

  // Time moves only when the test assigns to this variable. The clock below refers to it, so it is
  // declared before the run and outlives it.
  qint64 nowMs = 0;
  Toasts toasts;
  GenerationRun run(f.env.context(), toasts.recorder());
  run.setElapsedClock([&] { return nowMs; });
  auto first = newSession();
  auto second = newSession();
  first->setPrompt(QStringLiteral("first"));
  second->setPrompt(QStringLiteral("second"));
  LogCapture log;
  run.generate(first.get());
  nowMs = 1000;
  run.generate(second.get());
  // Both orders must have arrived before complete() can look up their ids.
  QVERIFY(waitUntil([&] { return probe.payloads.size() == 2; }));
  nowMs = 2500;
  // At 2500 the first session, started at 0, has run for 2.5 s and the second, started at 1000,
  // for 1.5 s. The values have exact binary forms, so comparing doubles with == is sound here.
  QVERIFY(
      waitUntil([&] { return first->generationTime() == 2.5 && second->generationTime() == 1.5; }));

  QVERIFY(complete(0));
  QVERIFY(waitUntil([&] { return !run.isRunning(first.get()); }, 15000));
  QCOMPARE(first->generatedImages().size(), 1);
  QVERIFY(run.isRunning(second.get()));
  QVERIFY(second->isGenerating());
  // The end of the first run leaves the second one's clock going.
  nowMs = 4000;
  // 4000 − 1000 gives 3.0 s for the second session, while the first must stay at the 2.5 s at
  // which it ended.
  QVERIFY(waitUntil([&] { return second->generationTime() == 3.0; }));
  QCOMPARE(first->generationTime(), 2.5);

  QVERIFY(complete(1));
  QVERIFY(waitUntil([&] { return !run.isRunning(second.get()); }, 15000));
  QCOMPARE(second->generatedImages().size(), 1);
  QCOMPARE(second->generationTime(), 3.0);
  QCOMPARE(first->generationTime(), 2.5);
  QVERIFY(log.contains("🎉 Generated 1 images in 2.5s"));
  // A whole number of seconds is written without decimals, so 3.0 becomes 3s.
  QVERIFY(log.contains("🎉 Generated 1 images in 3s"));
  const QStringList urlLines = log.startingWith("🔗 Image URL: ");
  QCOMPARE(urlLines.size(), 2);
  for (const QString& line : urlLines) {
    // The expected line is built from the plain address, before the user info and the query were
    // added, so equality shows that neither of them changes what is logged.
    QCOMPARE(line, "🔗 Image URL: " + platform::Browser::loggableAddress(
                                         QUrl(storage->publicUrl("tests/out.png"))));
    QVERIFY(!line.contains(QLatin1String("/tests/")));
    QVERIFY(!line.contains(QLatin1String("secret")));
  }
  QVERIFY(toasts.shown.isEmpty());
}

void TestGenerationRun::sessionDestroyedMidRunGetsNothing() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  // The delay keeps the generation unfinished while the session is destroyed below.
  f.provider->renderDelayMs = 300;
  auto& history = HistoryService::shared();
  history.startListening(f.uid);
  Toasts toasts;
  GenerationRun run(f.env.context(), toasts.recorder());
  auto session = newSession();
  session->setPrompt(QStringLiteral("a closed tab"));
  run.generate(session.get());
  // Kept only as a key. After reset() the pointer no longer refers to an object, so isRunning()
  // may compare it but must not follow it.
  const ModelSession* gone = session.get();
  QVERIFY(run.isRunning(gone));
  session.reset();
  QVERIFY(!run.isRunning(gone));
  // Ending the session's part of the run must also remove the service's listener on the document;
  // otherwise updates would go on arriving for a session that no longer exists.
  QVERIFY(FalAIService::shared().activeListeners().isEmpty());

  // The backend still finishes the generation: it lands in the history.
  QVERIFY(waitUntil(
      [&] {
        // The size is tested first, so first() is not called while the list is still empty.
        return history.generations().size() == 1 &&
               history.generations().first().status == QLatin1String("completed");
      },
      20000));
  QCOMPARE(history.generations().first().prompt, QStringLiteral("a closed tab"));
  QVERIFY(toasts.shown.isEmpty());

  // The screen's run goes on serving other sessions.
  f.provider->renderDelayMs = 0;
  // The new session may be allocated at the address of the destroyed one. The run must have
  // dropped its old entry by then, or it could take this session for one already running.
  auto next = newSession();
  next->setPrompt(QStringLiteral("the next tab"));
  QVERIFY(runToEnd(run, *next));
  QCOMPARE(next->generatedImages().size(), 1);
}

void TestGenerationRun::screenGoneMidRunStillEndsTheSession() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  auto session = newSession();
  session->setPrompt(QStringLiteral("outlives the screen"));
  Toasts toasts;
  // Held by pointer so that the run can be destroyed while the session lives on, the reverse of
  // the test above.
  auto run = std::make_unique<GenerationRun>(f.env.context(), toasts.recorder());
  // A partial failure is chosen because it normally ends in a toast about the refund. With a plain
  // success, the empty list of toasts at the end would show nothing.
  f.provider->failImages = {1};
  session->setVariationCount(2);
  run->generate(session.get());
  run.reset();
  QVERIFY(waitUntil([&] { return !session->isGenerating(); }, 20000));
  // Two were ordered and one failed; the remaining image still reaches the session although the
  // object that started the run is gone.
  QCOMPARE(session->generatedImages().size(), 1);
  QVERIFY(toasts.shown.isEmpty());  // the screen that would show it is gone
}

void TestGenerationRun::runDropsTheExampleLoadInFlight() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  auto session = newSession();
  session->setPrompt(QStringLiteral("my own"));
  // The token names this one load. Starting a run makes it out of date, so a late arrival can be
  // recognised and refused.
  const quint64 token = session->beginExampleLoad();
  QVERIFY(session->isLoadingExample());
  session->setGeneratedImages({exampleItem()});
  Toasts toasts;
  GenerationRun run(f.env.context(), toasts.recorder());
  run.generate(session.get());
  QVERIFY(!session->isLoadingExample());
  QVERIFY(session->generatedImages().isEmpty());

  // The example arrives while the run is still going: it is dropped.
  QVERIFY(!session->isExampleLoadCurrent(token));
  // Delivers both an input picture and a result under the outdated token. Neither may be stored,
  // as they would overwrite what the user entered or appear among the results of the run.
  session->finishExampleLoad(token, session->model(), {picture()}, {exampleItem()});
  QVERIFY(session->generatedImages().isEmpty());
  QVERIFY(session->inputImages().isEmpty());
  QVERIFY(waitUntil([&] { return !run.isRunning(session.get()); }, 20000));
  QCOMPARE(session->generatedImages().size(), 1);
  QVERIFY(!session->generatedImages().first().isExample());
}

void TestGenerationRun::clearDuringARunKeepsItsResults() {
  GenerationFixture f;
  QVERIFY(f.setUp(100));
  auto session = newSession();
  session->setPrompt(QStringLiteral("cleared while running"));
  session->setVariationCount(2);
  Toasts toasts;
  GenerationRun run(f.env.context(), toasts.recorder());
  run.generate(session.get());
  // Clearing empties the form but does not cancel the run: the order had already been given, so
  // its images and its cost of 2 × 2 = 4 must still arrive in the session.
  session->clearSession();
  QVERIFY(session->isGenerating());
  QVERIFY(session->inputs().prompt.isEmpty());
  QVERIFY(waitUntil([&] { return !run.isRunning(session.get()); }, 20000));
  QVERIFY(!session->isGenerating());
  QCOMPARE(session->generatedImages().size(), 2);
  QCOMPARE(session->lastGenerationCreditCost(), std::optional<qint64>(4));
}

// Checks that a new result appears beside a long history without the thumbnails already in memory
// being read from disk again. File dates serve as the witness: they are set back two days and must
// still be old at the end.
void TestGenerationRun::resultsArriveWhileTheHistoryIsLarge() {
  GenerationFixture f;
  QVERIFY(f.setUp(1000));
  auto& history = HistoryService::shared();
  // Leftover files of an earlier test could match the name pattern used below, so the folder is
  // emptied first.
  history.diskCache().clearDisk();
  // 200 generations of four in the history, their thumbnails of 1000 pixels on disk.
  QList<QImage> thumbnails;
  for (int k = 0; k < 4; ++k) {
    QImage thumbnail(1000, 562, QImage::Format_RGB32);
    // Four hues, 0, 70, 140 and 210 degrees, give four different pictures.
    thumbnail.fill(QColor::fromHsv(k * 70, 140, 200));
    thumbnails << thumbnail;
  }
  // The reserved domain .invalid does not resolve, so the thumbnails can come only from the files
  // written to disk.
  const QVariantList outputs(4, QStringLiteral("https://example.invalid/out.png"));
  QVERIFY(f.writeHistoryWithThumbnails(200, outputs, thumbnails));
  history.startListening(f.uid);
  // Of the 200 generations just one page is listed. Waiting for the running loads to reach 0
  // matters as well: a load still at work could renew a file's date after it was set back.
  QVERIFY(waitUntil(
      [&] {
        return history.generations().size() == HistoryService::kPageSize &&
               history.loadedThumbnails().size() == HistoryService::kPageSize &&
               history.runningLoads() == 0;
      },
      20000));
  // What memory holds now is never read from disk again: a read would date its files now.
  const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-2);
  const QDir folder(history.diskCache().folder());
  const QStringList files = folder.entryList({"h*_thumb*"}, QDir::Files);
  for (const QString& name : files) {
    QFile file(folder.filePath(name));
    // QFile can set a file's times only while the file is open, and changing them needs write
    // access.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
  }

  auto session = newSession();
  session->setVariationCount(4);
  session->setPrompt(QStringLiteral("four lighthouses"));
  Toasts toasts;
  GenerationRun run(f.env.context(), toasts.recorder());
  QVERIFY(runToEnd(run, *session));
  QVERIFY2(!session->lastGenerationFailed(),
           qPrintable(session->lastGenerationError().value_or(QString())));
  const auto items = session->generatedImages();
  QCOMPARE(items.size(), 4);
  for (const GeneratedImageItem& item : items) QVERIFY(item.image && !item.image->isNull());
  // The history lists it first, with its thumbnails, and the rest stay as they were.
  QVERIFY(waitUntil([&] {
    // The new generation has to come first in the list with all 4 thumbnails. The loads must have
    // ended too, so that any unwanted read has left its mark before the dates are checked.
    return history.loadedThumbnails().value(*history.generations().first().id).size() == 4 &&
           history.runningLoads() == 0;
  }));
  // A file that was read again would carry the present time, two days after the date set. The 60
  // seconds leave room for file systems that store times coarsely.
  for (const QString& name : files)
    QVERIFY2(QFileInfo(folder.filePath(name)).lastModified() < old.addSecs(60), qPrintable(name));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the code moc
// generates for it has to be included here, after the class.
QTEST_MAIN(TestGenerationRun)
#include "tst_generationrun.moc"
