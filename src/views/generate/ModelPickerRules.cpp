/*
 * Holds the picker's decisions as free functions that keep no changing state: which models pass a
 * chip, how many columns fit, and how a type entry is titled and coloured. Titles and colours of
 * badges both come from one lookup in a fixed table, so they cannot disagree, and each has its own
 * fallback for entries the table lacks.
 */
#include "views/generate/ModelPickerRules.h"

#include <QColor>

namespace modelpicker {

QString rawValue(ModelType) { return QStringLiteral("Image"); }

// The switch has no default, so a compiler can warn when a new subtype lacks a title; until then
// it would read "All".
QString rawValue(ImageSubtype subtype) {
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

QList<ModelType> allModelTypes() { return {ModelType::image}; }

QList<ImageSubtype> allImageSubtypes() {
  return {ImageSubtype::all, ImageSubtype::textToImage, ImageSubtype::imageToImage};
}

// Keeps the input order. The category test applies under every chip, and ImageSubtype::all adds no
// further condition.
QList<AIModel> filteredModels(const QList<AIModel>& available, ImageSubtype subtype) {
  QList<AIModel> result;
  for (const AIModel& model : available) {
    if (model.category != QLatin1String("image")) continue;
    if (subtype == ImageSubtype::textToImage &&
        !model.type.contains(QStringLiteral("text-to-image")))
      continue;
    if (subtype == ImageSubtype::imageToImage &&
        !model.type.contains(QStringLiteral("image-to-image")))
      continue;
    result.append(model);
  }
  return result;
}

int columnCount(qreal width) {
  const int pitch = kCardWidth + kCardSpacing;
  // n cards have only n - 1 gaps, so one spacing is added to the width before dividing. With cards
  // 170 wide, 14 apart and 16 of side padding, 570 gives (570 - 32 + 14) / 184 = 3 columns, while
  // 569 still gives 2.
  const int fitting = int((width - 2 * kGridSidePadding + kCardSpacing) / pitch);
  return qMax(2, fitting);
}

namespace {

struct Badge {
  const char* entry;
  const char* title;
  AdaptiveColor (*color)();
};

// The result points into a static table, so it stays valid and must not be deleted; it is null
// when no entry matches. Only the given entry is lower-cased, so the table's own entries must be
// in lower case.
const Badge* badgeFor(const QString& typeEntry) {
  static const Badge badges[] = {
      {"text-to-image", "Text to Image", systemBlue},
      {"image-to-image", "Image to Image", systemPurple},
      {"text-to-video", "Text to Video", systemOrange},
      {"image-to-video", "Image to Video", systemOrange},
      {"text-to-3d", "Text to 3D", systemPink},
      {"image-to-3d", "Image to 3D", systemPink},
      {"text-to-audio", "Text to Audio", systemGreen},
  };
  const QString lower = typeEntry.toLower();
  for (const Badge& badge : badges)
    if (lower == QLatin1String(badge.entry)) return &badge;
  return nullptr;
}

// QColor built from a QRgb ignores the alpha byte, so both colours are opaque.
AdaptiveColor pair(QRgb light, QRgb dark) { return {QColor(light), QColor(dark)}; }

}  // namespace

QString badgeTitle(const QString& typeEntry) {
  const Badge* badge = badgeFor(typeEntry);
  return badge ? QString::fromLatin1(badge->title) : typeEntry;
}

AdaptiveColor badgeColor(const QString& typeEntry) {
  const Badge* badge = badgeFor(typeEntry);
  return badge ? badge->color() : systemGray();
}

QColor blend(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                          float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t),
                          float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

AdaptiveColor systemBlue() { return pair(0xFF007AFF, 0xFF0A84FF); }
AdaptiveColor systemPurple() { return pair(0xFFAF52DE, 0xFFBF5AF2); }
AdaptiveColor systemOrange() { return pair(0xFFFF9500, 0xFFFF9F0A); }
AdaptiveColor systemPink() { return pair(0xFFFF2D55, 0xFFFF375F); }
AdaptiveColor systemGreen() { return pair(0xFF34C759, 0xFF30D158); }
AdaptiveColor systemGray() { return pair(0xFF8E8E93, 0xFF8E8E93); }

}  // namespace modelpicker
