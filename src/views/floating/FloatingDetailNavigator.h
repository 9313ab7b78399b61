#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <optional>

#include "services/GenerationItem.h"

// Where the floating history's detail stands, without widgets: the shown generation and its
// variation, the moves across variations and on into the neighbouring generations of the history
// list (newest first, so forward goes to older ones), and the generation last moved to.
//
// It follows the generation, not the position: it keeps the shown id and finds it again whenever
// the list changes, so an entry arriving at the top never swaps what is shown. A generation opened
// while the list does not hold it shows itself (moving through its variations only) until the
// list brings it; one that leaves the list is gone, and the detail returns to the grid.
class FloatingDetailNavigator {
 public:
  using ImageMap = QHash<QString, QList<QImage>>;

  // What a move did. The view logs it, refreshes Quick Look and, on a change of generation,
  // loads that generation's images; a page request asks the history for its next page.
  struct Step {
    int oldImageIndex = 0;
    int newImageIndex = 0;
    bool generationChanged = false;
    bool requestNextPage = false;
  };

  enum class ListChange { unchanged, moved, gone };

  FloatingDetailNavigator(GenerationItem opened, const QList<GenerationItem>& generations);

  // The entry shown: the list's entry while listed (with its latest fields), else the opened one.
  const GenerationItem& currentGeneration() const { return m_current; }
  // Its position in the list; none while the list does not hold it.
  std::optional<int> currentGenerationIndex() const { return m_index; }
  int currentImageIndex() const { return m_imageIndex; }
  // The variation every action works on: 0 without images, else the index held below the count.
  int displayedImageIndex(int imageCount) const;
  // The shown generation's images in the map; empty while they are not loaded.
  QList<QImage> currentImages(const ImageMap& loadedImages) const;

  bool canGoBackward() const;
  bool canGoForward(int imageCount, int generationCount) const;
  // Both do nothing at their end of the history.
  Step navigateBackward(const QList<GenerationItem>& generations, const ImageMap& loadedImages);
  Step navigateForward(const QList<GenerationItem>& generations, const ImageMap& loadedImages,
                       bool hasMoreGenerations);
  // A click on a variation thumbnail.
  void setCurrentImageIndex(int index);

  // The list changed: finds the shown generation in it again.
  ListChange followList(const QList<GenerationItem>& generations);

  // The generation the last move into another generation reached; none before the first.
  const std::optional<QString>& lastViewedGenerationId() const { return m_lastViewed; }

 private:
  void moveTo(const QList<GenerationItem>& generations, int index);

  GenerationItem m_current;
  std::optional<int> m_index;
  int m_imageIndex = 0;
  std::optional<QString> m_lastViewed;
};
