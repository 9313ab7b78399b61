#include "views/common/CapsuleRow.h"

#include <QPainter>

#include "services/SettingsManager.h"

CapsuleRow::CapsuleRow(int padX, int padY, int spacing, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(padX, padY, padX, padY);
  row->setSpacing(spacing);
}

void CapsuleRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = edge.height() / 2;
  // In dark the hairline is lost on the bars these sit on; the highlight fill's white holds.
  const AdaptiveColor outline{SettingsManager::hairlineBorder().light,
                              SettingsManager::highlightFill().dark};
  painter.setPen(QPen(outline.resolved(this), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(edge, radius, radius);
}
