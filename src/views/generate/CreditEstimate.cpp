/*
 * Works out a price per image in steps, where a later priced choice replaces the earlier figure
 * instead of adding to it, then multiplies by the variation count. Both public session figures
 * share this path and differ only in the rule they pass.
 */
#include "views/generate/CreditEstimate.h"

#include "views/generate/OptionTexts.h"
#include "views/generate/SaturatingMath.h"
#include "workspace/ModelSession.h"

namespace {

// The credits of the first option with the value, when that option has a price.
template <typename Option>
std::optional<qint64> pricedOption(const QList<Option>& options, const QString& value) {
  const Option* option = OptionTexts::firstWithValue(options, value);
  return option ? option->credits : std::nullopt;
}

}  // namespace

// With a base of 10, a resolution priced 20 and a quality priced 30, the result is 30. If the
// quality has no price, it stays 20.
qint64 CreditEstimate::pricePerImage(const AIModel& model, const GenerationInputs& inputs,
                                     Rule rule) {
  const AIModel::ModelParameters& p = model.parameters;
  qint64 price =
      !inputs.inputImages.isEmpty() && model.i2iCredits ? *model.i2iCredits : model.credits;

  bool sizeDecided = false;
  if (inputs.selectedResolution && p.resolution) {
    if (auto credits = pricedOption(p.resolution->options, *inputs.selectedResolution)) {
      price = *credits;
      sizeDecided = true;
    } else {
      // The resolution is unpriced here: the run keeps the base price, while the button goes on to
      // the aspect ratio.
      sizeDecided = rule == Rule::run;
    }
  }
  if (!sizeDecided && p.aspectRatio &&
      (rule == Rule::button || !inputs.selectedAspectRatio.isEmpty())) {
    if (auto credits = pricedOption(p.aspectRatio->options, inputs.selectedAspectRatio))
      price = *credits;
  }

  if (inputs.selectedQuality && p.quality) {
    if (auto q = pricedOption(p.quality->options, *inputs.selectedQuality)) {
      const bool surcharge =
          model.id == surchargeModelId && inputs.selectedAspectRatio != surchargeFreeAspectRatio;
      // For the surcharge model, a quality priced 10 costs 15 at other sizes and 10 at the exempt
      // one.
      price = surcharge ? saturating::truncated(double(*q) * 1.5) : *q;
    }
  }
  return price;
}

qint64 CreditEstimate::estimate(const AIModel& model, const GenerationInputs& inputs, Rule rule) {
  return saturating::multiply(pricePerImage(model, inputs, rule), inputs.variationCount);
}

qint64 CreditEstimate::estimateCreditCost(const ModelSession& session) {
  return estimate(session.model(), session.inputs(), Rule::run);
}

qint64 CreditEstimate::estimatedCost(const ModelSession& session) {
  return estimate(session.model(), session.inputs(), Rule::button);
}
