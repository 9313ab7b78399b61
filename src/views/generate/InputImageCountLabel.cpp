/*
 * Words the range of input images a model takes, or gives nothing.
 */
#include "views/generate/InputImageCountLabel.h"

std::optional<QString> InputImageCountLabel::text(const AIModel::ModelParameters& parameters) {
  if (!parameters.maxImages || *parameters.maxImages < 1) return std::nullopt;
  const qint64 max = *parameters.maxImages;
  // A missing minimum counts as 1, so a lone maximum of 4 gives "(1-4 images)".
  const qint64 min = parameters.minImages.value_or(1);
  const QString range =
      max == min ? QString::number(max) : QString::number(min) + u'-' + QString::number(max);
  // The maximum picks the noun.
  const QString word = max == 1 ? QStringLiteral("image") : QStringLiteral("images");
  return u'(' + range + u' ' + word + u')';
}
