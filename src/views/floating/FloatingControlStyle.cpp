/*
 * Picks the translucent fill behind the panel's controls and paints it as a rounded shape, reading
 * the given widget's palette on each call.
 */
#include "views/floating/FloatingControlStyle.h"

#include <QPainter>
#include <QWidget>

#include "services/AdaptiveColor.h"
#include "views/common/ViewStyle.h"

namespace floatingcontrolstyle {

QColor materialFill(const QWidget* drawnIn) {
  const QPalette& palette = drawnIn->palette();
  if (AdaptiveColor::isDark(palette))
    return viewstyle::withAlpha(palette.color(QPalette::WindowText), 0.09);
  return viewstyle::withAlpha(palette.color(QPalette::Base), 0.7);
}

void paintMaterial(QPainter& painter, const QRectF& area, qreal radius, const QWidget* drawnIn) {
  // The caller's pen, brush and hints come back afterwards, as SizeBox goes on drawing with the
  // same painter.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(materialFill(drawnIn));
  painter.drawRoundedRect(area, radius, radius);
  painter.restore();
}

}  // namespace floatingcontrolstyle
