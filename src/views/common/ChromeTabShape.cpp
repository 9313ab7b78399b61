#include "views/common/ChromeTabShape.h"

QPainterPath ChromeTabShape::path(const QSizeF& size) const {
  const qreal w = size.width();
  const qreal h = size.height();
  const qreal t = topCornerRadius;
  const qreal b = bottomConcaveRadius;
  QPainterPath p;
  p.moveTo(0, h);
  // Bottom-left foot: concave quarter circle centred at (0, h - b), from (0, h) to (b, h - b).
  p.arcTo(QRectF(-b, h - 2 * b, 2 * b, 2 * b), 270, 90);
  p.lineTo(b, t);
  // Top-left corner, centred at (b + t, t).
  p.arcTo(QRectF(b, 0, 2 * t, 2 * t), 180, -90);
  p.lineTo(w - b - t, 0);
  // Top-right corner, centred at (w - b - t, t).
  p.arcTo(QRectF(w - b - 2 * t, 0, 2 * t, 2 * t), 90, -90);
  p.lineTo(w - b, h - b);
  // Bottom-right foot: centred at (w, h - b), from (w - b, h - b) to (w, h).
  p.arcTo(QRectF(w - b, h - 2 * b, 2 * b, 2 * b), 180, 90);
  p.closeSubpath();
  return p;
}
