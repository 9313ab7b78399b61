#include "views/common/BusyIndicator.h"

#include <QPainter>

BusyIndicator::BusyIndicator(int diameter, QWidget* parent) : QWidget(parent) {
  setFixedSize(diameter, diameter);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  m_timer.setInterval(50);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    m_angle = (m_angle + 30) % 360;
    update();
  });
}

void BusyIndicator::setColor(const QColor& color) {
  m_color = color;
  update();
}

void BusyIndicator::paintArc(QPainter& painter, const QRectF& box, const QColor& color, int angle) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal width = qMax<qreal>(1.5, box.width() / 8);
  const QRectF ring = box.adjusted(width / 2, width / 2, -width / 2, -width / 2);
  QColor track = color;
  track.setAlphaF(float(color.alphaF() * 0.2));
  painter.setPen(QPen(track, width));
  painter.drawEllipse(ring);
  painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
  painter.drawArc(ring, -angle * 16, 100 * 16);
  painter.restore();
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
  paintArc(painter, rect(), color, m_angle);
}

void BusyIndicator::showEvent(QShowEvent*) { m_timer.start(); }
void BusyIndicator::hideEvent(QHideEvent*) { m_timer.stop(); }
