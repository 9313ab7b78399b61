#pragma once

#include <QImage>
#include <QMargins>
#include <QRectF>

// The blurred shadow of a rounded rectangle, painted by whoever lies beneath the shape (a
// parent or a sibling), so the shape itself needs no graphics effect: effects nested in one
// another, or a child repainting inside one, paint wrongly.
namespace softshadow {

struct Look {
  qreal radius = 0;   // the shape's corner radius
  int blur = 0;       // how far the shadow spreads around the shape
  int offsetY = 0;    // how far down it falls
  qreal opacity = 0;  // black at this opacity
};

// Room the shadow takes around its shape.
QMargins margins(const Look& look);

// The shadow of a shape of the given size: black where the shape lies, blurred, on a
// transparent image of the shape's size grown by margins(), at the pixel ratio; opacity is left
// to the painter. Paint it at the shape's top left minus margins().
QImage image(const QSizeF& shape, const Look& look, qreal devicePixelRatio);

}  // namespace softshadow
