#include "views/generate/ModelPickerRules.h"

#include "views/generate/SaturatingMath.h"
#include "workspace/ModelSession.h"

namespace {

struct Badge {
  const char16_t* entry;
  const char16_t* title;
  generatecolors::SystemColor color;
};

using generatecolors::SystemColor;
constexpr Badge kBadges[] = {
    {u"text-to-image", u"Text to Image", SystemColor::blue},
    {u"image-to-image", u"Image to Image", SystemColor::purple},
    {u"text-to-video", u"Text to Video", SystemColor::orange},
    {u"image-to-video", u"Image to Video", SystemColor::orange},
    {u"text-to-3d", u"Text to 3D", SystemColor::pink},
    {u"image-to-3d", u"Image to 3D", SystemColor::pink},
    {u"text-to-audio", u"Text to Audio", SystemColor::green},
};

const Badge* badgeOf(const QString& typeEntry) {
  const QString lowered = typeEntry.toLower();
  for (const Badge& badge : kBadges)
    if (lowered == QStringView(badge.entry)) return &badge;
  return nullptr;
}

}  // namespace

QString ModelPickerRules::rawValue(ModelType) { return QStringLiteral("Image"); }

QString ModelPickerRules::rawValue(ImageSubtype subtype) {
  switch (subtype) {
    case ImageSubtype::textToImage:
      return QStringLiteral("Text to Image");
    case ImageSubtype::imageToImage:
      return QStringLiteral("Image to Image");
    case ImageSubtype::all:
      break;
  }
  return QStringLiteral("All");
}

QList<AIModel> ModelPickerRules::filteredModels(const QList<AIModel>& availableModels,
                                                ImageSubtype subtype) {
  QList<AIModel> models;
  for (const AIModel& model : availableModels) {
    if (model.category != imageCategory) continue;
    if (subtype == ImageSubtype::textToImage && !model.type.contains(textToImageType)) continue;
    if (subtype == ImageSubtype::imageToImage && !model.type.contains(imageToImageType)) continue;
    models.append(model);
  }
  return models;
}

QString ModelPickerRules::badgeTitle(const QString& typeEntry) {
  const Badge* badge = badgeOf(typeEntry);
  return badge ? QString::fromUtf16(badge->title) : typeEntry;
}

generatecolors::SystemColor ModelPickerRules::badgeColor(const QString& typeEntry) {
  const Badge* badge = badgeOf(typeEntry);
  return badge ? badge->color : SystemColor::gray;
}

int ModelPickerRules::columnCount(qreal width) {
  const double n = (double(width) - 2 * gridPadding + cardSpacing) / (cardWidth + cardSpacing);
  // Truncated towards zero; a width that is no number lays out the minimum.
  return int(qBound(qint64(2), saturating::truncated(n), qint64(std::numeric_limits<int>::max())));
}

bool ModelPickerRules::isSelected(const AIModel& cardModel, const ModelSession* activeSession) {
  return activeSession && activeSession->model().id == cardModel.id;
}
