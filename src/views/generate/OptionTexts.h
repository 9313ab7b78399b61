#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/AIModel.h"

// The texts the option controls of the input column show, and the values their choices store.
// An option is shown by its label when it has one, else by its value; what is stored is always
// the value. Where several options share a value or a text, the first in catalog order counts.
class OptionTexts {
 public:
  // The aspect-ratio value that says the custom width and height give the size.
  static inline const QString custom = QStringLiteral("Custom");
  // The resolution shown and sent when neither a selection, a default nor an option gives one.
  static inline const QString fallbackResolution = QStringLiteral("1K");
  static inline const QString fallbackQuality = QStringLiteral("High");
  static inline const QString fallbackBackground = QStringLiteral("Auto");
  static inline const QString fallbackInputFidelity = QStringLiteral("High");

  template <typename Tag>
  static QString displayText(const AIModel::ChoiceOption<Tag>& option) {
    return option.label.value_or(option.value);
  }

  template <typename Option>
  static const Option* firstWithValue(const QList<Option>& options, const QString& value) {
    for (const Option& option : options)
      if (option.value == value) return &option;
    return nullptr;
  }

  // Each word (split at spaces, tabs and line ends) with its first letter in upper case and
  // the others in lower case; the separators stay as they are.
  static QString capitalized(const QString& text);

  // Aspect ratio: the menu's entries (the options, then "Custom" when the model takes a
  // custom size), the trigger's text, and the value a chosen entry stores.
  static QStringList aspectRatioEntries(const AIModel::ModelParameters& parameters);
  static QString aspectRatioDisplayLabel(const QString& selectedAspectRatio,
                                         const QList<AIModel::AspectRatioOption>& options);
  static QString aspectRatioSelection(const QString& chosen,
                                      const QList<AIModel::AspectRatioOption>& options);
  static QList<AIModel::AspectRatioOption> aspectRatioOptions(
      const AIModel::ModelParameters& parameters);

  // Resolution: the value in force (selection, default, first option, "1K"), the menu's
  // entries, the trigger's text, and the value a chosen entry stores (nothing for an entry
  // that is not in the menu).
  static QString resolutionCurrentValue(const AIModel::ResolutionParameter& descriptor,
                                        const std::optional<QString>& selectedResolution);
  static QStringList resolutionEntries(const AIModel::ResolutionParameter& descriptor);
  static QString resolutionTriggerText(const AIModel::ResolutionParameter& descriptor,
                                       const std::optional<QString>& selectedResolution);
  static std::optional<QString> resolutionSelection(const QString& chosen,
                                                    const AIModel::ResolutionParameter& descriptor);

  // The menus of the advanced settings: one item per option, and the trigger's text for the
  // session's selection (absent: the descriptor's default, else the fallback).
  static QString qualityItemText(const AIModel::QualityOption& option);
  static QString qualityChoiceText(const AIModel::QualityParameter& descriptor,
                                   const std::optional<QString>& selectedQuality);
  static QString enumItemText(const QString& option) { return capitalized(option); }
  static QString backgroundChoiceText(const AIModel::EnumParameter& descriptor,
                                      const std::optional<QString>& selectedBackground);
  static QString inputFidelityChoiceText(const AIModel::EnumParameter& descriptor,
                                         const std::optional<QString>& selectedInputFidelity);
};
