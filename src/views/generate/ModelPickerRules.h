#pragma once

#include <QList>
#include <QString>

#include "models/AIModel.h"
#include "views/generate/GenerateColors.h"

class ModelSession;

// The model picker's rules without its widgets: which models the grid lists under each chip,
// the badge of each entry of a model's type list, how many card columns a width holds, and
// which card is selected.
class ModelPickerRules {
 public:
  // The type tabs; the raw value is the tab's title.
  enum class ModelType { image };
  // The subtype chips, in case order; the raw value is the chip's title.
  enum class ImageSubtype { all, textToImage, imageToImage };

  static QString rawValue(ModelType type);
  static QString rawValue(ImageSubtype subtype);
  static QList<ModelType> allModelTypes() { return {ModelType::image}; }
  static QList<ImageSubtype> allImageSubtypes() {
    return {ImageSubtype::all, ImageSubtype::textToImage, ImageSubtype::imageToImage};
  }

  static inline const QString imageCategory = QStringLiteral("image");
  static inline const QString textToImageType = QStringLiteral("text-to-image");
  static inline const QString imageToImageType = QStringLiteral("image-to-image");

  // The available models in their order whose category is exactly "image", then for a subtype
  // chip those whose type list holds its entry exactly (letter case counts).
  static QList<AIModel> filteredModels(const QList<AIModel>& availableModels, ImageSubtype subtype);

  // The badge of one type entry, matched after lower-casing it; an entry outside the table
  // keeps its own text and is gray.
  static QString badgeTitle(const QString& typeEntry);
  static generatecolors::SystemColor badgeColor(const QString& typeEntry);

  // Card geometry: 170 wide, 14 apart, 16 of padding on each side.
  static constexpr int cardWidth = 170;
  static constexpr int cardSpacing = 14;
  static constexpr int gridPadding = 16;
  // How many 170-wide columns the grid of the given width lays out; never fewer than 2.
  static int columnCount(qreal width);

  // A card is selected when there is an active session and its model has the card's id.
  static bool isSelected(const AIModel& cardModel, const ModelSession* activeSession);
};
