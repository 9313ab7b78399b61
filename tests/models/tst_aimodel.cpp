/*
 * Checks how AIModel::decode() turns a catalog document into a model, and which icon a model
 * picks. The decoding tests start from the full or the minimal fixture; the table-driven ones
 * patch the full document afresh for each row, so a row states only what differs. Rows that decode
 * carry a predicate to run on the model, while rows that fail carry the expected error kind, path
 * and detail. Together they fix the rules for absent, null and mistyped values, and that the first
 * bad field in declaration order is the one reported.
 */
#include <QtTest>
#include <functional>

#include "CatalogFixtures.h"
#include "models/AIModel.h"

using catalogfixtures::fullDocument;
using catalogfixtures::minimalDocument;
using catalogfixtures::patched;
using catalogfixtures::removed;
using Kind = DecodingError::Kind;
using Check = std::function<bool(const AIModel&)>;
// Lets a test table hold the predicate as a column, for addColumn and QFETCH.
Q_DECLARE_METATYPE(Check)

namespace {

// Puts an explicit null under a key that stays present. For a required field the decoder tells
// this apart from removed(): null gives ValueNotFound, a removed key gives KeyNotFound.
QVariant null() { return backend::nullValue(); }

// Written out by hand instead of being derived from the document, so that a decoding mistake
// cannot appear on both sides of the comparison. Keep it in step with fullDocument().
AIModel expectedFullModel() {
  using M = AIModel;
  // Designated initializers must follow the declaration order of the members, so a new field goes
  // in at its declared place. An empty {} inside an option stands for an absent label or credits.
  return AIModel{
      .id = "full-model",
      .name = "Full Model",
      .provider = "replicate",
      .t2iEndpoint = "acme/full",
      .i2iEndpoint = "acme/full/edit",
      .type = {"text-to-image", "image-to-image"},
      .category = "image",
      .credits = 3,
      .i2iCredits = 4,
      .costDescription = "3 credits per image",
      .thumbnailUrl = "https://cdn.example.com/full.png",
      .description = "Everything",
      .minAppVersion = "1.0.0",
      .parameters =
          {
              .promptRequired = true,
              .aspectRatio =
                  M::AspectRatioParameter{{{"1:1", "Square", 2}, {"16:9", {}, {}}}, "1:1", true},
              .supportsCustomAspectRatio = false,
              .numImages = M::RangeParameter{1, 4, 1, true},
              .outputFormat = M::FormatParameter{{"png", "jpeg"}, "png", false},
              .resolution =
                  M::ResolutionParameter{{{"1K", {}, {}}, {"2K", "2K", 6}}, std::nullopt, false},
              .supportsInputImage = true,
              .supportsMultipleImages = true,
              .maxImages = 4,
              .minImages = 0,
              .inputImagesRequired = false,
              .guidanceScale = M::FloatRangeParameter{1.5, 20, 0.5, 3.5, false},
              .numInferenceSteps = M::RangeParameter{1, 50, 28, false},
              .strength = M::FloatRangeParameter{0, 1, 0.05, 0.75, false},
              .acceleration = M::EnumParameter{{"none", "regular", "high"}, "regular", false},
              .enablePromptExpansion = M::BoolParameter{false, false},
              .quality = M::QualityParameter{{{"low", {}, 1}, {"high", "High", 5}}, "low", false},
              .background = M::EnumParameter{{"auto", "transparent"}, std::nullopt, false},
              .inputFidelity = M::EnumParameter{{"low", "high"}, "low", false},
          },
      .features = {true, false, true},
      .enabled = true,
      .order = 7,
      .apiMappings = M::APIParameterMappings{.prompt = "prompt",
                                             .aspectRatio = "aspect_ratio",
                                             .numImages = "n",
                                             .inputImages = "image_urls",
                                             .seed = "seed"},
      .example = M::ModelExample{"A lighthouse", QStringList{},
                                 QStringList{"https://cdn.example.com/a.png",
                                             "https://cdn.example.com/b.png"},
                                 "1:1", "1K", 2},
  };
}

}  // namespace

class AIModelTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void fullDocumentDecodesToExplicitValues() {
    DecodingError error;
    const auto model = AIModel::decode(fullDocument(), &error);
    // This has to come before the dereference below: on failure the macro returns from the test
    // and prints the decoder's own description of the error.
    QVERIFY2(model, qPrintable(error.description()));
    QCOMPARE(*model, expectedFullModel());
  }

  // The expected model names only the fields the document sets. The others keep their defaults, so
  // the comparison also fails if the decoder fills in a value that was not there.
  void minimalDocumentLeavesEveryOptionalAbsent() {
    const auto model = AIModel::decode(minimalDocument());
    QVERIFY(model);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(*model, (AIModel{.id = "mini",
                              .name = "Mini",
                              .provider = "fal",
                              .type = {"text-to-image"},
                              .category = "image",
                              .credits = 1,
                              .features = {false, false, false},
                              .enabled = true,
                              .order = 1}));
    QCOMPARE(model->parameters, AIModel::ModelParameters{});
  }

  // The other tests lean on operator==, so it is checked here that it reaches into nested options
  // and optionals; otherwise a wrong inner value could pass unseen.
  void equalityCoversNestedFields() {
    const AIModel a = expectedFullModel();
    AIModel b = a;
    QVERIFY(a == b);
    // The second option, "16:9", has no label in the expected model, so this turns an absent value
    // into a present one.
    b.parameters.aspectRatio->options[1].label = "Wide";
    QVERIFY(a != b);
    // Starts again from an equal copy, so that the next difference is the only one.
    b = a;
    b.example->inputImages.reset();  // an absent list differs from an empty one
    QVERIFY(a != b);
  }

  // Documents that still decode, with what each must give.
  void decodesWith_data() {
    // Patches go to patched(): dotted paths into the full document, where null() sets a null and
    // removed() drops the key.
    QTest::addColumn<QVariantMap>("patch");
    QTest::addColumn<Check>("check");
    using M = AIModel;
    // An optional field accepts null as absent. The required "credits" refuses it, as failsWith
    // shows.
    QTest::newRow("i2iCredits null is absent")
        << QVariantMap{{"i2iCredits", null()}} << Check([](const M& m) { return !m.i2iCredits; });
    // The key is required, but a list without elements satisfies it.
    QTest::newRow("type empty list") << QVariantMap{{"type", QVariantList{}}}
                                     << Check([](const M& m) { return m.type.isEmpty(); });
    // The proper key is removed first; otherwise its "1.0.0" would hide whether "min_app_version"
    // had been read.
    QTest::newRow("extra and snake-case keys ignored")
        << QVariantMap{{"minAppVersion", removed()},
                       {"min_app_version", "9.0.0"},
                       {"unknownKey", QVariantMap{{"x", 1}}}}
        << Check([](const M& m) { return !m.minAppVersion; });
    // A double is accepted for an integer field when it has no fraction: 12.0 gives 12, while 2.5
    // is refused in failsWith.
    QTest::newRow("whole double for an integer")
        << QVariantMap{{"credits", 12.0}} << Check([](const M& m) { return m.credits == 12; });
    // The conversion also works the other way, from a whole integer to a floating-point field.
    QTest::newRow("integer for a decimal")
        << QVariantMap{{"parameters.guidance_scale.min", qint64(2)}}
        << Check([](const M& m) { return m.parameters.guidanceScale->min == 2.0; });
    // Aspect ratios may be listed as plain strings, each giving an option with a value and neither
    // label nor credits. Resolution options do not have this short form.
    QTest::newRow("aspect options as strings")
        << QVariantMap{{"parameters.aspect_ratio.options", QVariantList{"1:1", "16:9"}}}
        << Check([](const M& m) {
             return m.parameters.aspectRatio->options ==
                    QList<M::AspectRatioOption>{{"1:1", {}, {}}, {"16:9", {}, {}}};
           });
    QTest::newRow("aspect options empty")
        << QVariantMap{{"parameters.aspect_ratio.options", QVariantList{}}}
        << Check([](const M& m) { return m.parameters.aspectRatio->options.isEmpty(); });
    QTest::newRow("aspect option with label and credits")
        << QVariantMap{{"parameters.aspect_ratio.options",
                        QVariantList{
                            QVariantMap{{"value", "1:1"}, {"label", "Sq"}, {"credits", 2}}}}}
        << Check([](const M& m) {
             return m.parameters.aspectRatio->options ==
                    QList<M::AspectRatioOption>{{"1:1", "Sq", 2}};
           });
    // Only the default goes absent; the limits 1 to 4 and the required flag must survive.
    QTest::newRow("range without default")
        << QVariantMap{{"parameters.num_images.default", removed()}} << Check([](const M& m) {
             return m.parameters.numImages == M::RangeParameter{1, 4, std::nullopt, true};
           });
    QTest::newRow("float range without step")
        << QVariantMap{{"parameters.guidance_scale.step", removed()}}
        << Check([](const M& m) { return !m.parameters.guidanceScale->step; });
    QTest::newRow("max_images null is absent")
        << QVariantMap{{"parameters.max_images", null()}}
        << Check([](const M& m) { return !m.parameters.maxImages; });
    // The camelCase descriptor is well formed, so its absence from the model can only come from
    // the key's spelling. Inside "parameters" the keys are snake case.
    QTest::newRow("camelCase descriptor key ignored")
        << QVariantMap{{"parameters.aspect_ratio", removed()},
                       {"parameters.aspectRatio",
                        QVariantMap{{"options", QVariantList{"1:1"}}, {"required", true}}}}
        << Check([](const M& m) { return !m.parameters.aspectRatio; });
    // An empty map gives a mapping that is present with nothing set, which is different from the
    // null case below, where the whole mapping is absent.
    QTest::newRow("apiMappings empty map")
        << QVariantMap{{"apiMappings", QVariantMap{}}}
        << Check([](const M& m) { return m.apiMappings == M::APIParameterMappings{}; });
    QTest::newRow("apiMappings only aspect_ratio")
        << QVariantMap{{"apiMappings", QVariantMap{{"aspect_ratio", "ar"}}}}
        << Check([](const M& m) {
             return m.apiMappings == M::APIParameterMappings{.aspectRatio = "ar"};
           });
    // The check dereferences apiMappings, relying on the map being present even though its one key
    // is not recognised.
    QTest::newRow("apiMappings camelCase ignored")
        << QVariantMap{{"apiMappings", QVariantMap{{"numImages", "n"}}}}
        << Check([](const M& m) { return !m.apiMappings->numImages; });
    // Both sections are optional as a whole, so a null removes the section and is no error.
    QTest::newRow("apiMappings and example null")
        << QVariantMap{{"apiMappings", null()}, {"example", null()}}
        << Check([](const M& m) { return !m.apiMappings && !m.example; });
    QTest::newRow("example empty map")
        << QVariantMap{{"example", QVariantMap{}}}
        << Check([](const M& m) { return m.example == M::ModelExample{}; });
    // Here the convention is reversed: "example" uses camelCase keys, so "num_images" is the
    // spelling that gets ignored.
    QTest::newRow("example snake-case numImages ignored")
        << QVariantMap{{"example.numImages", removed()}, {"example.num_images", 3}}
        << Check([](const M& m) { return !m.example->numImages; });
    // The patch is empty because the full document already has "inputImages": []. The list must
    // come out present and empty, not absent.
    QTest::newRow("example empty inputImages kept") << QVariantMap{} << Check([](const M& m) {
      return m.example->inputImages && m.example->inputImages->isEmpty();
    });
  }
  void decodesWith() {
    QFETCH(QVariantMap, patch);
    QFETCH(Check, check);
    DecodingError error;
    // Each row patches a newly built document, so rows can be added, dropped or reordered freely.
    const auto model = AIModel::decode(patched(fullDocument(), patch), &error);
    QVERIFY2(model, qPrintable(error.description()));
    QVERIFY(check(*model));
  }

  // Documents that fail: the first failing field in declaration order, with its kind and path.
  void failsWith_data() {
    // The path names the place where decoding stopped. For a missing key that is the enclosing
    // map, with the key in the detail column, so a missing top-level key has an empty path. For a
    // null or a wrong type it is the field itself.
    QTest::addColumn<QVariantMap>("patch");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("detail");  // the missing key, or the expected type
    // The kinds travel through the table as plain integers, and failsWith() casts the decoder's
    // kind in the same way before comparing.
    const int keyNotFound = int(Kind::KeyNotFound), valueNotFound = int(Kind::ValueNotFound),
              mismatch = int(Kind::TypeMismatch), corrupted = int(Kind::DataCorrupted);

    // Top level.
    QTest::newRow("id missing") << QVariantMap{{"id", removed()}} << keyNotFound << ""
                                << "id";
    QTest::newRow("order missing") << QVariantMap{{"order", removed()}} << keyNotFound << ""
                                   << "order";
    // Two faults at once: only the first declared field is reported, and name comes before
    // credits.
    QTest::newRow("name and credits missing: name first")
        << QVariantMap{{"name", removed()}, {"credits", removed()}} << keyNotFound << ""
        << "name";
    // Text is not converted, even when it holds only digits.
    QTest::newRow("credits digit string") << QVariantMap{{"credits", "12"}} << mismatch << "credits"
                                          << "Int";
    QTest::newRow("credits fractional") << QVariantMap{{"credits", 2.5}} << mismatch << "credits"
                                        << "Int";
    // The key exists, so this is ValueNotFound with the field in the path, not KeyNotFound with an
    // empty one.
    QTest::newRow("credits null") << QVariantMap{{"credits", null()}} << valueNotFound << "credits"
                                  << "Int";
    // Optional covers absent and null only. A value of the wrong type still fails the whole
    // document.
    QTest::newRow("optional thumbnailUrl number")
        << QVariantMap{{"thumbnailUrl", 7}} << mismatch << "thumbnailUrl"
        << "String";
    QTest::newRow("optional i2iCredits string")
        << QVariantMap{{"i2iCredits", "4"}} << mismatch << "i2iCredits"
        << "Int";
    // A single string is not taken as a list of one.
    QTest::newRow("type not a list") << QVariantMap{{"type", "text-to-image"}} << mismatch << "type"
                                     << "Array<String>";
    // List positions appear in error paths as "Index n", counted from zero, so the 3 in second
    // place is "Index 1".
    QTest::newRow("type element not a string")
        << QVariantMap{{"type", QVariantList{"text-to-image", 3}}} << mismatch << "type.Index 1"
        << "String";
    QTest::newRow("enabled as text") << QVariantMap{{"enabled", "true"}} << mismatch << "enabled"
                                     << "Bool";
    QTest::newRow("parameters missing")
        << QVariantMap{{"parameters", removed()}} << keyNotFound << ""
        << "parameters";
    QTest::newRow("parameters not a map")
        << QVariantMap{{"parameters", "none"}} << mismatch << "parameters"
        << "Dictionary<String, Any>";
    // In sorted key order "credits" would come before "i2iEndpoint" and be reported. The
    // declaration has i2iEndpoint first, and that must win.
    QTest::newRow("declaration order beats key order")
        << QVariantMap{{"i2iEndpoint", 1}, {"credits", "x"}} << mismatch << "i2iEndpoint"
        << "String";

    // Features.
    QTest::newRow("features null")
        << QVariantMap{{"features", null()}} << valueNotFound << "features"
        << "Dictionary<String, Any>";
    QTest::newRow("features without controlnet")
        << QVariantMap{{"features.controlnet", removed()}} << keyNotFound << "features"
        << "controlnet";
    // Numbers do not stand in for booleans: 1 is a mismatch, not true.
    QTest::newRow("features flag as number")
        << QVariantMap{{"features.img2img", 1}} << mismatch << "features.img2img"
        << "Bool";
    // The nested fault in features is reported although a top-level key is missing too, because
    // features is decoded completely before enabled is looked at.
    QTest::newRow("features before enabled")
        << QVariantMap{{"features.inpainting", "no"}, {"enabled", removed()}} << mismatch
        << "features.inpainting"
        << "Bool";

    // Parameters.
    QTest::newRow("max_images string")
        << QVariantMap{{"parameters.max_images", "4"}} << mismatch << "parameters.max_images"
        << "Int";
    QTest::newRow("quality as string")
        << QVariantMap{{"parameters.quality", "high"}} << mismatch << "parameters.quality"
        << "Dictionary<String, Any>";
    // The same ordering rule one level down: strength is declared before quality, although
    // "quality" sorts first.
    QTest::newRow("parameters in declaration order")
        << QVariantMap{{"parameters.quality", "x"}, {"parameters.strength", "x"}} << mismatch
        << "parameters.strength"
        << "Dictionary<String, Any>";
    // The counterpart of the aspect ratio short form: here an option must be a map, and decoding
    // stops at the first string, Index 0.
    QTest::newRow("resolution options as strings")
        << QVariantMap{{"parameters.resolution.options", QVariantList{"1K", "2K"}}} << mismatch
        << "parameters.resolution.options.Index 0"
        << "Dictionary<String, Any>";
    // The two notations differ: the patch path uses a bare 1 to reach the second option, while the
    // error path spells it "Index 1".
    QTest::newRow("quality option without value")
        << QVariantMap{{"parameters.quality.options.1.value", removed()}} << keyNotFound
        << "parameters.quality.options.Index 1"
        << "value";
    QTest::newRow("enum options missing")
        << QVariantMap{{"parameters.background.options", removed()}} << keyNotFound
        << "parameters.background"
        << "options";
    // The list must be all maps or all strings. A mixture fits neither form and is reported
    // against the list as a whole, without an index. The detail column stays empty for this kind,
    // since failsWith() compares a fixed description instead.
    QTest::newRow("aspect options mixed")
        << QVariantMap{{"parameters.aspect_ratio.options",
                        QVariantList{QVariantMap{{"value", "1:1"}}, "16:9"}}}
        << corrupted << "parameters.aspect_ratio.options"
        << "";
    // Even a fault deep inside one option is reported at the options list, not at "Index
    // 0.credits" as it would be for other descriptors.
    QTest::newRow("aspect option credits string")
        << QVariantMap{{"parameters.aspect_ratio.options.0.credits", "2"}} << corrupted
        << "parameters.aspect_ratio.options"
        << "";
    // A missing list is corrupted data here, with "options" in the path. For "background" above,
    // the same omission is KeyNotFound on the enclosing map.
    QTest::newRow("aspect options missing")
        << QVariantMap{{"parameters.aspect_ratio.options", removed()}} << corrupted
        << "parameters.aspect_ratio.options"
        << "";
    QTest::newRow("aspect options null") << QVariantMap{{"parameters.aspect_ratio.options", null()}}
                                         << corrupted << "parameters.aspect_ratio.options"
                                         << "";
    QTest::newRow("aspect options a single string")
        << QVariantMap{{"parameters.aspect_ratio.options", "1:1"}} << corrupted
        << "parameters.aspect_ratio.options"
        << "";
    // The special error covers only the options; the other aspect ratio fields fail in the
    // ordinary way, as this row and the next show.
    QTest::newRow("aspect without required")
        << QVariantMap{{"parameters.aspect_ratio.required", removed()}} << keyNotFound
        << "parameters.aspect_ratio"
        << "required";
    QTest::newRow("aspect default a number") << QVariantMap{{"parameters.aspect_ratio.default", 1}}
                                             << mismatch << "parameters.aspect_ratio.default"
                                             << "String";
    // This descriptor requires its default, unlike the number ranges, where it may be left out.
    QTest::newRow("prompt expansion without default")
        << QVariantMap{{"parameters.enable_prompt_expansion.default", removed()}} << keyNotFound
        << "parameters.enable_prompt_expansion"
        << "default";
    QTest::newRow("range min fractional") << QVariantMap{{"parameters.num_images.min", 1.5}}
                                          << mismatch << "parameters.num_images.min"
                                          << "Int";
    QTest::newRow("float range max text") << QVariantMap{{"parameters.guidance_scale.max", "20"}}
                                          << mismatch << "parameters.guidance_scale.max"
                                          << "Double";
    QTest::newRow("steps without max")
        << QVariantMap{{"parameters.num_inference_steps.max", removed()}} << keyNotFound
        << "parameters.num_inference_steps"
        << "max";

    // Mappings and example.
    QTest::newRow("mapping a number")
        << QVariantMap{{"apiMappings.num_images", 4}} << mismatch << "apiMappings.num_images"
        << "String";
    QTest::newRow("example numImages string")
        << QVariantMap{{"example.numImages", "2"}} << mismatch << "example.numImages"
        << "Int";
    // A list element has no absent state, so a null inside an optional list is still an error.
    QTest::newRow("example output image null") << QVariantMap{{"example.outputImages.0", null()}}
                                               << valueNotFound << "example.outputImages.Index 0"
                                               << "String";
  }
  void failsWith() {
    QFETCH(QVariantMap, patch);
    QFETCH(int, kind);
    QFETCH(QString, path);
    QFETCH(QString, detail);
    DecodingError error;
    // The decoder must refuse the document before the error is worth reading; the checks below
    // rely on its having filled the error in.
    QVERIFY(!AIModel::decode(patched(fullDocument(), patch), &error));
    QCOMPARE(int(error.kind), kind);
    QCOMPARE(error.pathText(), path);
    // Which member holds the detail depends on the kind: the missing key, a fixed description, or,
    // for ValueNotFound and TypeMismatch under default, the expected type.
    switch (error.kind) {
      case Kind::KeyNotFound:
        QCOMPARE(error.key, detail);
        break;
      case Kind::DataCorrupted:
        QCOMPARE(error.debugDescription, QStringLiteral("Cannot decode aspect ratio options"));
        break;
      default:
        QCOMPARE(error.expectedType, detail);
    }
  }

  // The icon is looked up by category first, then by provider, and falls back to "cpu" when
  // neither is known.
  void iconName_data() {
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("icon");
    QTest::newRow("image") << "image"
                           << "openai"
                           << "photo.on.rectangle";
    // The provider fal has an icon of its own, seen in a later row, so "video.fill" shows that the
    // category wins.
    QTest::newRow("category first, case ignored") << "Video"
                                                  << "fal"
                                                  << "video.fill";
    QTest::newRow("audio") << "AUDIO"
                           << "google"
                           << "waveform";
    QTest::newRow("text") << "text"
                          << ""
                          << "text.alignleft";
    // "3d" has no icon, so the lookup moves on to the provider, which also ignores case.
    QTest::newRow("provider google") << "3d"
                                     << "Google"
                                     << "sparkles";
    // The category must match as a whole: "Images" is not "image", so fal decides.
    QTest::newRow("provider decides") << "Images"
                                      << "FAL"
                                      << "wand.and.stars.inverse";
    QTest::newRow("replicate") << ""
                               << "replicate"
                               << "sparkles";
    // The category is not trimmed. The leading space makes it unknown, and the provider's icon is
    // used.
    QTest::newRow("spaced category") << " image"
                                     << "fal"
                                     << "wand.and.stars.inverse";
    // Neither name is known, which leaves the fallback.
    QTest::newRow("no row") << "model"
                            << "stability"
                            << "cpu";
    // Full lower-casing turns "İ" into "i" and a combining dot, so this is no "image".
    QTest::newRow("full Unicode lower-casing") << "İMAGE"
                                               << "Fal"
                                               << "wand.and.stars.inverse";
  }
  void iconName() {
    QFETCH(QString, category);
    QFETCH(QString, provider);
    QFETCH(QString, icon);
    // Only the two fields the lookup depends on are set, so these rows do not involve the decoder.
    AIModel model;
    model.category = category;
    model.provider = provider;
    QCOMPARE(model.iconName(), icon);
  }
};

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(AIModelTest)
#include "tst_aimodel.moc"
