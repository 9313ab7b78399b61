/*
 * Builds one rounded path and uses it both to clip a card's contents and, slightly inset, to
 * stroke its outline. The stroke goes through the paint cache, keyed by radius and resolved
 * colour, so a changed colour gets a new key.
 */
#include "services/CardStyle.h"

#include <QPainter>
#include <QPen>

#include "platform/PaintCache.h"
#include "services/SettingsManager.h"

QPainterPath cardShape(const QRectF& rect, qreal cornerRadius) {
  QPainterPath path;
  path.addRoundedRect(rect, cornerRadius, cornerRadius);
  return path;
}

void cardStyleClip(QPainter& painter, const QRectF& rect, qreal cornerRadius) {
  // Intersecting narrows a clip the caller has already set instead of replacing it. The clip stays
  // on the painter until the caller restores it.
  painter.setClipPath(cardShape(rect, cornerRadius), Qt::IntersectClip);
}

void cardStyleBorder(QPainter& painter, const QRectF& rect, qreal cornerRadius,
                     const QWidget* drawnIn) {
  const QColor color = SettingsManager::hairlineBorder().resolved(drawnIn);
  const QString key =
      QStringLiteral("card-border|%1|%2").arg(cornerRadius).arg(color.rgba(), 0, 16);
  paintcache::paint(painter, rect, key, [&](QPainter& p, const QRectF& area) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Inside the edge: inset by half the line width.
    const QRectF inner = area.adjusted(0.5, 0.5, -0.5, -0.5);
    // The radius shrinks with the inset so both curves share a centre: 8 becomes 7.5. The floor of
    // 0 keeps square corners from going negative.
    p.drawPath(cardShape(inner, qMax<qreal>(0, cornerRadius - 0.5)));
    p.restore();
  });
}
