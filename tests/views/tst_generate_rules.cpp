/*
 * Checks the rules behind the generate screen against tables of inputs and expected results:
 * credit estimates, option texts, the image count label, slider positions, picker filters, badges
 * and columns, and haptic ticks. QtTest calls each test function once per row of the function of
 * the same name ending in _data, and QFETCH reads the columns by name. Small builders at the top
 * make models, options and inputs with just the fields a rule looks at. Most rules are called
 * directly with values; the estimates and the picker selection go through a real ModelSession. The
 * haptic test uses the settings service of the one environment that all rows share, so it resets
 * what it changes.
 */
#include <QImage>
#include <QLocale>
#include <QTest>
#include <cmath>
#include <limits>

#include "platform/Haptics.h"
#include "platform/Log.h"
#include "services/SettingsManager.h"
#include "support/TestEnvironment.h"
#include "views/generate/CreditEstimate.h"
#include "views/generate/GenerateButtonView.h"
#include "views/generate/HapticFeedback.h"
#include "views/generate/InputImageCountLabel.h"
#include "views/generate/ModelPickerRules.h"
#include "views/generate/OptionTexts.h"
#include "views/generate/SliderMapping.h"
#include "workspace/ModelSession.h"

using AspectOptions = QList<AIModel::AspectRatioOption>;
using Subtype = ModelPickerRules::ImageSubtype;
using generatecolors::SystemColor;
// Lets addColumn and QFETCH carry these types through Qt's meta-type system. The macro has to
// stand outside any namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(AIModel::ResolutionParameter)
Q_DECLARE_METATYPE(AIModel::QualityParameter)
Q_DECLARE_METATYPE(AIModel::EnumParameter)
Q_DECLARE_METATYPE(AIModel::ModelParameters)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(Subtype)
Q_DECLARE_METATYPE(SystemColor)

namespace {

// The ends of the credit range. Estimates that would leave it are expected to stop here instead of
// wrapping round.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// An i2i of nullopt means the model has no separate image-to-image price, which is different from
// a price of 0.
AIModel pricedModel(const QString& id, qint64 credits, std::optional<qint64> i2i = std::nullopt) {
  AIModel m;
  m.id = id;
  m.name = id;
  m.credits = credits;
  m.i2iCredits = i2i;
  return m;
}

// Takes the credits before the label because most rows need only a price, but fills the option in
// its member order: value, label, credits. Without credits the option is unpriced, a case that the
// estimate rows treat apart from a missing option.
template <typename Option>
Option option(const QString& value, std::optional<qint64> credits = std::nullopt,
              std::optional<QString> label = std::nullopt) {
  return Option{value, label, credits};
}
AIModel::AspectRatioOption aspect(const QString& value, std::optional<qint64> credits = {},
                                  std::optional<QString> label = {}) {
  return option<AIModel::AspectRatioOption>(value, credits, std::move(label));
}
AIModel::ResolutionOption resolution(const QString& value, std::optional<qint64> credits = {},
                                     std::optional<QString> label = {}) {
  return option<AIModel::ResolutionOption>(value, credits, std::move(label));
}
AIModel::QualityOption quality(const QString& value, std::optional<qint64> credits = {},
                               std::optional<QString> label = {}) {
  return option<AIModel::QualityOption>(value, credits, std::move(label));
}

// Builds the inputs of one run. A nullopt resolution or quality means the user picked none. The
// images are identical 4x4 red squares, since the estimate rows depend only on whether there are
// any.
GenerationInputs inputsWith(qint64 count, const QString& aspectRatio,
                            std::optional<QString> selectedResolution = std::nullopt,
                            std::optional<QString> selectedQuality = std::nullopt, int images = 0) {
  GenerationInputs in;
  in.variationCount = count;
  in.selectedAspectRatio = aspectRatio;
  in.selectedResolution = std::move(selectedResolution);
  in.selectedQuality = std::move(selectedQuality);
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(Qt::red);
  for (int i = 0; i < images; ++i) in.inputImages.append(image);
  return in;
}

// The price of 1 is filler; the picker tests look at id, category and types.
AIModel catalogModel(const QString& id, const QString& category, QStringList types) {
  AIModel m = pricedModel(id, 1);
  m.category = category;
  m.type = std::move(types);
  return m;
}

}  // namespace

class TestGenerateRules : public QObject {
  Q_OBJECT
 private slots:
  // If this fails, QtTest runs none of the test functions, so no later test meets an environment
  // that is not ready.
  void initTestCase() { QVERIFY2(m_env.isReady(), qPrintable(m_env.errorText())); }

