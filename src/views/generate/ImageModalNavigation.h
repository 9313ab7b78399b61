#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// The result image modal's rules, without widgets: which image it shows for a result list that
// may have changed under it, where the arrows and keys step to, and how far a zoom button moves.
namespace imagemodalnavigation {

// One press of the zoom-out or zoom-in button.
inline constexpr qreal zoomStep = 0.25;

qreal zoomedIn(qreal zoom);
qreal zoomedOut(qreal zoom);

// Whether the index names a result of a list of count results.
bool contains(int index, int count);
// The index Left and the previous arrow go to, none at the first image (no wrap). An index past
// the end of a list that shrank steps back to its last result.
std::optional<int> previousIndex(int index, int count);
// The index Right and the next arrow go to, none at the last image (no wrap).
std::optional<int> nextIndex(int index, int count);
// "2 of 5"; empty (no counter) for fewer than two results or an index outside the list.
QString counterText(int index, int count);

}  // namespace imagemodalnavigation
