#pragma once

#include <QtGlobal>

// The magnification range of the zoomable image views and their zoom controls, without widgets.
namespace zoomrange {

inline constexpr qreal minimum = 1.0;
inline constexpr qreal maximum = 3.0;
// Two zoom values this close count as one, so a value handed back and forth between a view and
// its control is not echoed again.
inline constexpr qreal tolerance = 0.01;

inline qreal clamped(qreal zoom) { return qBound(minimum, zoom, maximum); }
// One press of a zoom button: the value moved by delta, held inside the range.
inline qreal stepped(qreal zoom, qreal delta) { return clamped(zoom + delta); }
inline bool differs(qreal a, qreal b) { return qAbs(a - b) > tolerance; }

}  // namespace zoomrange
