#pragma once

#include <QPainterPath>
#include <QSizeF>

// The outline of the active browser-like tab: rounded top corners and bottom corners that
// curve outward into the toolbar. The body spans x from bottomConcaveRadius to
// width - bottomConcaveRadius; the feet reach the full width at the bottom edge. Always drawn
// from the local origin.
struct ChromeTabShape {
  qreal topCornerRadius = 14;
  qreal bottomConcaveRadius = 12;

  QPainterPath path(const QSizeF& size) const;
};
