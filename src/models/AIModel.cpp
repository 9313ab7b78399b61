/*
 * Fills catalog entries from document maps and picks a symbol name for them. AIModel::decode hands
 * the map to CodingDecoder, which calls the decodeFields overload for AIModel; that one asks for
 * nested records by type, and each type leads to its own overload. The choice between decode and
 * decodeIfPresent sets which keys a document must have. The order of the calls matters too,
 * because it decides which of several failures is reported.
 */
#include "models/AIModel.h"

#include "models/CodingDecoder.h"

// Field decoders, found by the decoder through argument-dependent lookup. Each reads its keys
// in declaration order; the decoder stops at the first failure.

template <typename Tag>
void decodeFields(CodingDecoder& c, AIModel::ChoiceOption<Tag>& option) {
  // Only the value is needed; a missing label or price stays empty, which differs from an empty
  // text or a price of 0.
  option.value = c.decode<QString>(QStringLiteral("value"));
  option.label = c.decodeIfPresent<QString>(QStringLiteral("label"));
  option.credits = c.decodeIfPresent<qint64>(QStringLiteral("credits"));
}

// Serves the enum, format, resolution and quality parameters, whose tags differ but whose keys are
// the same.
template <typename Option, typename Tag>
void decodeFields(CodingDecoder& c, AIModel::OptionListParameter<Option, Tag>& parameter) {
  // Option decides the form of the elements: plain strings for QString, maps for a ChoiceOption,
  // which go through the overload above.
  parameter.options = c.decode<QList<Option>>(QStringLiteral("options"));
  parameter.defaultValue = c.decodeIfPresent<QString>(QStringLiteral("default"));
  parameter.required = c.decode<bool>(QStringLiteral("required"));
}

// The one field with a second form: options as maps, else as plain strings.
void decodeFields(CodingDecoder& c, AIModel::AspectRatioParameter& parameter) {
  // The aspect ratio type is an OptionListParameter as well, so the template above also matches
  // it. A function that is not a template wins the overload choice, which is what brings the call
  // here; a change of the parameter type could silently switch back to the template.
  const QString optionsKey = QStringLiteral("options");
  // Uses attempt rather than decode, since a list that is not made of maps is no failure yet: the
  // string form still has to be tried.
  if (auto maps = c.attempt<QList<AIModel::AspectRatioOption>>(optionsKey)) {
    parameter.options = std::move(*maps);
  } else if (auto strings = c.attempt<QStringList>(optionsKey)) {
    parameter.options.clear();
    // A plain "16:9" becomes an option with that value and neither label nor credits, so users of
    // the options see one form only.
    for (const QString& value : *strings) parameter.options.append({value, {}, {}});
  } else {
    // Reached when neither form fits, which includes a missing key; the error names the options
    // key.
    c.failDataCorrupted(optionsKey, QStringLiteral("Cannot decode aspect ratio options"));
  }
  parameter.defaultValue = c.decodeIfPresent<QString>(QStringLiteral("default"));
  parameter.required = c.decode<bool>(QStringLiteral("required"));
}

// For whole numbers, with both bounds needed. The default may be missing, and the values are taken
// as written, without comparing them to each other.
void decodeFields(CodingDecoder& c, AIModel::RangeParameter& range) {
  range.min = c.decode<qint64>(QStringLiteral("min"));
  range.max = c.decode<qint64>(QStringLiteral("max"));
  range.defaultValue = c.decodeIfPresent<qint64>(QStringLiteral("default"));
  range.required = c.decode<bool>(QStringLiteral("required"));
}

void decodeFields(CodingDecoder& c, AIModel::FloatRangeParameter& range) {
  range.min = c.decode<double>(QStringLiteral("min"));
  range.max = c.decode<double>(QStringLiteral("max"));
  // Whole-number ranges have no such key; when it is absent the step stays empty rather than
  // becoming 0.
  range.step = c.decodeIfPresent<double>(QStringLiteral("step"));
  range.defaultValue = c.decodeIfPresent<double>(QStringLiteral("default"));
  range.required = c.decode<bool>(QStringLiteral("required"));
}

