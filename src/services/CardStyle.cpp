#include "services/CardStyle.h"

#include <QPainter>
#include <QPen>

#include "services/SettingsManager.h"

QPainterPath cardShape(const QRectF& rect, qreal cornerRadius) {
  QPainterPath path;
  path.addRoundedRect(rect, cornerRadius, cornerRadius);
  return path;
}

void cardStyleClip(QPainter& painter, const QRectF& rect, qreal cornerRadius) {
  painter.setClipPath(cardShape(rect, cornerRadius), Qt::IntersectClip);
}

void cardStyleBorder(QPainter& painter, const QRectF& rect, qreal cornerRadius,
                     const QWidget* drawnIn) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(SettingsManager::hairlineBorder().resolved(drawnIn), 1.0, Qt::SolidLine, Qt::FlatCap,
           Qt::MiterJoin);
  pen.setMiterLimit(10);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // Inside the edge: inset by half the line width.
  const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
  painter.drawPath(cardShape(inner, qMax<qreal>(0, cornerRadius - 0.5)));
  painter.restore();
}