  // Both rules of the estimate, read through real sessions.
  void estimate_data() {
    QTest::addColumn<AIModel>("model");
    QTest::addColumn<GenerationInputs>("inputs");
    // The run column is checked against estimateCreditCost and the button column against
    // estimatedCost. The two rules agree in most rows and part where a resolution gives no price
    // or the aspect ratio is empty.
    QTest::addColumn<qint64>("run");
    QTest::addColumn<qint64>("button");

    QTest::newRow("base price, no input images")
        << pricedModel("m", 2, 3) << inputsWith(1, "1:1") << qint64(2) << qint64(2);
    // The image-to-image price replaces the base price and is multiplied by the count: 3 x 2 = 6.
    QTest::newRow("image-to-image price with an input image")
        << pricedModel("m", 2, 3) << inputsWith(2, "1:1", {}, {}, 1) << qint64(6) << qint64(6);
    // Two input images do not double the price; the count of variations is the only multiplier.
    QTest::newRow("no image-to-image price: base price with inputs")
        << pricedModel("m", 2) << inputsWith(1, "1:1", {}, {}, 2) << qint64(2) << qint64(2);

    // Base price 2, with 1K unpriced and 2K listed twice at 4 and 8. The rows that expect 4 for 2K
    // also fix that the first matching option wins. The aspect ratio with the empty value and
    // price 9 is there for the empty selection below.
    AIModel sized = pricedModel("m", 2);
    sized.parameters.resolution = AIModel::ResolutionParameter{
        {resolution("1K"), resolution("2K", 4), resolution("2K", 8)}, std::nullopt, false};
    sized.parameters.aspectRatio =
        AIModel::AspectRatioParameter{{aspect("16:9", 6), aspect("", 9)}, std::nullopt, false};
    QTest::newRow("priced resolution wins over the aspect ratio")
        << sized << inputsWith(1, "16:9", "2K") << qint64(4) << qint64(4);
    // For the run, a matched option without a price still ends the size step: 2 x 3 = 6. The
    // button goes on to the aspect ratio: 6 x 3 = 18.
    QTest::newRow("unpriced resolution: the run keeps the base, the button the aspect ratio")
        << sized << inputsWith(3, "16:9", "1K") << qint64(6) << qint64(18);
    // The run does not fall back to 16:9 once a resolution is selected, even an unknown one, and
    // stays at 2. The button falls back and shows 6.
    QTest::newRow("resolution matching no option ends the run's size step")
        << sized << inputsWith(1, "16:9", "8K") << qint64(2) << qint64(6);
    QTest::newRow("no resolution selected: the aspect ratio's price")
        << sized << inputsWith(1, "16:9") << qint64(6) << qint64(6);
    // The run treats an empty aspect ratio as nothing selected and keeps 2, while the button
    // compares it like any other value and finds the option priced 9.
    QTest::newRow("empty aspect ratio: only the button matches the empty value")
        << sized << inputsWith(1, "") << qint64(2) << qint64(9);
    QTest::newRow("aspect ratio matching no option leaves the base")
        << sized << inputsWith(1, "4:3") << qint64(2) << qint64(2);

    // Has no resolution parameter at all, so a resolution left in the inputs must not block the
    // aspect ratio's price of 5, for the run as well.
    AIModel aspectOnly = pricedModel("m", 2);
    aspectOnly.parameters.aspectRatio =
        AIModel::AspectRatioParameter{{aspect("16:9", 5)}, std::nullopt, false};
    QTest::newRow("resolution selected on a model without the parameter")
        << aspectOnly << inputsWith(1, "16:9", "2K") << qint64(5) << qint64(5);
    QTest::newRow("four images at 7")
        << pricedModel("m", 7) << inputsWith(4, "1:1") << qint64(28) << qint64(28);
    // A count of 0 costs nothing; it is not raised to one image.
    QTest::newRow("no images asked")
        << pricedModel("m", 7) << inputsWith(0, "1:1") << qint64(0) << qint64(0);

    // The surcharge is half the quality price on top. It needs this exact id, a priced quality and
    // an aspect ratio other than 1024x1024; the rows below take these conditions away one at a
    // time.
    AIModel gpt = pricedModel("gpt-image-1-5", 2);
    gpt.parameters.quality = AIModel::QualityParameter{
        {quality("low", 3), quality("medium", 5), quality("high", 8), quality("auto")},
        std::nullopt,
        false};
    gpt.parameters.resolution =
        AIModel::ResolutionParameter{{resolution("1K", 4)}, std::nullopt, false};
    // 8 x 1.5 = 12.
    QTest::newRow("surcharge outside the square size")
        << gpt << inputsWith(1, "1536x1024", {}, "high") << qint64(12) << qint64(12);
    QTest::newRow("no surcharge at 1024x1024")
        << gpt << inputsWith(1, "1024x1024", {}, "high") << qint64(8) << qint64(8);
    // 5 x 1.5 = 7.5, cut to 7 and not rounded to 8.
    QTest::newRow("surcharge truncates 7.5")
        << gpt << inputsWith(1, "1536x1024", {}, "medium") << qint64(7) << qint64(7);
    // The cut comes before the count: 3 x 1.5 = 4.5 becomes 4, then 4 x 2 = 8. Cutting only at the
    // end would give 9.
    QTest::newRow("surcharge truncates 4.5")
        << gpt << inputsWith(2, "1536x1024", {}, "low") << qint64(8) << qint64(8);
    // The prices are not added: 8 from the quality stands in place of 4 from the resolution.
    QTest::newRow("quality replaces the resolution price")
        << gpt << inputsWith(1, "1024x1024", "1K", "high") << qint64(8) << qint64(8);
    // Without a quality price there is no surcharge either, although the size is not square: the
    // result is 4, not 6.
    QTest::newRow("unpriced quality keeps the resolution price")
        << gpt << inputsWith(1, "1536x1024", "1K", "auto") << qint64(4) << qint64(4);
    // Differs from the model above only by a dot in the id, which shows that the id is compared
    // whole.
    AIModel nearly = gpt;
    nearly.id = "gpt-image-1.5";
    QTest::newRow("another id never gets the surcharge")
        << nearly << inputsWith(1, "1536x1024", {}, "high") << qint64(8) << qint64(8);
    // An ordinary id, to show that quality replacing resolution is not special to the surcharged
    // model: 10, not 14.
    AIModel plain = gpt;
    plain.id = "other";
    plain.parameters.quality->options = {quality("high", 10)};
    QTest::newRow("quality 10 over resolution 4")
        << plain << inputsWith(1, "1:1", "1K", "high") << qint64(10) << qint64(10);

    // Catalog prices far beyond any real one stop at the limits.
    QTest::newRow("product above the range")
        << pricedModel("m", kMax) << inputsWith(2, "1:1") << kMax << kMax;
    // Doubling the smallest value must stay at the lower limit and not wrap to 0.
    QTest::newRow("product below the range")
        << pricedModel("m", kMin) << inputsWith(2, "1:1") << kMin << kMin;
    // The signs differ, so the overflow goes downwards and the lower limit is the right stop.
    QTest::newRow("negative price times a huge count")
        << pricedModel("m", -5) << inputsWith(kMax, "1:1") << kMin << kMin;
    // Prices at which the surcharge itself, before any count, would leave the range or come near
    // its end.
    AIModel hugeQuality = gpt;
    hugeQuality.parameters.quality->options = {quality("high", kMax), quality("low", kMin),
                                               quality("big", qint64(1) << 62)};
    QTest::newRow("surcharge above the range")
        << hugeQuality << inputsWith(1, "1536x1024", {}, "high") << kMax << kMax;
    QTest::newRow("surcharge below the range")
        << hugeQuality << inputsWith(1, "1536x1024", {}, "low") << kMin << kMin;
    // 2^62 x 1.5 = 6917529027641081856 still fits in 64 bits, but multiplying by 3 before halving
    // would not. The result must neither overflow on the way nor stop at the limit early.
    QTest::newRow("surcharge near the range stays exact")
        << hugeQuality << inputsWith(1, "1536x1024", {}, "big") << qint64(6917529027641081856)
        << qint64(6917529027641081856);
  }

