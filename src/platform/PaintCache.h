#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <functional>

class QPainter;
class QWidget;

namespace paintcache {

// Paints what `draw` paints into `rect` (given to it with its top left at the origin) through a
// pixmap kept under `key` and the size (the pixmaps kept are bounded by their bytes): antialiased
// rounded shapes cost far more to draw than to copy, and the same few are painted again on every
// hover, scroll and rebuild. The key must name everything the drawing depends on besides the size
// and pixel ratio (colours, radii, widths). Where a copy could differ from drawing in place — a
// rect or translation off the pixel grid, a scale or rotation, a painter opacity below one — it
// draws in place instead.
// backdrop (optional, opaque): what lies beneath the rect, drawn first into the pixmap, which
// is then opaque and copied without blending. On another thread than the main one it draws the
// same through an image of its own and keeps nothing.
void paint(QPainter& painter, const QRectF& rect, const QString& key,
           const std::function<void(QPainter&, const QRectF&)>& draw, const QColor& backdrop = {});

// The same for a line of outside text (a prompt, a name): such lines are many and each is seen
// only while its card is, so they are kept apart, never pushing out the few shapes drawn for
// every card.
void paintText(QPainter& painter, const QRectF& rect, const QString& key,
               const std::function<void(QPainter&, const QRectF&)>& draw);

using Drawing = std::function<void(QPainter&, const QRectF&)>;

// The same, except that a pixmap not kept yet is drawn on a worker (as shown work), never here:
// Qt splits a translucent, gradient or antialiased fill of more than a few dozen rows over its
// global pool and waits there, so a window's first frames drawing theirs would wait behind the
// app's workers on a busy machine. Until it is in, nothing is painted and false is returned;
// `widget` is repainted when it comes. `draw` runs on that worker: it may use only what it was
// given (colours resolved, no widget). Off the device's pixel grid it draws in place, as paint().
bool paintMadeAhead(QPainter& painter, const QRectF& rect, const QString& key, Drawing draw,
                    QWidget* widget);

// paintMadeAhead() for a drawing whose rows and columns further than `edge` from its sides are
// alike (a rounded box of that radius, its border and fill): it is drawn once at a small size
// and painted at any size from copies of its corners, sides and middle, so a large box keeps no
// large pixmap. `edge` is whole in points.
bool paintStretched(QPainter& painter, const QRectF& rect, int edge, const QString& key,
                    Drawing draw, QWidget* widget);

}  // namespace paintcache
