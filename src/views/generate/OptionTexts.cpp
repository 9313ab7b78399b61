/*
 * Turns a model's option descriptors and a session's selections into the words on the controls,
 * and turns a chosen word back into the value to store. The functions hold no state: each works
 * from its arguments and the fallback constants alone. A selection that matches no option is still
 * shown, as its own text, so a value the current model does not list stays visible.
 */
#include "views/generate/OptionTexts.h"

namespace {

// Other characters, hyphens and no-break spaces included, count as part of a word: "auto-high"
// becomes "Auto-high".
bool separatesWords(QChar c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == QChar::LineSeparator ||
         c == QChar::ParagraphSeparator;
}

template <typename Option>
QStringList displayTexts(const QList<Option>& options) {
  QStringList texts;
  texts.reserve(options.size());
  for (const Option& option : options) texts.append(OptionTexts::displayText(option));
  return texts;
}

// The first one present wins: the selection, the descriptor's default, the fallback. The winner is
// capitalized whichever it was, so "low" reads "Low".
QString enumChoiceText(const AIModel::EnumParameter& descriptor,
                       const std::optional<QString>& selected, const QString& fallback) {
  return OptionTexts::capitalized(selected.value_or(descriptor.defaultValue.value_or(fallback)));
}

}  // namespace

// Copies separators unchanged and handles one word per round, so runs of spaces survive. Capitals
// inside a word are lost: "ultra HD" becomes "Ultra Hd".
QString OptionTexts::capitalized(const QString& text) {
  QString result;
  result.reserve(text.size());
  qsizetype i = 0;
  while (i < text.size()) {
    if (separatesWords(text.at(i))) {
      result.append(text.at(i++));
      continue;
    }
    // The word spans i up to but not including end. The character at i is no separator, so end
    // moves at least one place and the outer loop always advances.
    qsizetype end = i;
    while (end < text.size() && !separatesWords(text.at(end))) ++end;
    // The first letter is a whole code point, so a letter outside the basic plane stays whole.
    const qsizetype first = text.at(i).isHighSurrogate() && i + 1 < end ? 2 : 1;
    result.append(text.mid(i, first).toUpper());
    result.append(text.mid(i + first, end - i - first).toLower());
    i = end;
  }
  return result;
}

QList<AIModel::AspectRatioOption> OptionTexts::aspectRatioOptions(
    const AIModel::ModelParameters& parameters) {
  return parameters.aspectRatio ? parameters.aspectRatio->options
                                : QList<AIModel::AspectRatioOption>{};
}

QStringList OptionTexts::aspectRatioEntries(const AIModel::ModelParameters& parameters) {
  QStringList entries = displayTexts(aspectRatioOptions(parameters));
  // A model that does not state the flag counts as not taking a custom size.
  if (parameters.supportsCustomAspectRatio.value_or(false)) entries.append(custom);
  return entries;
}

// "Custom" is tested before the options, so an option with that value cannot replace the text with
// its label.
QString OptionTexts::aspectRatioDisplayLabel(const QString& selectedAspectRatio,
                                             const QList<AIModel::AspectRatioOption>& options) {
  if (selectedAspectRatio == custom) return custom;
  if (const auto* option = firstWithValue(options, selectedAspectRatio))
    return displayText(*option);
  return selectedAspectRatio;
}

// The inverse of the menu's texts: an option labelled "Square" with the value "1:1" is stored as
// "1:1". A text that matches no option is returned as it came, whereas resolutionSelection()
// returns nothing in that case.
QString OptionTexts::aspectRatioSelection(const QString& chosen,
                                          const QList<AIModel::AspectRatioOption>& options) {
  if (chosen == custom) return custom;
  for (const auto& option : options)
    if (displayText(option) == chosen) return option.value;
  return chosen;
}

// Each step is tried only when the one before is absent. A selection is returned even if the
// descriptor does not list it, and the empty check guards first().
QString OptionTexts::resolutionCurrentValue(const AIModel::ResolutionParameter& descriptor,
                                            const std::optional<QString>& selectedResolution) {
  if (selectedResolution) return *selectedResolution;
  if (descriptor.defaultValue) return *descriptor.defaultValue;
  if (!descriptor.options.isEmpty()) return descriptor.options.first().value;
  return fallbackResolution;
}

QStringList OptionTexts::resolutionEntries(const AIModel::ResolutionParameter& descriptor) {
  return displayTexts(descriptor.options);
}

QString OptionTexts::resolutionTriggerText(const AIModel::ResolutionParameter& descriptor,
                                           const std::optional<QString>& selectedResolution) {
  const QString current = resolutionCurrentValue(descriptor, selectedResolution);
  if (const auto* option = firstWithValue(descriptor.options, current)) return displayText(*option);
  return current;
}

std::optional<QString> OptionTexts::resolutionSelection(
    const QString& chosen, const AIModel::ResolutionParameter& descriptor) {
  for (const auto& option : descriptor.options)
    if (displayText(option) == chosen) return option.value;
  return std::nullopt;
}

// The value is capitalized only when it stands in for a missing label; a label keeps its own
// spelling. The value "medium" at 4 credits gives "Medium(4 credits)".
QString OptionTexts::qualityItemText(const AIModel::QualityOption& option) {
  QString text = option.label.value_or(capitalized(option.value));
  // No space before the bracket; always "credits", also for a price of 1.
  if (option.credits) text += QStringLiteral("(%1 credits)").arg(*option.credits);
  return text;
}

// The trigger shows the choice without the price that qualityItemText() adds. With neither a
// selection nor a default the fallback is returned directly, and no option is looked up.
QString OptionTexts::qualityChoiceText(const AIModel::QualityParameter& descriptor,
                                       const std::optional<QString>& selectedQuality) {
  const std::optional<QString> chosen = selectedQuality ? selectedQuality : descriptor.defaultValue;
  if (!chosen) return fallbackQuality;
  const auto* option = firstWithValue(descriptor.options, *chosen);
  // An unlabelled option and a value the model does not list both end in the capitalized value
  // below.
  if (option && option->label) return *option->label;
  return capitalized(*chosen);
}

QString OptionTexts::backgroundChoiceText(const AIModel::EnumParameter& descriptor,
                                          const std::optional<QString>& selectedBackground) {
  return enumChoiceText(descriptor, selectedBackground, fallbackBackground);
}

QString OptionTexts::inputFidelityChoiceText(const AIModel::EnumParameter& descriptor,
                                             const std::optional<QString>& selectedInputFidelity) {
  return enumChoiceText(descriptor, selectedInputFidelity, fallbackInputFidelity);
}
