/*
 * Turns a model's parameter description and the user's inputs into the key-value map sent with a
 * generation call. The session overload of build only unpacks its model and inputs; the other
 * decides key by key, mostly sending a value when the model offers the parameter and the user has
 * set it. The custom size and the seed arrive as typed text and pass through parseInteger, so text
 * that is not a whole number leaves their keys out. Nothing is kept between calls.
 */
#include "views/generate/GenerationParameters.h"

#include <limits>

#include "workspace/ModelSession.h"

std::optional<qint64> GenerationParameters::parseInteger(const QString& text) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulated as a negative number, whose range reaches one further than the positive one.
  qint64 value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    // For "-12" the value goes 0, -1, -12: each digit is subtracted after the multiplication by
    // ten. Both builtins report an overflow instead of wrapping, so a number too long for 64 bits
    // ends here.
    if (__builtin_mul_overflow(value, qint64(10), &value) ||
        __builtin_sub_overflow(value, qint64(c - u'0'), &value))
      return std::nullopt;
  }
  if (negative) return value;
  // Reached by "9223372036854775808" without a minus: it fits as a negative number, but negating
  // it would overflow.
  if (value == std::numeric_limits<qint64>::min()) return std::nullopt;
  return -value;
}

std::optional<GenerationParameters::CustomSize> GenerationParameters::customSize(
    const GenerationInputs& inputs) {
  if (inputs.selectedAspectRatio != customAspectRatio) return std::nullopt;
  const auto width = parseInteger(inputs.customWidth);
  const auto height = parseInteger(inputs.customHeight);
  // One unreadable field discards both, so a width never goes out without its height.
  if (!width || !height) return std::nullopt;
  return CustomSize{*width, *height};
}

QVariantMap GenerationParameters::build(const ModelSession& session, Rule rule) {
  return build(session.model(), session.inputs(), rule);
}

QVariantMap GenerationParameters::build(const AIModel& model, const GenerationInputs& inputs,
                                        Rule rule) {
  const bool panel = rule == Rule::floatingPanel;
  const AIModel::ModelParameters& p = model.parameters;
  QVariantMap out;
  auto text = [&out](const char* key, const QString& value) {
    out.insert(QLatin1String(key), QVariant(value));
  };
  // Taking qint64 gives every whole number in the map the same variant type, whatever the input's
  // own type.
  auto integer = [&out](const char* key, qint64 value) {
    out.insert(QLatin1String(key), QVariant(value));
  };
  auto decimal = [&out](const char* key, double value) {
    out.insert(QLatin1String(key), QVariant(value));
  };

  const auto size = p.aspectRatio || panel ? customSize(inputs) : std::nullopt;
  if (size) {
    integer("custom_width", size->width);
    integer("custom_height", size->height);
  } else if (p.aspectRatio) {
    text("aspect_ratio", inputs.selectedAspectRatio);
  }
  if (p.numImages) integer("num_images", inputs.variationCount);
  if (p.resolution && !panel)
    text("resolution", inputs.selectedResolution.value_or(
                           p.resolution->defaultValue.value_or(fallbackResolution)));
  if (p.resolution && panel && inputs.selectedResolution && !inputs.selectedResolution->isEmpty())
    text("resolution", *inputs.selectedResolution);
  if (inputs.guidanceScale && p.guidanceScale) decimal("guidance_scale", *inputs.guidanceScale);
  if (inputs.numInferenceSteps && p.numInferenceSteps)
    integer("num_inference_steps", *inputs.numInferenceSteps);
  if (inputs.strength && p.strength) decimal("strength", *inputs.strength);
  // The seed is sent whatever the model's parameters say; an empty or unreadable field omits it.
  if (const auto seed = parseInteger(inputs.seed)) integer("seed", *seed);
  if (inputs.selectedQuality && p.quality) text("quality", *inputs.selectedQuality);
  if (inputs.selectedBackground && p.background) text("background", *inputs.selectedBackground);
  if (inputs.selectedInputFidelity && p.inputFidelity)
    text("input_fidelity", *inputs.selectedInputFidelity);
  if (p.enablePromptExpansion && !panel)
    out.insert(
        QStringLiteral("enable_prompt_expansion"),
        QVariant(inputs.enablePromptExpansion.value_or(p.enablePromptExpansion->defaultValue)));
  return out;
}