  void estimate() {
    QFETCH(AIModel, model);
    QFETCH(GenerationInputs, inputs);
    QFETCH(qint64, run);
    QFETCH(qint64, button);
    ModelSession session(model, SessionType::playground, true);
    // The inputs pass through the session, so the estimates read what the session holds and not
    // the row itself.
    session.setInputs(inputs);
    QCOMPARE(CreditEstimate::estimateCreditCost(session), run);
    QCOMPARE(CreditEstimate::estimatedCost(session), button);
    // The button view must give the same figure as the shared rule it shows.
    QCOMPARE(GenerateButtonView::estimatedCost(session), button);
  }

  void capitalized_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("words") << "hello world"
                           << "Hello World";
    // Letters after the first of each word are lowered, so a value in capitals does not stay in
    // capitals.
    QTest::newRow("upper case lowered") << "HIGH quality"
                                        << "High Quality";
    // Tabs, line ends and runs of spaces all start a new word and come through unchanged; they are
    // not folded into one space.
    QTest::newRow("tabs and line ends kept") << "one\ttwo\nthree  four"
                                             << "One\tTwo\nThree  Four";
    QTest::newRow("hyphen is no separator") << "x-large"
                                            << "X-large";
    // The first letter is outside ASCII, so the change of case has to work on Unicode text.
    QTest::newRow("accented") << "élan vital"
                              << "Élan Vital";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("leading space") << " auto"
                                   << " Auto";
  }

  void capitalized() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(OptionTexts::capitalized(text), expected);
  }

  // The aspect-ratio trigger and the value a chosen menu text stores.
  void aspectRatioTexts_data() {
    QTest::addColumn<AspectOptions>("options");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("trigger");
    // The selected value gives the trigger text; chosen is a text picked from the menu, and stored
    // is the value it turns into. The two directions are checked independently.
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("stored");
    // Holds the label "Wide" twice and the value 1:1 twice, so the rows can show which of two
    // matches counts.
    const AspectOptions options{aspect("16:9", {}, "Wide"), aspect("1:1"),
                                aspect("4:3", {}, "Wide"), aspect("1:1", {}, "Square")};
    QTest::newRow("labelled option") << options << "16:9"
                                     << "Wide"
                                     << "Wide"
                                     << "16:9";
    // The later 1:1 option has the label "Square", but the first 1:1 has none, so the trigger
    // shows the plain value.
    QTest::newRow("unlabelled option by its value") << options << "1:1"
                                                    << "1:1"
                                                    << "1:1"
                                                    << "1:1";
    // Labels do not lead back uniquely: 4:3 is shown as "Wide", and choosing "Wide" stores 16:9.
    QTest::newRow("duplicate labels: the first option") << options << "4:3"
                                                        << "Wide"
                                                        << "Wide"
                                                        << "16:9";
    // A text that matches no option is stored as it is. The resolution rule further down refuses
    // such a text instead.
    QTest::newRow("unknown value shown raw, stored as chosen") << options << "21:9"
                                                               << "21:9"
                                                               << "21:9"
                                                               << "21:9";
    QTest::newRow("Custom") << options << "Custom"
                            << "Custom"
                            << "Custom"
                            << "Custom";
    // With an empty list there is nothing to translate, so both directions return their input.
    QTest::newRow("no options") << AspectOptions{} << "1:1"
                                << "1:1"
                                << "Square"
                                << "Square";
  }

  void aspectRatioTexts() {
    QFETCH(AspectOptions, options);
    QFETCH(QString, selected);
    QFETCH(QString, trigger);
    QFETCH(QString, chosen);
    QFETCH(QString, stored);
    QCOMPARE(OptionTexts::aspectRatioDisplayLabel(selected, options), trigger);
    QCOMPARE(OptionTexts::aspectRatioSelection(chosen, options), stored);
  }

  void aspectRatioEntries_data() {
    QTest::addColumn<AIModel::ModelParameters>("parameters");
    QTest::addColumn<QStringList>("entries");
    // One object is changed from row to row. Each << stores a copy, so a later change does not
    // reach the rows already added.
    AIModel::ModelParameters p;
    QTest::newRow("no descriptor") << p << QStringList{};
    p.supportsCustomAspectRatio = true;
    // The custom size alone is enough for an entry; it does not need a list of aspect ratios.
    QTest::newRow("no descriptor, custom size") << p << QStringList{"Custom"};
    p.aspectRatio = AIModel::AspectRatioParameter{
        {aspect("16:9", {}, "Wide"), aspect("1:1")}, std::nullopt, false};
    // "Custom" comes after the declared options, which keep their order and appear by label or,
    // without one, by value.
    QTest::newRow("options then Custom") << p << QStringList{"Wide", "1:1", "Custom"};
    p.supportsCustomAspectRatio = false;
    QTest::newRow("custom size off") << p << QStringList{"Wide", "1:1"};
  }

  void aspectRatioEntries() {
    QFETCH(AIModel::ModelParameters, parameters);
    QFETCH(QStringList, entries);
    QCOMPARE(OptionTexts::aspectRatioEntries(parameters), entries);
  }

  void resolutionTexts_data() {
    QTest::addColumn<AIModel::ResolutionParameter>("descriptor");
    QTest::addColumn<std::optional<QString>>("selected");
    // The current column is the value in force, the trigger column is the text shown for it. The
    // value is taken from the selection, then the default, then the first option, then 1K.
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QStringList>("entries");
    // The default 2K is neither the first option nor labelled, so a row that uses it cannot be
    // mistaken for one that falls to the first option.
    const AIModel::ResolutionParameter full{
        {resolution("1K", {}, "Standard"), resolution("2K"), resolution("4K", {}, "Standard")},
        QString("2K"),
        false};
    // Entries are not made unique: 1K and 4K both appear as "Standard".
    const QStringList fullEntries{"Standard", "2K", "Standard"};
    QTest::newRow("selection by its label") << full << std::optional<QString>("1K") << "1K"
                                            << "Standard" << fullEntries;
    QTest::newRow("no selection: the default, unlabelled")
        << full << std::optional<QString>() << "2K"
        << "2K" << fullEntries;
    // A selection the model does not list still wins over the default and is shown as it stands.
    QTest::newRow("unknown selection shown raw") << full << std::optional<QString>("8K") << "8K"
                                                 << "8K" << fullEntries;
    // Without the default the first option, 1K, takes over, and its label becomes the trigger
    // text.
    AIModel::ResolutionParameter noDefault = full;
    noDefault.defaultValue.reset();
    QTest::newRow("no default: the first option") << noDefault << std::optional<QString>() << "1K"
                                                  << "Standard" << fullEntries;
    // With neither options nor default the value is a fixed 1K, while the menu stays empty.
    QTest::newRow("nothing at all: 1K")
        << AIModel::ResolutionParameter{} << std::optional<QString>() << "1K"
        << "1K" << QStringList{};
  }

  void resolutionTexts() {
    QFETCH(AIModel::ResolutionParameter, descriptor);
    QFETCH(std::optional<QString>, selected);
    QFETCH(QString, current);
    QFETCH(QString, trigger);
    QFETCH(QStringList, entries);
    QCOMPARE(OptionTexts::resolutionCurrentValue(descriptor, selected), current);
    QCOMPARE(OptionTexts::resolutionTriggerText(descriptor, selected), trigger);
    QCOMPARE(OptionTexts::resolutionEntries(descriptor), entries);
  }

  void resolutionSelection_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<std::optional<QString>>("stored");
    // Both 1K and 4K are labelled "Standard"; the first one is stored.
    QTest::newRow("label") << "Standard" << std::optional<QString>("1K");
    QTest::newRow("value of an unlabelled option") << "2K" << std::optional<QString>("2K");
    // The 4K option appears in the menu as "Standard", so its bare value cannot be a chosen text
    // and gives nullopt.
    QTest::newRow("a value hidden behind a label is no entry") << "4K" << std::optional<QString>();
    // The nullopt tells the caller that there is nothing to store.
    QTest::newRow("unknown text changes nothing") << "8K" << std::optional<QString>();
  }

  void resolutionSelection() {
    QFETCH(QString, chosen);
    QFETCH(std::optional<QString>, stored);
    const AIModel::ResolutionParameter d{
        {resolution("1K", {}, "Standard"), resolution("2K"), resolution("4K", {}, "Standard")},
        std::nullopt,
        false};
    QCOMPARE(OptionTexts::resolutionSelection(chosen, d), stored);
  }

  void qualityTexts_data() {
    QTest::addColumn<AIModel::QualityParameter>("descriptor");
    QTest::addColumn<std::optional<QString>>("selected");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QStringList>("items");
    // Covers the three shapes of an item: price without label, price with label, and neither.
    const AIModel::QualityParameter d{
        {quality("medium", 4), quality("hd", 1, "HD Quality"), quality("low")},
        QString("hd"),
        false};
    // The price follows without a space and the word stays plural even for 1. An unpriced option
    // gets no bracket.
    const QStringList items{"Medium(4 credits)", "HD Quality(1 credits)", "Low"};
    QTest::newRow("unlabelled selection capitalised")
        << d << std::optional<QString>("medium") << "Medium" << items;
    // The default is looked up among the options, so its label "HD Quality" is shown and not a
    // capitalised "Hd".
    QTest::newRow("no selection: the default's label")
        << d << std::optional<QString>() << "HD Quality" << items;
    QTest::newRow("unknown selection capitalised")
        << d << std::optional<QString>("ultra high") << "Ultra High" << items;
    // With no selection and no default the text is a fixed "High", although the options here hold
    // no such value.
    AIModel::QualityParameter noDefault = d;
    noDefault.defaultValue.reset();
    QTest::newRow("neither selection nor default: High")
        << noDefault << std::optional<QString>() << "High" << items;
  }

  void qualityTexts() {
    QFETCH(AIModel::QualityParameter, descriptor);
    QFETCH(std::optional<QString>, selected);
    QFETCH(QString, trigger);
    QFETCH(QStringList, items);
    QCOMPARE(OptionTexts::qualityChoiceText(descriptor, selected), trigger);
    QStringList shown;
    // The menu texts do not depend on the selection, so the same list is expected in every row.
    for (const auto& o : descriptor.options) shown.append(OptionTexts::qualityItemText(o));
    QCOMPARE(shown, items);
  }

  void enumTexts_data() {
    QTest::addColumn<AIModel::EnumParameter>("descriptor");
    QTest::addColumn<std::optional<QString>>("selected");
    // The two choice texts follow the same path and differ only in the last fallback, "Auto" for
    // the background and "High" for the fidelity.
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("fidelity");
    const QStringList options{"transparent", "opaque"};
    QTest::newRow("selection") << AIModel::EnumParameter{options, QString("opaque"), false}
                               << std::optional<QString>("transparent") << "Transparent"
                               << "Transparent";
    QTest::newRow("default") << AIModel::EnumParameter{options, QString("opaque"), false}
                             << std::optional<QString>() << "Opaque"
                             << "Opaque";
    QTest::newRow("fallbacks, whatever the options")
        << AIModel::EnumParameter{options, std::nullopt, false} << std::optional<QString>()
        << "Auto"
        << "High";
    // A selection is not checked against the options, only capitalised: "LOW" becomes "Low".
    QTest::newRow("value outside the options")
        << AIModel::EnumParameter{options, std::nullopt, false} << std::optional<QString>("LOW")
        << "Low"
        << "Low";
  }

  void enumTexts() {
    QFETCH(AIModel::EnumParameter, descriptor);
    QFETCH(std::optional<QString>, selected);
    QFETCH(QString, background);
    QFETCH(QString, fidelity);
    QCOMPARE(OptionTexts::backgroundChoiceText(descriptor, selected), background);
    QCOMPARE(OptionTexts::inputFidelityChoiceText(descriptor, selected), fidelity);
    // Takes the first option, so every row needs a list that is not empty.
    QCOMPARE(OptionTexts::enumItemText(descriptor.options.first()),
             OptionTexts::capitalized(descriptor.options.first()));
  }

  void inputImageCountLabel_data() {
    QTest::addColumn<std::optional<qint64>>("maxImages");
    QTest::addColumn<std::optional<qint64>>("minImages");
    QTest::addColumn<std::optional<QString>>("label");
    using N = std::optional<qint64>;
    using T = std::optional<QString>;
    // The label hangs on the maximum: without one, a minimum of 2 is not shown either.
    QTest::newRow("no maximum") << N() << N(2) << T();
    // A maximum of 0 gives no label, not "(0 images)".
    QTest::newRow("maximum 0") << N(0) << N() << T();
    QTest::newRow("maximum 1") << N(1) << N() << T("(1 image)");
    // A missing minimum counts as 1.
    QTest::newRow("maximum 4") << N(4) << N() << T("(1-4 images)");
    QTest::newRow("minimum 2") << N(4) << N(2) << T("(2-4 images)");
    // Equal bounds collapse into a single number instead of "(4-4 images)".
    QTest::newRow("minimum equals maximum") << N(4) << N(4) << T("(4 images)");
    // A declared 0 is kept and is not taken for a missing minimum.
    QTest::newRow("minimum 0") << N(4) << N(0) << T("(0-4 images)");
    QTest::newRow("three of three") << N(3) << N(3) << T("(3 images)");
  }

  void inputImageCountLabel() {
    QFETCH(std::optional<qint64>, maxImages);
    QFETCH(std::optional<qint64>, minImages);
    QFETCH(std::optional<QString>, label);
    AIModel::ModelParameters p;
    p.maxImages = maxImages;
    p.minImages = minImages;
    QCOMPARE(InputImageCountLabel::text(p), label);
  }

  void sliderMapping_data() {
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("step");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<int>("lastPosition");
    QTest::addColumn<double>("value");   // placed on the slider
    QTest::addColumn<int>("position");   // where it rests
    QTest::addColumn<double>("stored");  // what that position stores
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // The span of 19 in steps of 0.5 gives 38 as the last position. The value 7.3 lies 12.6 steps
    // in, is rounded to 13 and reads back as 1 + 13 x 0.5 = 7.5.
    QTest::newRow("guidance, nearest step") << 1.0 << 20.0 << 0.5 << true << 38 << 7.3 << 13 << 7.5;
    QTest::newRow("strength in hundredths")
        << 0.0 << 1.0 << 0.01 << true << 100 << 0.3 << 30 << 0.3;
    // These decimals have no exact binary form, and the rounding error must not cost the last of
    // the 8 steps.
    QTest::newRow("tenths reach the maximum") << 0.1 << 0.9 << 0.1 << true << 8 << 0.9 << 8 << 0.9;
    QTest::newRow("below the range rests at the start")
        << 2.0 << 4.0 << 1.0 << true << 2 << 1.0 << 0 << 2.0;
    QTest::newRow("above the range rests at the end")
        << 2.0 << 4.0 << 1.0 << true << 2 << 9.0 << 2 << 4.0;
    // NaN is neither below nor above the range, so comparing with the bounds does not place it; it
    // is expected to rest at position 0.
    QTest::newRow("a value that is no number rests at the start")
        << 2.0 << 4.0 << 1.0 << true << 2 << nan << 0 << 2.0;
    // Equal bounds are valid and leave one position, 0, unlike a maximum below the minimum.
    QTest::newRow("single position") << 3.0 << 3.0 << 1.0 << true << 0 << 3.0 << 0 << 3.0;
    // No full step fits, so only the minimum can be stored, even when the value placed is the
    // maximum.
    QTest::newRow("step wider than the range") << 0.0 << 1.0 << 5.0 << true << 0 << 1.0 << 0 << 0.0;
    // Three steps of 0.3 reach 0.9 and a fourth would give 1.2, so the maximum 1.0 itself cannot
    // be reached.
    QTest::newRow("off-grid maximum is not passed")
        << 0.0 << 1.0 << 0.3 << true << 3 << 1.0 << 3 << 0.9;
    // One position per step would need 10^12 of them, so the count stops at maxPositions. Half the
    // range then rests at 5000, where each position stands for 10^8 and the value still falls on a
    // whole step.
    QTest::newRow("huge range on the step grid")
        << 0.0 << 1e12 << 1.0 << true << SliderMapping::maxPositions << 5e11 << 5000 << 5e11;
    // From here on the ranges cannot form a slider. Each reports 0 as its last position and gives
    // back its minimum, whatever value was placed.
    QTest::newRow("max below min") << 5.0 << 1.0 << 0.5 << false << 0 << 3.0 << 0 << 5.0;
    // The minimum itself is NaN here, so that is also what comes back.
    QTest::newRow("bound not a number") << nan << 1.0 << 0.5 << false << 0 << 0.5 << 0 << nan;
    QTest::newRow("infinite bound") << 0.0 << inf << 0.5 << false << 0 << 0.5 << 0 << 0.0;
    QTest::newRow("step 0") << 0.0 << 1.0 << 0.0 << false << 0 << 0.5 << 0 << 0.0;
    QTest::newRow("negative step") << 0.0 << 1.0 << -0.1 << false << 0 << 0.5 << 0 << 0.0;
    QTest::newRow("step not a number") << 0.0 << 1.0 << nan << false << 0 << 0.5 << 0 << 0.0;
    // Both bounds are finite, but their distance of 2e308 exceeds the largest double and becomes
    // infinite.
    QTest::newRow("span beyond doubles")
        << -1e308 << 1e308 << 1.0 << false << 0 << 0.0 << 0 << -1e308;
  }

  void sliderMapping() {
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, step);
    QFETCH(bool, usable);
    QFETCH(int, lastPosition);
    QFETCH(double, value);
    QFETCH(int, position);
    QFETCH(double, stored);
    const SliderMapping mapping(min, max, step);
    QCOMPARE(mapping.isUsable(), usable);
    // A mapping has a problem text exactly when it is not usable.
    QCOMPARE(mapping.problem().isEmpty(), usable);
    QCOMPARE(mapping.lastPosition(), lastPosition);
    QCOMPARE(mapping.position(value), position);
    // Reads back from the expected position. The placed value need not return, since it may have
    // been rounded or clamped.
    const double got = mapping.value(position);
    // NaN does not equal itself and needs its own check. Other values may differ by 1e-9, scaled
    // up with their size, so 5e11 is allowed to be off by 500.
    if (std::isnan(stored))
      QVERIFY(std::isnan(got));
    else
      QVERIFY2(std::abs(got - stored) <= 1e-9 * qMax(1.0, std::abs(stored)),
               qPrintable(QString::number(got, 'g', 17)));
    // Every position stays inside the range.
    for (int p : {-1, 0, lastPosition / 2, lastPosition, lastPosition + 1}) {
      // Includes one position before the start and one past the end, which must be held inside the
      // range as well.
      const double v = mapping.value(p);
      // Broken ranges are left out because reversed or NaN bounds contain no value at all.
      if (usable) QVERIFY(v >= min && v <= max);
    }
  }

  void sliderDescriptors() {
    // A model that declares no range gets 1 to 4, which makes 3 the last position; position 2 then
    // stores 1 + 2 = 3.
    const auto images = SliderDescriptor::numberOfImages(std::nullopt);
    QCOMPARE(images.mapping.minimum(), 1.0);
    QCOMPARE(images.mapping.maximum(), 4.0);
    QCOMPARE(images.mapping.lastPosition(), 3);
    QCOMPARE(images.storedWhole(2), qint64(3));
    QCOMPARE(images.valueBoxWidth, 25);
    // A declared range replaces the fallback on both ends: 2 to 6 starts at 2 and has 6 - 2 = 4 as
    // its last position.
    const auto declared = SliderDescriptor::numberOfImages(AIModel::RangeParameter{2, 6, 3, true});
    QCOMPARE(declared.storedWhole(0), qint64(2));
    QCOMPARE(declared.mapping.lastPosition(), 4);

    // Without a step of its own the guidance scale moves by 0.5; a declared step, set two lines
    // down, takes precedence. The strength below falls back to 0.01 instead.
    AIModel::FloatRangeParameter guidance{1, 20, std::nullopt, std::nullopt, false};
    QCOMPARE(SliderDescriptor::guidanceScale(guidance).mapping.step(), 0.5);
    guidance.step = 0.25;
    QCOMPARE(SliderDescriptor::guidanceScale(guidance).mapping.step(), 0.25);
    const auto strength =
        SliderDescriptor::strength(AIModel::FloatRangeParameter{0, 1, std::nullopt, 0.8, false});
    QCOMPARE(strength.mapping.step(), 0.01);
    QCOMPARE(strength.valueBoxWidth, 40);
    const auto steps = SliderDescriptor::inferenceSteps(AIModel::RangeParameter{1, 50, {}, false});
    QCOMPARE(steps.mapping.step(), 1.0);
    QVERIFY(steps.storesWholeNumbers());

    // The value texts keep a point whatever the locale.
    const QLocale before;
    // German writes a decimal comma and groups digits with points, so a text built with the
    // default locale would fail the comparisons below.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Each control has its own format: guidance rounds to one decimal, strength keeps two, and
    // inference steps cut the fraction, so 28.9 gives 28 and not 29.
    QCOMPARE(SliderDescriptor::guidanceScale(guidance).valueText(7.26), QStringLiteral("7.3"));
    QCOMPARE(strength.valueText(0.5), QStringLiteral("0.50"));
    QCOMPARE(steps.valueText(28.9), QStringLiteral("28"));
    QCOMPARE(SliderDescriptor::valueText(qint64(1234567)), QStringLiteral("1234567"));
    // The default locale belongs to the whole process and has to be put back for the tests that
    // follow.
    QLocale::setDefault(before);

    // Session value, else default, else minimum.
    QCOMPARE(SliderDescriptor::shownValue<double>(2.5, 7.0, 1.0), 2.5);
    // The second argument stands in only when the session value is absent, and the third only when
    // both are.
    QCOMPARE(SliderDescriptor::shownValue<double>(std::nullopt, 7.0, 1.0), 7.0);
    QCOMPARE(SliderDescriptor::shownValue<qint64>(std::nullopt, std::nullopt, 4), qint64(4));

    // A range that cannot form a slider says why, once per control.
    QVERIFY(!SliderDescriptor::guidanceScale(guidance).warningLine());
    // The maximum 1 lies below the minimum 5. The warning names the control and both bounds,
    // written without trailing decimals.
    const auto broken =
        SliderDescriptor::guidanceScale(AIModel::FloatRangeParameter{5, 1, 0.5, {}, false});
    QCOMPARE(
        broken.warningLine(),
        std::optional<QString>("⚠️ Slider disabled for Guidance Scale: max 1 is below min 5"));
  }

  void filteredModels_data() {
    QTest::addColumn<Subtype>("subtype");
    QTest::addColumn<QStringList>("ids");
    // The "video" and "capital" models are missing even from All: the category must be exactly
    // "image", in lower case. A model with no types passes, because All does not look at them.
    QTest::newRow("All") << Subtype::all << QStringList{"both", "t2i", "i2i", "caseType", "none"};
    // The type must match in letter case too, so "caseType" with Text-To-Image is left out here
    // although the badge rule accepts that spelling.
    QTest::newRow("Text to Image") << Subtype::textToImage << QStringList{"both", "t2i"};
    // The "both" model appears under either filter, and the catalog order is kept.
    QTest::newRow("Image to Image") << Subtype::imageToImage << QStringList{"both", "i2i"};
  }

  void filteredModels() {
    QFETCH(Subtype, subtype);
    QFETCH(QStringList, ids);
    const QList<AIModel> available{
        catalogModel("both", "image", {"text-to-image", "image-to-image"}),
        catalogModel("video", "video", {"text-to-video"}),
        catalogModel("t2i", "image", {"text-to-image"}),
        catalogModel("capital", "Image", {"text-to-image"}),
        catalogModel("i2i", "image", {"image-to-image"}),
        catalogModel("caseType", "image", {"Text-To-Image"}),
        catalogModel("none", "image", {}),
    };
    QStringList got;
    for (const AIModel& m : ModelPickerRules::filteredModels(available, subtype)) got.append(m.id);
    QCOMPARE(got, ids);
    // A catalog without image models gives an empty list for each filter, All included.
    QVERIFY(ModelPickerRules::filteredModels({catalogModel("v", "video", {})}, subtype).isEmpty());
  }

  void badges_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("title");
    QTest::addColumn<SystemColor>("color");
    QTest::newRow("text-to-image") << "text-to-image"
                                   << "Text to Image" << SystemColor::blue;
    // Badges compare without regard to letter case, unlike the picker's filter.
    QTest::newRow("letter case ignored") << "Text-To-Image"
                                         << "Text to Image" << SystemColor::blue;
    QTest::newRow("image-to-image") << "image-to-image"
                                    << "Image to Image" << SystemColor::purple;
    QTest::newRow("text-to-video") << "text-to-video"
                                   << "Text to Video" << SystemColor::orange;
    QTest::newRow("image-to-video") << "image-to-video"
                                    << "Image to Video" << SystemColor::orange;
    QTest::newRow("text-to-3d") << "text-to-3d"
                                << "Text to 3D" << SystemColor::pink;
    QTest::newRow("image-to-3d") << "IMAGE-TO-3D"
                                 << "Image to 3D" << SystemColor::pink;
    QTest::newRow("text-to-audio") << "text-to-audio"
                                   << "Text to Audio" << SystemColor::green;
    // An unknown entry is shown exactly as written, not lowered or capitalised, and in gray.
    QTest::newRow("other keeps its own text") << "Upscale-X"
                                              << "Upscale-X" << SystemColor::gray;
    QTest::newRow("empty entry") << ""
                                 << "" << SystemColor::gray;
  }

  void badges() {
    QFETCH(QString, entry);
    QFETCH(QString, title);
    QFETCH(SystemColor, color);
    QCOMPARE(ModelPickerRules::badgeTitle(entry), title);
    QCOMPARE(ModelPickerRules::badgeColor(entry), color);
  }

  void columnCount_data() {
    QTest::addColumn<qreal>("width");
    QTest::addColumn<int>("columns");
    // Two columns are the minimum, even where the width would not hold them by the spacing of the
    // steps below.
    QTest::newRow("300 still two") << qreal(300) << 2;
    QTest::newRow("386") << qreal(386) << 2;
    // The steps lie 184 apart: three columns from 570, four from 754, five from 938. This width
    // checks that a column is not granted early by rounding up.
    QTest::newRow("569 just short of three") << qreal(569.9) << 2;
    QTest::newRow("570") << qreal(570) << 3;
    QTest::newRow("754") << qreal(754) << 4;
    QTest::newRow("938") << qreal(938) << 5;
    QTest::newRow("zero") << qreal(0) << 2;
    QTest::newRow("negative") << qreal(-500) << 2;
    // A NaN width must also end at the minimum; converting it to an integer directly would be
    // undefined behaviour.
    QTest::newRow("not a number") << qreal(std::nan("")) << 2;
  }

  void columnCount() {
    QFETCH(qreal, width);
    QFETCH(int, columns);
    QCOMPARE(ModelPickerRules::columnCount(width), columns);
  }

  void pickerTitlesAndSelection() {
    QStringList chips;
    for (Subtype s : ModelPickerRules::allImageSubtypes())
      chips.append(ModelPickerRules::rawValue(s));
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    // The order matters as well, as the list is compared as a whole.
    QCOMPARE(chips, (QStringList{"All", "Text to Image", "Image to Image"}));
    QCOMPARE(ModelPickerRules::allModelTypes().size(), 1);
    QCOMPARE(ModelPickerRules::rawValue(ModelPickerRules::ModelType::image),
             QStringLiteral("Image"));

    ModelSession session(catalogModel("t2i", "image", {}), SessionType::playground, true);
    // Only the id decides: the types differ between the two models, and the card still counts as
    // selected.
    QVERIFY(ModelPickerRules::isSelected(catalogModel("t2i", "image", {"x"}), &session));
    QVERIFY(!ModelPickerRules::isSelected(catalogModel("i2i", "image", {}), &session));
    // With no session nothing is selected, and the null pointer must be accepted.
    QVERIFY(!ModelPickerRules::isSelected(catalogModel("t2i", "image", {}), nullptr));
  }

  // One tick per change of a stored value, read against the preference at each tick.
  void hapticTicks_data() {
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QList<bool>>("enabled");  // the preference before each value
    QTest::addColumn<int>("ticks");
    // The first 1 is recorded, the second is no change, 2 and 3 tick, the repeated 3 does not, and
    // going back to 2 ticks again: 3 in all.
    QTest::newRow("on: the first value only records")
        << QVariantList{1, 1, 2, 3, 3, 2} << QList<bool>{true, true, true, true, true, true} << 3;
    QTest::newRow("off: no tick") << QVariantList{1, 2, 3} << QList<bool>{false, false, false} << 0;
    // The change to 2 happens while the preference is off and is not made up for later. Only the
    // changes to 3 and 4 tick.
    QTest::newRow("turned on takes effect at the next change")
        << QVariantList{1, 2, 3, 4} << QList<bool>{false, false, true, true} << 2;
    // An invalid QVariant is a value like any other: the first is recorded, and moving to 0.5 and
    // back to absent gives two ticks.
    QTest::newRow("absent value to a value")
        << QVariantList{QVariant(), 0.5, QVariant()} << QList<bool>{true, true, true} << 2;
  }

  void hapticTicks() {
    QFETCH(QVariantList, values);
    QFETCH(QList<bool>, enabled);
    QFETCH(int, ticks);
    auto& settings = m_env.context().service<SettingsManager>();
    pictavo::LogCapture log;
    // The count is shared through static functions, so ticks from an earlier row would otherwise
    // be added to this one.
    Haptics::resetTickCount();
    HapticFeedback feedback(settings);
    for (qsizetype i = 0; i < values.size(); ++i) {
      // The preference changes just before each value, so an observer that read it only once at
      // construction would fail. Both lists need the same length.
      settings.setHapticFeedbackEnabled(enabled.at(i));
      feedback.observe(values.at(i));
    }
    QCOMPARE(Haptics::tickCount(), ticks);
    // Each tick writes one log line with this mark, and a suppressed tick writes none.
    QCOMPARE(log.startingWith("📳").size(), ticks);
    // Back on screen: the first value only records again.
    feedback.forget();
    // No row uses 99, so where the preference is on this would count as a change if forget() had
    // kept the last value.
    feedback.observe(99);
    QCOMPARE(Haptics::tickCount(), ticks);
    // The settings belong to the shared environment, so the preference is left on for whatever
    // runs next.
    settings.setHapticFeedbackEnabled(true);
  }

 private:
  // Built with the test object, before initTestCase checks it, and kept for all rows.
  TestEnvironment m_env;
};

QTEST_MAIN(TestGenerateRules)
#include "tst_generate_rules.moc"
