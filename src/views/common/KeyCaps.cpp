/*
 * Measures and paints a right-aligned row of key caps. Both width and paint take their metrics
 * from font() and the same Look, so the space a caller reserves matches what is drawn.
 */
#include "views/common/KeyCaps.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

#include "views/common/ViewStyle.h"

namespace keycaps {

QFont font(const Look& look) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(look.pixelSize);
  font.setWeight(QFont::DemiBold);
  return font;
}

qreal width(const QStringList& caps, const Look& look) {
  const QFontMetricsF fm(font(look));
  qreal total = 0;
  for (const QString& cap : caps) total += fm.horizontalAdvance(cap) + 2 * look.padX;
  // Gaps lie only between caps: texts 10 and 20 wide with the default look give 22 + 32 + 4 = 58.
  // An empty list gives 0.
  return total + look.spacing * qMax(0, int(caps.size()) - 1);
}

void paint(QPainter& painter, const QStringList& caps, const Look& look, qreal right,
           qreal centreY) {
  const QFont capFont = font(look);
  const QFontMetricsF fm(capFont);
  painter.save();
  painter.setFont(capFont);
  // Laying out left to right from here makes the last cap end at right.
  qreal x = right - width(caps, look);
  for (const QString& cap : caps) {
    const QRectF box(x, centreY - fm.height() / 2 - look.padY,
                     fm.horizontalAdvance(cap) + 2 * look.padX, fm.height() + 2 * look.padY);
    painter.setPen(Qt::NoPen);
    painter.setBrush(viewstyle::withAlpha(Qt::white, 0.18));
    painter.drawRoundedRect(box, look.radius, look.radius);
    painter.setPen(viewstyle::withAlpha(Qt::white, 0.7));
    painter.drawText(box, Qt::AlignCenter, cap);
    x = box.right() + look.spacing;
  }
  painter.restore();
}

}  // namespace keycaps
