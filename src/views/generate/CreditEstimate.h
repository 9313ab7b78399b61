#pragma once

#include <QtGlobal>

#include "models/AIModel.h"
#include "workspace/GenerationInputs.h"

class ModelSession;

// What a generation will cost in credits before it runs: a price per image from the model and
// the prices of the chosen options, times the number of images. The run records one figure and
// the Generate button shows another; the two rules differ only in how the size price is found.
// Figures saturate at the 64-bit limits.
class CreditEstimate {
 public:
  enum class Rule {
    // A selected resolution ends the size step, priced or not.
    run,
    // An unpriced resolution falls through to the aspect ratio, empty or not.
    button,
  };

  // The model whose id turns on the quality surcharge outside its square size.
  static inline const QString surchargeModelId = QStringLiteral("gpt-image-1-5");
  static inline const QString surchargeFreeAspectRatio = QStringLiteral("1024x1024");

  static qint64 estimate(const AIModel& model, const GenerationInputs& inputs, Rule rule);
  static qint64 pricePerImage(const AIModel& model, const GenerationInputs& inputs, Rule rule);

  // The run's figure, recorded when a generation starts.
  static qint64 estimateCreditCost(const ModelSession& session);
  // The Generate button's figure, shown on it and compared with the user's credits.
  static qint64 estimatedCost(const ModelSession& session);
};
