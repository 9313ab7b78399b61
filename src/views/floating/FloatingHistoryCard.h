#pragma once

#include <QPointer>
#include <functional>
#include <optional>

#include "views/history/HistoryGenerationCard.h"

// One card of the floating panel's history grid: the History tab's card drawn at 150 with the
// panel's smaller fonts and buttons, a spinner alone while the thumbnails are on their way. Its
// download saves the full image of the shown variation (loaded first when it is not yet), never
// the thumbnail; its drag hands out the shown thumbnail as a file copy.
class FloatingHistoryCard : public HistoryGenerationCard {
  Q_OBJECT
 public:
  static constexpr qreal kCardSize = 150;

  static Style floatingStyle();

  explicit FloatingHistoryCard(HistoryService& history, QObject* parent = nullptr);

  static qreal cardHeight() {
    return HistoryGenerationCard::cardHeight(kCardSize, floatingStyle());
  }

  // Every card is kCardSize wide, its caption below.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The full image of the shown variation into the Downloads folder, never over another file;
  // saved runs with its path once written, nothing runs on a failure (logged). The images are
  // loaded on demand first when the service has none yet; a card gone meanwhile saves nothing.
  void downloadImage(const GenerationItem& generation, std::function<void(const QString&)> saved);

 protected:
  // The panel's drag of the copy prepareDrag made: a PNG file of the stored thumbnail.
  bool dragOut(const GeneratedImageItem& item, QWidget* source) override;

 private:
  void saveLoadedImage(const GenerationItem& generation, int index,
                       const std::function<void(const QString&)>& saved);
};
