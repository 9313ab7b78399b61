/*
 * Tracks which generation and which of its images the detail shows while the history list changes
 * underneath. The list and the loaded images are passed in on each call and not stored, so the
 * held index fits only the list last seen by followList or a move; run followList after a list
 * change before relying on it. Steps go through the images first and cross into a neighbouring
 * generation at the ends.
 */
#include "views/floating/FloatingDetailNavigator.h"

#include <algorithm>

#include "views/history/GenerationDetailRules.h"

FloatingDetailNavigator::FloatingDetailNavigator(GenerationItem opened,
                                                 const QList<GenerationItem>& generations)
    : m_current(std::move(opened)) {
  // m_index is still empty here, so the result can only be moved or unchanged and is dropped.
  followList(generations);
}

int FloatingDetailNavigator::displayedImageIndex(int imageCount) const {
  if (imageCount <= 0) return 0;
  return std::clamp(m_imageIndex, 0, imageCount - 1);
}

QList<QImage> FloatingDetailNavigator::currentImages(const ImageMap& loadedImages) const {
  if (!m_current.id) return {};
  return loadedImages.value(*m_current.id);
}

bool FloatingDetailNavigator::canGoBackward() const {
  return m_imageIndex > 0 || (m_index && *m_index > 0);
}

bool FloatingDetailNavigator::canGoForward(int imageCount, int generationCount) const {
  return m_imageIndex < imageCount - 1 || (m_index && *m_index < generationCount - 1);
}

FloatingDetailNavigator::Step FloatingDetailNavigator::navigateBackward(
    const QList<GenerationItem>& generations, const ImageMap& loadedImages) {
  const int count = int(currentImages(loadedImages).size());
  // A step starts from the variation on screen, also when the index ran past a shrunk list.
  m_imageIndex = displayedImageIndex(count);
  Step step{m_imageIndex, m_imageIndex};
  if (m_imageIndex > 0) {
    --m_imageIndex;
  } else if (m_index && *m_index > 0 && *m_index <= generations.size()) {
    // The condition above allows an index one past a shrunk list: with index 3 and 3 entries left,
    // the move goes to 2. Images not loaded yet give max(0, -1), so the image index becomes 0.
    moveTo(generations, *m_index - 1);
    // Back into a generation whose images are in lands on its last variation.
    m_imageIndex = std::max(0, int(currentImages(loadedImages).size()) - 1);
    step.generationChanged = true;
  }
  step.newImageIndex = m_imageIndex;
  return step;
}

FloatingDetailNavigator::Step FloatingDetailNavigator::navigateForward(
    const QList<GenerationItem>& generations, const ImageMap& loadedImages,
    bool hasMoreGenerations) {
  const int count = int(currentImages(loadedImages).size());
  m_imageIndex = displayedImageIndex(count);
  Step step{m_imageIndex, m_imageIndex};
  if (m_imageIndex < count - 1) {
    ++m_imageIndex;
  } else if (m_index && *m_index < generations.size() - 1) {
    moveTo(generations, *m_index + 1);
    m_imageIndex = 0;
    step.generationChanged = true;
    // Counts the entry just reached: at index 7 of 10, three remain.
    const qsizetype remaining = generations.size() - *m_index;
    step.requestNextPage = remaining <= generationdetail::kPagingThreshold && hasMoreGenerations;
  }
  step.newImageIndex = m_imageIndex;
  return step;
}

void FloatingDetailNavigator::setCurrentImageIndex(int index) { m_imageIndex = std::max(0, index); }

FloatingDetailNavigator::ListChange FloatingDetailNavigator::followList(
    const QList<GenerationItem>& generations) {
  const auto index = generationdetail::indexOf(generations, m_current.id.value_or(QString()));
  if (!index) {
    // Listed before and gone now (deleted elsewhere, signed out): never show another in its place.
    if (m_index) {
      // Cleared so that gone is reported once; m_current keeps the last entry.
      m_index.reset();
      return ListChange::gone;
    }
    return ListChange::unchanged;
  }
  // An empty m_index differs from any found one, so the first sighting counts as moved too.
  const bool moved = m_index != index;
  m_index = index;
  m_current = generations[*index];
  return moved ? ListChange::moved : ListChange::unchanged;
}

void FloatingDetailNavigator::moveTo(const QList<GenerationItem>& generations, int index) {
  // The image index is left to the caller, since the two directions land on different ends.
  m_index = index;
  m_current = generations[index];
  m_lastViewed = m_current.id;
}