void decodeFields(CodingDecoder& c, AIModel::BoolParameter& parameter) {
  // Unlike in the other parameters, the default has to be present here: a switch has no empty
  // state in BoolParameter.
  parameter.defaultValue = c.decode<bool>(QStringLiteral("default"));
  parameter.required = c.decode<bool>(QStringLiteral("required"));
}

// Every key is optional, so an empty map is a valid set of parameters. A descriptor that is
// present must still be complete by its own overload: a num_images map without max is a failure,
// not an absent parameter.
void decodeFields(CodingDecoder& c, AIModel::ModelParameters& p) {
  using M = AIModel;
  // An absent flag stays empty, so readers can tell it from an explicit false.
  p.promptRequired = c.decodeIfPresent<bool>(QStringLiteral("prompt_required"));
  p.aspectRatio = c.decodeIfPresent<M::AspectRatioParameter>(QStringLiteral("aspect_ratio"));
  p.supportsCustomAspectRatio =
      c.decodeIfPresent<bool>(QStringLiteral("supports_custom_aspect_ratio"));
  p.numImages = c.decodeIfPresent<M::RangeParameter>(QStringLiteral("num_images"));
  p.outputFormat = c.decodeIfPresent<M::FormatParameter>(QStringLiteral("output_format"));
  p.resolution = c.decodeIfPresent<M::ResolutionParameter>(QStringLiteral("resolution"));
  p.supportsInputImage = c.decodeIfPresent<bool>(QStringLiteral("supports_input_image"));
  p.supportsMultipleImages = c.decodeIfPresent<bool>(QStringLiteral("supports_multiple_images"));
  p.maxImages = c.decodeIfPresent<qint64>(QStringLiteral("max_images"));
  p.minImages = c.decodeIfPresent<qint64>(QStringLiteral("min_images"));
  p.inputImagesRequired = c.decodeIfPresent<bool>(QStringLiteral("input_images_required"));
  p.guidanceScale = c.decodeIfPresent<M::FloatRangeParameter>(QStringLiteral("guidance_scale"));
  p.numInferenceSteps = c.decodeIfPresent<M::RangeParameter>(QStringLiteral("num_inference_steps"));
  p.strength = c.decodeIfPresent<M::FloatRangeParameter>(QStringLiteral("strength"));
  p.acceleration = c.decodeIfPresent<M::EnumParameter>(QStringLiteral("acceleration"));
  p.enablePromptExpansion =
      c.decodeIfPresent<M::BoolParameter>(QStringLiteral("enable_prompt_expansion"));
  p.quality = c.decodeIfPresent<M::QualityParameter>(QStringLiteral("quality"));
  p.background = c.decodeIfPresent<M::EnumParameter>(QStringLiteral("background"));
  p.inputFidelity = c.decodeIfPresent<M::EnumParameter>(QStringLiteral("input_fidelity"));
}

void decodeFields(CodingDecoder& c, AIModel::APIParameterMappings& m) {
  // Shortens the list below, where each value is an optional text. The keys go through
  // QLatin1String, so they have to stay plain ASCII.
  const auto text = [&c](const char* key) {
    return c.decodeIfPresent<QString>(QLatin1String(key));
  };
  m.prompt = text("prompt");
  m.aspectRatio = text("aspect_ratio");
  m.numImages = text("num_images");
  m.outputFormat = text("output_format");
  m.resolution = text("resolution");
  m.inputImages = text("input_images");
  m.syncMode = text("sync_mode");
  m.limitGenerations = text("limit_generations");
  m.negativePrompt = text("negative_prompt");
  m.guidanceScale = text("guidance_scale");
  m.numInferenceSteps = text("num_inference_steps");
  m.seed = text("seed");
  m.acceleration = text("acceleration");
  m.enablePromptExpansion = text("enable_prompt_expansion");
  m.strength = text("strength");
  m.quality = text("quality");
  m.background = text("background");
  m.inputFidelity = text("input_fidelity");
}

void decodeFields(CodingDecoder& c, AIModel::ModelFeatures& f) {
  // All three flags are needed, so unlike the parameters an empty features map fails.
  f.img2img = c.decode<bool>(QStringLiteral("img2img"));
  f.inpainting = c.decode<bool>(QStringLiteral("inpainting"));
  f.controlnet = c.decode<bool>(QStringLiteral("controlnet"));
}

