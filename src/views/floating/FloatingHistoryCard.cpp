/*
 * Adapts the shared history card to the floating panel: a compact style, a fixed cell size, and
 * download and drag for the variation on show. A download uses the full image if the history
 * service already holds it, and otherwise asks the service to load it and finishes in the
 * callback. Both paths end in saveLoadedImage(), which looks the image up again and writes it to
 * the downloads folder.
 */
#include "views/floating/FloatingHistoryCard.h"

#include <QDateTime>
#include <cmath>

#include "platform/Log.h"
#include "services/HistoryService.h"
#include "views/common/ResultImageFiles.h"
#include "views/floating/FloatingButtonLabels.h"

namespace {

// The shown variation's full image with its bytes and its own URL, as far as the service has
// them.
GeneratedImageItem loadedVariation(HistoryService& history, const GenerationItem& generation,
                                   int index) {
  // Filled step by step and returned even when incomplete: without a generation id it is empty,
  // and without a loaded image item.image is unset, which is what callers test.
  GeneratedImageItem item;
  if (!generation.id) return item;
  const QString& id = *generation.id;
  item.id = id;
  const QList<QImage> images = history.loadedImages().value(id);
  // The service's lists may be shorter than the index or hold null entries; both count as not
  // loaded.
  if (index < images.size() && !images[index].isNull()) item.image = images[index];
  const QList<QByteArray> bytes = history.loadedImageData().value(id);
  // Bytes are taken only along with their image, so an item never carries bytes without pixels.
  if (item.image && index < bytes.size() && !bytes[index].isEmpty()) item.imageData = bytes[index];
  // The image's own URL names the file; the listed one only while none is known.
  const QList<QString> urls = history.loadedImageUrls().value(id);
  if (index < urls.size() && !urls[index].isEmpty())
    item.url = urls[index];
  else if (index < generation.outputImageUrls.size())
    item.url = generation.outputImageUrls[index];
  return item;
}

}  // namespace

// Sets the panel's own sizes on top of the Style defaults; a field not named here keeps its
// default.
HistoryGenerationCard::Style FloatingHistoryCard::floatingStyle() {
  Style style;
  style.imageRadius = 6;
  style.fillRadius = 6;
  style.borderWidth = 0.5;
  style.borderAlpha = 0.06;
  style.arrowButton = kCardChevronButtonSize;
  style.arrowSymbol = kCardChevronButtonFontSize;
  style.arrowInset = 8;
  style.downloadButton = 28;
  style.downloadSymbol = 18;
  style.downloadInset = 8;
  style.badgeFont = 9;
  style.badgePadX = 6;
  style.badgePadY = 3;
  style.badgeRadius = 3;
  style.badgeInset = 6;
  style.captionTop = 6;
  style.promptFont = 10;
  style.promptWeight = QFont::Medium;
  style.promptAlpha = 1.0;
  style.promptHeight = 14;
  style.captionSpacing = 2;
  style.modelFont = 9;
  style.modelHeight = 12;
  style.spinner = 12;  // a small spinner at 0.6 times
  style.loadingText.clear();
  return style;
}

FloatingHistoryCard::FloatingHistoryCard(HistoryService& history, QObject* parent)
    : HistoryGenerationCard(history, floatingStyle(), parent) {}

// Ignores the option and the index, so all cards are the same size. A fractional height is rounded
// up rather than cut: 150.2 becomes 151.
QSize FloatingHistoryCard::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return QSize(int(kCardSize), int(std::ceil(cardHeight())));
}

void FloatingHistoryCard::downloadImage(const GenerationItem& generation,
                                        std::function<void(const QString&)> saved) {
  const int index = currentImageIndex(generation);
  // Also covers a generation without thumbnails, where even index 0 is out of range.
  if (index >= thumbnails(generation).size()) {
    pictavo::logLine(QStringLiteral("❌ No image available to download"));
    return;
  }
  HistoryService& history = historyService();
  if (loadedVariation(history, generation, index).image) {
    saveLoadedImage(generation, index, saved);
    return;
  }
  // The index is the one shown at the click: a later arrow step does not change what is saved.
  QPointer<FloatingHistoryCard> guard(this);
  // The generation, the index and the callback are captured by value because the load may finish
  // after this call has returned. The guard drops the save if the card has gone by then.
  history.loadImagesOnDemand(generation, [guard, generation, index, saved] {
    if (guard) guard->saveLoadedImage(generation, index, saved);
  });
}

// Reached after a load too, and that load may have brought nothing, so the image is checked once
// more.
void FloatingHistoryCard::saveLoadedImage(const GenerationItem& generation, int index,
                                          const std::function<void(const QString&)>& saved) {
  const GeneratedImageItem item = loadedVariation(historyService(), generation, index);
  if (!item.image) {
    pictavo::logLine(QStringLiteral("❌ Failed to process image"));
    return;
  }
  ResultImageFiles::saveToDownloads(
      item, QDateTime::currentDateTime(), this,
      [saved](const platform::FileWriteResult& written) {
        // The callback hears of successful writes only, and it may be empty.
        if (written.ok() && saved) saved(written.path);
      },
      QStringLiteral("✅ Floating history image downloaded: "));
}

// A missing image or missing bytes are passed on as empty values, and the provider's answer is
// returned unchanged.
bool FloatingHistoryCard::dragOut(const GeneratedImageItem& item, QWidget* source) {
  return makeDragItemProvider(source, item.image.value_or(QImage()),
                              item.imageData.value_or(QByteArray()));
}
