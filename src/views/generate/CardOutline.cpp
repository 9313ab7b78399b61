#include "views/generate/CardOutline.h"

#include <QPainter>
#include <QWidget>

#include "services/SettingsManager.h"

void drawCardOutline(QWidget& widget, qreal cornerRadius) {
  QPainter painter(&widget);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(SettingsManager::hairlineBorder().resolved(&widget), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius,
                          cornerRadius);
}