void decodeFields(CodingDecoder& c, AIModel::ModelExample& e) {
  e.prompt = c.decodeIfPresent<QString>(QStringLiteral("prompt"));
  // The keys in this record are in camel case, while those of the parameters and mappings use
  // underscores; they have to match the documents exactly.
  e.inputImages = c.decodeIfPresent<QStringList>(QStringLiteral("inputImages"));
  e.outputImages = c.decodeIfPresent<QStringList>(QStringLiteral("outputImages"));
  e.aspectRatio = c.decodeIfPresent<QString>(QStringLiteral("aspectRatio"));
  e.resolution = c.decodeIfPresent<QString>(QStringLiteral("resolution"));
  e.numImages = c.decodeIfPresent<qint64>(QStringLiteral("numImages"));
}

// The overload that the header also declares, so other records can nest an entry.
void decodeFields(CodingDecoder& c, AIModel& m) {
  m.id = c.decode<QString>(QStringLiteral("id"));
  m.name = c.decode<QString>(QStringLiteral("name"));
  m.provider = c.decode<QString>(QStringLiteral("provider"));
  m.t2iEndpoint = c.decodeIfPresent<QString>(QStringLiteral("t2iEndpoint"));
  m.i2iEndpoint = c.decodeIfPresent<QString>(QStringLiteral("i2iEndpoint"));
  m.type = c.decode<QStringList>(QStringLiteral("type"));
  m.category = c.decode<QString>(QStringLiteral("category"));
  m.credits = c.decode<qint64>(QStringLiteral("credits"));
  m.i2iCredits = c.decodeIfPresent<qint64>(QStringLiteral("i2iCredits"));
  m.costDescription = c.decodeIfPresent<QString>(QStringLiteral("costDescription"));
  m.thumbnailUrl = c.decodeIfPresent<QString>(QStringLiteral("thumbnailUrl"));
  m.description = c.decodeIfPresent<QString>(QStringLiteral("description"));
  m.minAppVersion = c.decodeIfPresent<QString>(QStringLiteral("minAppVersion"));
  // The parameters map has to exist even when it is empty, and the features map has to exist with
  // its flags; the mappings and the example may be left out.
  m.parameters = c.decode<AIModel::ModelParameters>(QStringLiteral("parameters"));
  m.features = c.decode<AIModel::ModelFeatures>(QStringLiteral("features"));
  m.enabled = c.decode<bool>(QStringLiteral("enabled"));
  m.order = c.decode<qint64>(QStringLiteral("order"));
  m.apiMappings = c.decodeIfPresent<AIModel::APIParameterMappings>(QStringLiteral("apiMappings"));
  m.example = c.decodeIfPresent<AIModel::ModelExample>(QStringLiteral("example"));
}

std::optional<AIModel> AIModel::decode(const QVariantMap& data, DecodingError* error) {
  // The error pointer is passed on as it came, and may be null because the header makes it
  // optional.
  return CodingDecoder::decodeRecord<AIModel>(data, error);
}

QString AIModel::iconName() const {
  // Category first, then provider; exact matches after full lower-casing.
  const QString lowerCategory = category.toLower();
  // The whole text has to match: "images" falls through to the provider. A known category wins
  // over any provider.
  if (lowerCategory == QLatin1String("image")) return QStringLiteral("photo.on.rectangle");
  if (lowerCategory == QLatin1String("video")) return QStringLiteral("video.fill");
  if (lowerCategory == QLatin1String("audio")) return QStringLiteral("waveform");
  if (lowerCategory == QLatin1String("text")) return QStringLiteral("text.alignleft");
  const QString lowerProvider = provider.toLower();
  if (lowerProvider == QLatin1String("google")) return QStringLiteral("sparkles");
  if (lowerProvider == QLatin1String("fal")) return QStringLiteral("wand.and.stars.inverse");
  if (lowerProvider == QLatin1String("replicate")) return QStringLiteral("sparkles");
  // Also the answer when category and provider are both empty or unknown, so the name returned is
  // never empty.
  return QStringLiteral("cpu");
}
