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
  painter.setPen(QPen(SettingsManager::hairlineBorder().resolved(this), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(edge, radius, radius);
}
