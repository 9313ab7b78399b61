/*
 * Draws the dropdown's box and marks from fixed shapes, with the area and colours supplied by the
 * caller. The box is painted through paintcache, while the two marks are stroked directly between
 * save and restore, so the caller's pen and transform survive.
 */
#include "workspace/DropdownPainting.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "platform/PaintCache.h"
#include "services/SettingsManager.h"

namespace dropdownpainting {

QFont textFont(QFont base) {
  base.setPixelSize(13);
  return base;
}

void drawBox(QPainter& painter, const QRectF& area, const QColor& fill, const QColor& border) {
  // The key holds both colours because the drawing below depends on them; any new input that
  // changes the look has to join the key.
  const QString key =
      QStringLiteral("dropdown-box|%1|%2").arg(fill.rgba(), 0, 16).arg(border.rgba(), 0, 16);
  paintcache::paint(painter, area, key, [&](QPainter& p, const QRectF& box) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Stroked inside the edge: the half-point inset keeps the whole line within the area.
    const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(inner, kCornerRadius, kCornerRadius);
    p.fillPath(shape, fill);
    p.setPen(QPen(border, 1));
    p.drawPath(shape);
    p.restore();
  });
}

void drawCheckmark(QPainter& painter, const QRectF& area, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF c = area.center();
  QPainterPath mark;
  // The offsets are fixed, so the mark is 8 wide and 6.5 high whatever the size of the area.
  mark.moveTo(c + QPointF(-4, 0));
  mark.lineTo(c + QPointF(-1.5, 3));
  mark.lineTo(c + QPointF(4, -3.5));
  painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(mark);
  painter.restore();
}

void drawChevron(QPainter& painter, const QRectF& area, const QColor& color, qreal degrees) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Moving the origin to the centre first makes the rotation turn about it: at 180 degrees the tip
  // at (0, 1.75) lands on (0, -1.75) and the chevron points up.
  painter.translate(area.center());
  painter.rotate(degrees);
  QPainterPath chevron;
  chevron.moveTo(-3.5, -1.75);
  chevron.lineTo(0, 1.75);
  chevron.lineTo(3.5, -1.75);
  painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(chevron);
  painter.restore();
}

QColor controlBackground(const QWidget* widget) {
  return SettingsManager::controlBackground().resolved(widget);
}

}  // namespace dropdownpainting
