/*
 * Strokes the rounded hairline through the paint cache, under a key made from its look.
 */
#include "views/generate/CardOutline.h"

#include <QPainter>
#include <QWidget>

#include "platform/PaintCache.h"
#include "services/SettingsManager.h"

void drawCardOutline(QWidget& widget, qreal cornerRadius) {
  QPainter painter(&widget);
  const QColor color = SettingsManager::hairlineBorder().resolved(&widget);
  // Radius and resolved colour both shape the drawing; without the colour in the key, a changed
  // appearance could reuse the old outline.
  const QString key =
      QStringLiteral("card-outline|%1|%2").arg(cornerRadius).arg(color.rgba(), 0, 16);
  paintcache::paint(painter, QRectF(widget.rect()), key, [&](QPainter& p, const QRectF& area) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
  });
}
