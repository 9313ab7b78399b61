#pragma once

#include <QList>
#include <QString>

#include "models/AIModel.h"
#include "services/AdaptiveColor.h"

// What the model picker lists and how its cards label a model, free of widgets.
namespace modelpicker {

// The type tabs; image is the only one.
enum class ModelType { image };
// The subtype chips, in the order they are shown.
enum class ImageSubtype { all, textToImage, imageToImage };

QString rawValue(ModelType type);
QString rawValue(ImageSubtype subtype);
QList<ModelType> allModelTypes();
QList<ImageSubtype> allImageSubtypes();

// The cards in grid order: the image models (category exactly "image") of `available`, in
// its order, narrowed by the chip to an exact "text-to-image" or "image-to-image" type entry.
QList<AIModel> filteredModels(const QList<AIModel>& available, ImageSubtype subtype);

// Grid geometry, in points: fixed 170-wide cards 14 apart inside 16 of padding each side.
inline constexpr int kCardWidth = 170;
inline constexpr int kCardSpacing = 14;
inline constexpr int kGridSidePadding = 16;
// Columns of a grid `width` wide: as many as fit, never fewer than two.
int columnCount(qreal width);

// A badge for one entry of a model's type list, matched after lower-casing; an unknown entry
// reads as itself in gray.
QString badgeTitle(const QString& typeEntry);
AdaptiveColor badgeColor(const QString& typeEntry);

// The colour a fraction t of the way from a to b, alpha included.
QColor blend(const QColor& a, const QColor& b, qreal t);

// The platform's named colours, for the light and the dark appearance.
AdaptiveColor systemBlue();
AdaptiveColor systemPurple();
AdaptiveColor systemOrange();
AdaptiveColor systemPink();
AdaptiveColor systemGreen();
AdaptiveColor systemGray();

}  // namespace modelpicker
