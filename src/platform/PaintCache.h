#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <functional>

class QPainter;

namespace paintcache {

// Paints what `draw` paints into `rect` (given to it with its top left at the origin) through a
// pixmap kept under `key` and the size (the pixmaps kept are bounded by their bytes): antialiased
// rounded shapes cost far more to draw than to copy, and the same few are painted again on every
// hover, scroll and rebuild. The key must name everything the drawing depends on besides the size
// and pixel ratio (colours, radii, widths). Where a copy could differ from drawing in place — a
// rect or translation off the pixel grid, a scale or rotation, a painter opacity below one — it
// draws in place instead.
// backdrop (optional, opaque): what lies beneath the rect, drawn first into the pixmap, which
// is then opaque and copied without blending.
void paint(QPainter& painter, const QRectF& rect, const QString& key,
           const std::function<void(QPainter&, const QRectF&)>& draw, const QColor& backdrop = {});

}  // namespace paintcache
