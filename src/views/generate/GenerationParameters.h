#pragma once

#include <QString>
#include <QVariantMap>
#include <QtGlobal>
#include <optional>

#include "models/AIModel.h"
#include "workspace/GenerationInputs.h"

class ModelSession;

// The "parameters" member of a "generateImage" call: fixed snake_case keys whatever the model's
// own API names, values of four kinds only (qint64, double, bool, QString). The service adds
// "image_url" itself.
class GenerationParameters {
 public:
  // The generate screen and the floating panel send the same keys by slightly other rules.
  enum class Rule {
    // The custom pair only for a model with an aspect ratio, the resolution falls back to the
    // default (else "1K"), prompt expansion is sent.
    generateScreen,
    // The custom pair whatever the model, the resolution only when one is selected, never
    // prompt expansion.
    floatingPanel,
  };

  static QVariantMap build(const ModelSession& session, Rule rule = Rule::generateScreen);
  static QVariantMap build(const AIModel& model, const GenerationInputs& inputs,
                           Rule rule = Rule::generateScreen);

  // The whole text as an optional sign and one or more ASCII digits, within 64 bits; nothing
  // for anything else (spaces, a fraction, an overflow).
  static std::optional<qint64> parseInteger(const QString& text);

  // The size a "Custom" aspect ratio stands for, when both fields parse.
  struct CustomSize {
    qint64 width = 0;
    qint64 height = 0;
  };
  static std::optional<CustomSize> customSize(const GenerationInputs& inputs);

  // The resolution sent for a model with a resolution parameter.
  static inline const QString fallbackResolution = QStringLiteral("1K");
  static inline const QString customAspectRatio = QStringLiteral("Custom");
};
