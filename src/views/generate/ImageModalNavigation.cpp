/*
 * Pure arithmetic on an index and a count, with nothing stored between calls.
 */
#include "views/generate/ImageModalNavigation.h"

#include "views/common/ZoomRange.h"

namespace imagemodalnavigation {

qreal zoomedIn(qreal zoom) { return zoomrange::stepped(zoom, zoomStep); }
qreal zoomedOut(qreal zoom) { return zoomrange::stepped(zoom, -zoomStep); }

bool contains(int index, int count) { return index >= 0 && index < count; }

std::optional<int> previousIndex(int index, int count) {
  if (index <= 0 || count <= 0) return std::nullopt;
  // For index 7 in a list shrunk to 3, qMin(6, 2) gives 2.
  return qMin(index - 1, count - 1);
}

std::optional<int> nextIndex(int index, int count) {
  // At count 0 the limit is -1, so an empty list gives none.
  if (index < 0 || index >= count - 1) return std::nullopt;
  return index + 1;
}

QString counterText(int index, int count) {
  if (count < 2 || !contains(index, count)) return {};
  return QStringLiteral("%1 of %2").arg(index + 1).arg(count);
}

}  // namespace imagemodalnavigation
